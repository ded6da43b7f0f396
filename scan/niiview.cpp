// A NIfTI image held as stored and imported part by part, as nii2im
// imports it whole.
#include "step.h"

#include <sys/mman.h>

// Frees a voxel block by how it was got: a nonzero len marks a mapping, so the pointer is moved
// back by off to the mapping's start before munmap; otherwise the block goes to free.
void voxfreer::operator()(void *p) const
{
    if (len)
        munmap((char *)p - off, len);
    else
        free(p);
}

bool readnii(const scanopts &o, const std::string &file, const std::string &name, bool mask,
             scanstate *s, niiview *v, bool own)
{
    // A mask is imported without -a, as the cohort always did: 0 stays 0.
    v->add = mask || o.autoadd ? 0 : o.add;
    v->mask = mask;
    v->data.reset();
    s->log += std::string("$ nii2im ") + (mask ? "-m " : "") +
              (o.autoadd && !mask ? "-a auto " : o.hasadd && !mask ? say("-a %d ", (int)o.add) : "") + name + "\n";
    std::string hdr = headername(file.c_str());
    niifile f = {nullptr, -1, -1};
    void *data = nullptr;
    voxfreer how;
    int st = readheader(hdr, &v->h, &f);
    // The volume is mapped only when the caller owns the file; when mapping is not asked for or
    // fails, it is read through readvolume instead.
    if (st == nii_ok && !(own && mapvolume(v->h, &f, &data, &how.off, &how.len)))
        st = readvolume(hdr, v->h, &f, &data);
    closenii(&f);
    // The block is handed to the view even when reading failed, so whatever was got is freed with
    // it.
    v->data = voxblock(data, how);
    if (st != nii_ok) {
        fail(s, "nii2im", niiline(st, v->h, "nii2im", name.c_str()));
        return false;
    }
    std::string what = mask ? "mask: " : "";
    if (v->h.series) {
        int64_t n = 1;
        // The volume count multiplies dimensions 4 and up, taking 0 or 1 as 1: dim[0] = 5, dim[4]
        // = 3, dim[5] = 2 gives 6.
        for (int a = 4; a <= v->h.dim[0]; a++)
            n *= v->h.dim[a] > 1 ? v->h.dim[a] : 1;
        s->warnings.push_back(warnline(w_firstvolume, what.c_str(), (long long)n));
        s->log += "nii2im: " + warnsaid(w_firstvolume, name.c_str()) + "\n";
    }
    v->m = orientation(v->h);
    if (!v->m.oriented) {
        s->warnings.push_back(warnline(w_noorient, what.c_str()));
        s->log += "nii2im: " + warnsaid(w_noorient, name.c_str()) + "\n";
    }
    // The sizes the rest of the scan uses come from the header as the orientation turns it.
    v->hv = importsizes(v->h, v->m, mask);
    return true;
}

// Each slice of the imported image in turn, through `use(z from 1,
// slice)`; the count of voxels clamped on the way, or -1 when no slice
// buffer could be had.
template <typename F> static int64_t eachslice(const niiview &v, F use)
{
    // One slice buffer is reused for every slice: 512 x 512 voxels at 2 bytes each need 524,288
    // bytes.
    int64_t pps = (int64_t)v.hv.columns * v.hv.rows, clamped = 0;
    heapblock buf(malloc((size_t)(pps * v.hv.bpp)));
    if (!buf)
        return -1;
    for (int32_t z = 0; z < v.hv.slices; z++) {
        importslice(v.h, v.data.get(), v.m, v.mask, v.add, z, buf.get(), &clamped);
        use(z + 1, buf.get());
    }
    return clamped;
}

void countclamps(const niiview &v, const std::string &name, scanstate *s)
{
    // The clamps are counted over the whole stored data at once, not slice by slice.
    int64_t clamped = importclamps(v.h, v.data.get(), v.add);
    if (clamped) {
        s->warnings.push_back(warnline(w_clamped, (long long)clamped));
        s->log += "nii2im: " + warnsaid(w_clamped, (long long)clamped, name.c_str()) + "\n";
    }
}

bool maskcentroid(const niiview &v, triple *centre)
{
    masksums m = {0, 0, 0, 0};
    int32_t columns = v.hv.columns, rows = v.hv.rows;
    int64_t st = eachslice(v, [&](int32_t z, const void *slice) {
        addmask(&m, (const uint8_t *)slice, columns, 0, rows, z);
    });
    // An empty mask, or no slice buffer, leaves the centre unchanged and returns false.
    if (st < 0 || m.n < 1)
        return false;
    *centre = centroid(m);
    return true;
}

void fillwindow(const niiview &v, volume *w)
{
    int64_t plane = (int64_t)w->ny * w->columns;
    // The window's slices count from 1 at zlo, so each is imported from zlo + i - 1.
    for (int32_t i = 0; i < w->nz; i++)
        importrows(v.h, v.data.get(), v.m, v.add, w->zlo + i - 1, 0, w->columns, w->ylo, w->ny,
                   w->vox + i * plane);
}

void fillplanes(planes *p, const void *ctx)
{
    const niiview &v = *(const niiview *)ctx;
    const void *d = v.data.get();
    // The axial plane is slice at.z (from 1); each slice then gives one coronal row at at.y and
    // one sagittal column at at.x.
    importrows(v.h, d, v.m, v.add, p->at.z - 1, 0, p->columns, 0, p->rows, p->axial.get());
    for (int32_t z = 0; z < p->slices; z++) {
        importrows(v.h, d, v.m, v.add, z, 0, p->columns, p->at.y, 1, p->coronal.get() + (int64_t)z * p->columns);
        importrows(v.h, d, v.m, v.add, z, p->at.x, 1, 0, p->rows, p->sagittal.get() + (int64_t)z * p->rows);
    }
}

bool keeppair(const niiview &v, const std::string &name)
{
    pairout po;
    if (openpair(name.c_str(), &v.hv, &po) != st_ok)
        return false;
    int64_t bytes = (int64_t)v.hv.columns * v.hv.rows * v.hv.bpp;
    bool ok = true;
    // After the first failed write, ok stays false and the remaining slices are imported but not
    // written.
    if (eachslice(v, [&](int32_t, const void *slice) {
            ok = ok && putvoxels(&po, slice, bytes) == st_ok;
        }) < 0 || !ok) {
        // A pair with a failed slice is dropped, so placeimage is reached only once every slice is
        // written.
        droppair(&po);
        return false;
    }
    return placeimage(&po) == st_ok;
}
