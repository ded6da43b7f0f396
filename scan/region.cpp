// The region that grows from a side's seed box (seedgrow), in a field
// around the seed: imported, grown, measured and flagged.
#include "step.h"
#include "seedgrow.h"

#include <cerrno>
#include <cmath>
#include <cstring>

// Each entry's word goes into a region's flags; the entries must stay in the order of the `set`
// array in measure: edge, across, small.
const regionflagkind regionflagkinds[rf_count] = {
    {"leak", "region leaks",
     "The region grown from the seed box reached the image's edge or the growth's limit (%g mm from "
     "the seed): it does not stay in one compartment."},
    {"crosses", "region crosses",
     "A tenth or more of the region lies on the other side of the search centre's column: it runs "
     "across the middle."},
    {"small", "region small",
     "The region has fewer voxels than the seed box has inside the image: the seed box straddles a "
     "boundary, or the seed sits on noise."},
};

static int32_t clampi(int64_t v, int32_t lo, int32_t hi)
{
    // Clamps a 64-bit value into lo .. hi, so that a seed or box outside the image lands on its
    // nearest edge voxel.
    return v < lo ? lo : v > hi ? hi : (int32_t)v;
}

// The field: reaching growreach mm (voxels where the size is not known)
// from the seed along each axis, clipped to the image (the seed, which
// may lie just outside it, held inside).
static void placefield(const hdrvals &hv, const triple &seed, const double voxel[3], regionfield *f)
{
    // The seed's slice counts from 1 and the field's from 0, hence z - 1; x and y count from 0 as
    // they are.
    const int32_t size[3] = {hv.columns, hv.rows, hv.slices}, at[3] = {seed.x, seed.y, seed.z - 1};
    for (int a = 0; a < 3; a++) {
        // Reach is in voxels: with voxels of 0.5 mm it is twice growreach, rounded up; with an
        // unknown size, growreach itself is taken as a voxel count.
        int64_t reach = voxel[a] > 0 ? (int64_t)ceil(growreach / voxel[a]) : (int64_t)growreach;
        // At least the seed box, however thick the voxels.
        reach = reach < 7 ? 7 : reach;
        // For example at = 2, reach = 7 and size = 100 give lo = 0 and hi = 9, so n = 10. The
        // field always holds at least one voxel per axis.
        int32_t lo = clampi(at[a] - reach, 0, size[a] - 1), hi = clampi(at[a] + reach, 0, size[a] - 1);
        f->lo[a] = lo;
        f->n[a] = hi - lo + 1;
    }
}

// Slices lo[2] .. of the field from a NIfTI image in memory: the image
// (mask false) or a mask imported as bytes.
static bool niifield(const niiview &v, bool mask, regionfield *f)
{
    // The field is laid out x fastest, then y, then z; plane is one field slice.
    int64_t plane = (int64_t)f->n[0] * f->n[1];
    if (!mask) {
        for (int32_t k = 0; k < f->n[2]; k++)
            importrows(v.h, v.data.get(), v.m, v.add, f->lo[2] + k, f->lo[0], f->n[0], f->lo[1], f->n[1],
                       f->vox.get() + k * plane);
        return true;
    }
    int64_t clamped = 0;
    // A mask slice is imported whole, at columns × rows bytes, and then the field's span of each
    // row is copied out of it.
    heaparray<uint8_t> slice = newarray<uint8_t>((int64_t)v.hv.columns * v.hv.rows);
    if (!slice)
        return false;
    for (int32_t k = 0; k < f->n[2]; k++) {
        importslice(v.h, v.data.get(), v.m, true, 0, f->lo[2] + k, slice.get(), &clamped);
        for (int32_t y = 0; y < f->n[1]; y++)
            memcpy(f->mask.get() + k * plane + (int64_t)y * f->n[0],
                   slice.get() + (int64_t)(f->lo[1] + y) * v.hv.columns + f->lo[0], (size_t)f->n[0]);
    }
    return true;
}

// The same from an image pair (width 2) or a mask pair (width 1) read in
// place: the rows the field crosses, whole, then its columns.
static bool pairfield(const std::string &name, int32_t width, const hdrvals &hv, regionfield *f,
                      std::string *line)
{
    int64_t plane = (int64_t)f->n[0] * f->n[1];
    // Holds the f->n[1] whole image rows that one field slice crosses, width bytes per voxel.
    heaparray<char> rows = newarray<char>((int64_t)hv.columns * f->n[1] * width);
    if (!rows) {
        *line = "can't malloc the region's field";
        return false;
    }
    datafile df;
    // Cleared so that because(errno) gives only a reason the open itself set.
    errno = 0;
    if (opendata(name.c_str(), width, width, &df) != st_ok) {
        *line = "can't read " + name + ".im" + because(errno);
        return false;
    }
    for (int32_t k = 0; k < f->n[2]; k++) {
        // Pair slices count from 1.
        int32_t z = f->lo[2] + k + 1;
        int st = width == 1 ? getslice1(&df, hv.columns, hv.rows, z, f->lo[1], f->n[1], (uint8_t *)rows.get())
                            : getslice2(&df, hv.columns, hv.rows, z, f->lo[1], f->n[1], (int16_t *)rows.get());
        if (st != st_ok) {
            // The data file is closed on every return after a successful open.
            closedata(&df);
            *line = say("can't read %s.im slice: %d", name.c_str(), z);
            return false;
        }
        // Width 1 is a mask and fills f->mask; width 2 fills the image voxels f->vox.
        char *to = width == 1 ? (char *)f->mask.get() : (char *)f->vox.get();
        for (int32_t y = 0; y < f->n[1]; y++)
            memcpy(to + (k * plane + (int64_t)y * f->n[0]) * width,
                   rows.get() + ((int64_t)y * hv.columns + f->lo[0]) * width, (size_t)(f->n[0] * width));
    }
    closedata(&df);
    return true;
}

// What the region's voxels say: their number, and the flags.
static void measure(const regionfield &f, const growfrom &from, int64_t boxin, sideregion *r)
{
    // across counts region voxels beyond the search centre's column: for side 'l' those left of
    // centre.x in index, otherwise those right of it.
    int64_t n = 0, across = 0;
    bool edge = false;
    const uint8_t *g = f.region.get();
    for (int32_t z = 0; z < f.n[2]; z++)
        for (int32_t y = 0; y < f.n[1]; y++)
            for (int32_t x = 0; x < f.n[0]; x++, g++) {
                if (!*g)
                    continue;
                n++;
                int32_t ix = f.lo[0] + x;
                across += from.side == 'l' ? ix < from.centre.x : ix > from.centre.x;
                // A voxel on any face of the field touches either the image's edge or the reach
                // limit, which is what the leak flag reports.
                edge = edge || x == 0 || y == 0 || z == 0 || x == f.n[0] - 1 || y == f.n[1] - 1 || z == f.n[2] - 1;
            }
    std::string flags;
    // The crosses test needs at least a tenth: 100 voxels with 10 across set it, 9 across do not.
    // The small test compares against the box's in-image voxel count.
    const bool set[rf_count] = {edge, n > 0 && across * 10 >= n, n < boxin};
    for (int k = 0; k < rf_count; k++)
        if (set[k])
            flags += std::string(" ") + regionflagkinds[k].word;
    // The flags are joined by single spaces, and the leading blank is dropped.
    r->flags = flags.empty() ? "" : flags.substr(1);
    r->size = std::to_string(n);
    const double *voxel = from.voxel;
    // For voxel sizes in mm, n times the voxel volume divided by 1000 gives ml: 2000 voxels of 1
    // mm³ give "2000 2.00".
    if (voxel[0] > 0 && voxel[1] > 0 && voxel[2] > 0)
        r->size += say(" %.2f", (double)n * voxel[0] * voxel[1] * voxel[2] / 1000);
}

// Places the field, allocates it, reads the image and then any mask into it, maps the seed box
// into field coordinates, grows the region and measures it. Returns false with *failed set at the
// first failure.
bool growside(const scanwork &w, const growfrom &from, regionfield *f, sideregion *r, std::string *failed)
{
    const scaninput &in = *w.in;
    const hdrvals &hv = w.s->hv;
    placefield(hv, from.seed, from.voxel, f);
    int64_t count = (int64_t)f->n[0] * f->n[1] * f->n[2];
    bool masked = !w.j->mask.empty();
    f->vox = newarray<int16_t>(count);
    f->region = newarray<uint8_t>(count);
    f->mask = masked ? newarray<uint8_t>(count) : heaparray<uint8_t>();
    if (!f->vox || !f->region || (masked && !f->mask)) {
        *failed = "seedgrow: can't malloc the region's field";
        return false;
    }
    // Preset because niifield fails only when its mask slice cannot be allocated, and it sets no
    // line itself.
    std::string line = "can't malloc a mask slice";
    bool read = in.pair ? pairfield(in.stem, 2, hv, f, &line) : niifield(in.img, false, f);
    if (read && masked)
        read = in.mask.data ? niifield(in.mask, true, f) : pairfield(in.maskpair, 1, hv, f, &line);
    if (!read) {
        *failed = "seedgrow: " + line;
        return false;
    }
    // The seed box's voxels inside the image, in the field's coordinates.
    seedbox b = boxof(from.seed);
    const double box[6] = {b.x0, b.x1, b.y0, b.y1, b.z0, b.z1};
    boxvox bv = boxvoxels(box);
    // The box's slices count from 1, like the seed's, so they are shifted to count from 0.
    int32_t lo[3] = {bv.xa, bv.ya, bv.za - 1}, hi[3] = {bv.xb, bv.yb, bv.zb - 1};
    const int32_t size[3] = {hv.columns, hv.rows, hv.slices};
    int64_t boxin = 1;
    growfield g = {f->vox.get(), masked ? f->mask.get() : nullptr, {f->n[0], f->n[1], f->n[2]},
                   {0, 0, 0, 0, 0, 0}, growmultiplier, growiterations, growradius};
    for (int a = 0; a < 3; a++) {
        int32_t l = clampi(lo[a], 0, size[a] - 1), h = clampi(hi[a], 0, size[a] - 1);
        // The box's extent inside the image, per axis: an x span of 98 .. 104 in 100 columns
        // counts 2. Any axis wholly outside makes boxin 0.
        boxin *= lo[a] > size[a] - 1 || hi[a] < 0 ? 0 : h - l + 1;
        // The growth's box is given in field coordinates, clipped to the field.
        g.box[2 * a] = clampi(l - f->lo[a], 0, f->n[a] - 1);
        g.box[2 * a + 1] = clampi(h - f->lo[a], 0, f->n[a] - 1);
    }
    std::string why;
    // With boxin at 0 the region is empty, so measure reports a size of 0 and sets no flags.
    if (boxin == 0) {
        // No voxel of the box in the image: nothing grows.
        memset(f->region.get(), 0, (size_t)count);
    } else if (growregion(g, f->region.get(), QUORRAL_HELPERDIR, &why) != grow_ok) {
        *failed = "seedgrow: " + why;
        return false;
    }
    measure(*f, from, boxin, r);
    return true;
}

void regionplanes(const regionfield &f, planes *p)
{
    // Each plane is cleared at two bytes per element and then receives 1 only where region voxels
    // lie on it.
    memset(p->axial.get(), 0, (size_t)p->rows * p->columns * 2);
    memset(p->coronal.get(), 0, (size_t)p->slices * p->columns * 2);
    memset(p->sagittal.get(), 0, (size_t)p->slices * p->rows * 2);
    const uint8_t *g = f.region.get();
    const triple at = p->at;
    for (int32_t z = 0; z < f.n[2]; z++)
        for (int32_t y = 0; y < f.n[1]; y++)
            for (int32_t x = 0; x < f.n[0]; x++, g++) {
                if (!*g)
                    continue;
                int32_t ix = f.lo[0] + x, iy = f.lo[1] + y, iz = f.lo[2] + z;
                // The plane point's slice counts from 1, like the seed's.
                if (iz == at.z - 1)
                    p->axial[(int64_t)iy * p->columns + ix] = 1;
                if (iy == at.y)
                    p->coronal[(int64_t)iz * p->columns + ix] = 1;
                if (ix == at.x)
                    p->sagittal[(int64_t)iz * p->rows + iy] = 1;
            }
}
