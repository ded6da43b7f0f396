// nii2im's reader and import over arbitrary files.  The input is the
// file: written as it is (x.nii, or r.nii.gz when it is gzip data), and
// gzip-compressed (z.nii.gz: one member, or two when its length is odd).
// When its magic says the voxels lie in a .img, it is written as both
// files of a pair instead (x.hdr and x.img, read as x.img; z.hdr.gz and
// z.img.gz).  No crash, no leak, no read outside the volume; a file read
// well gives sizes and an axis map that fit; and plain and compressed,
// a file gives the same status, warnings and imported voxels.
// (dirent.h before the NIfTI library's header, whose DT_ macros would
// clash with its names.)
#include "fuzzdir.h"

#include "niiread.h"

#include <libdeflate.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

static std::string dir;
static libdeflate_compressor *packer;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    dir = fuzzdir();
    packer = libdeflate_alloc_compressor(1);
    if (!packer)
        abort();
    return 0;
}

static void put(const std::string &name, const void *bytes, size_t n)
{
    FILE *f = fopen((dir + name).c_str(), "wb");
    if (!f || fwrite(bytes, 1, n, f) != n || fclose(f) != 0)
        abort();
}

// One gzip member of n bytes.
static std::string member(const uint8_t *bytes, size_t n)
{
    std::string m(libdeflate_gzip_compress_bound(packer, n), 0);
    size_t got = libdeflate_gzip_compress(packer, bytes, n, &m[0], m.size());
    if (!got)
        abort();
    m.resize(got);
    return m;
}

// The bytes as gzip data, in one member or two.
static std::string gzipped(const uint8_t *data, size_t size, bool two)
{
    if (!two)
        return member(data, size);
    return member(data, size / 2) + member(data + size / 2, size - size / 2);
}

// What the reader and the import make of a file.
struct outcome {
    int st;
    bool series, oriented;
    hdrvals hv;
    int64_t clamped;
    std::string image, mask;  // the imported voxels, as nii2im and nii2im -m write them
};

static bool samesizes(const hdrvals &a, const hdrvals &b)
{
    return a.bpp == b.bpp && a.slices == b.slices && a.columns == b.columns && a.rows == b.rows &&
           a.channels == b.channels;
}

// The imported volume, slice after slice.
static std::string imported(const niihdr &h, const void *data, const axismap &m, bool mask,
                            double add, hdrvals *hv, int64_t *clamped)
{
    *hv = importsizes(h, m, mask);
    int64_t pps = (int64_t)hv->columns * hv->rows;
    if (hv->bpp != (mask ? 1 : 2) || hv->channels != 1 ||
        pps * hv->slices != h.n[0] * h.n[1] * h.n[2])
        abort();
    std::string out((size_t)(pps * hv->slices * hv->bpp), 0);
    for (int32_t z = 0; z < hv->slices; z++)
        importslice(h, data, m, mask, add, z, &out[(size_t)(z * pps * hv->bpp)], clamped);
    return out;
}

static outcome readas(const std::string &name, double add)
{
    outcome o = {};
    std::string in = dir + name, hdr = headername(in.c_str());
    niihdr h = {};
    niifile f = {nullptr, -1, -1};
    void *data = nullptr;
    o.st = readheader(hdr, &h, &f);
    if (o.st == nii_ok)
        o.st = readvolume(hdr, h, &f, &data);
    closenii(&f);
    if (o.st < nii_ok || o.st > nii_memory || (o.st == nii_ok) != (data != nullptr))
        abort();
    if (niiline(o.st, h, "nii2im", in.c_str()).empty())
        abort();
    if (o.st != nii_ok)
        return o;
    for (int a = 0; a < 3; a++)
        if (h.n[a] < 1 || h.n[a] > 10000)
            abort();
    if (h.nbyper != 1 && h.nbyper != 2 && h.nbyper != 4 && h.nbyper != 8)
        abort();
    axismap m = orientation(h);
    bool seen[3] = {false, false, false};
    for (int a = 0; a < 3; a++) {
        if (m.axis[a] < 0 || m.axis[a] > 2 || seen[m.axis[a]])
            abort();
        seen[m.axis[a]] = true;
    }
    o.series = h.series;
    o.oriented = m.oriented;
    int64_t none = 0;
    hdrvals hm;
    o.image = imported(h, data, m, false, add, &o.hv, &o.clamped);
    o.mask = imported(h, data, m, true, add, &hm, &none);
    if (none != 0 || hm.slices != o.hv.slices || hm.columns != o.hv.columns || hm.rows != o.hv.rows)
        abort();
    for (char c : o.mask)
        if (c != 0 && c != 1)
            abort();
    free(data);
    return o;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The -a values that matter: none, CT's, and both ends.
    static const double adds[4] = {0, 1024, -65535, 65535};
    double add = adds[size ? data[size - 1] & 3 : 0];
    if (size >= 2 && data[0] == 0x1f && data[1] == 0x8b) {
        put("r.nii.gz", data, size);
        readas("r.nii.gz", add);
        return 0;
    }
    bool pair = (size >= 347 && memcmp(data + 344, "ni1", 3) == 0) ||
                (size >= 7 && memcmp(data + 4, "ni2", 3) == 0);
    std::string gz = gzipped(data, size, size % 2);
    outcome plain, packed;
    if (pair) {
        put("x.hdr", data, size);
        put("x.img", data, size);
        put("z.hdr.gz", gz.data(), gz.size());
        put("z.img.gz", gz.data(), gz.size());
        plain = readas("x.img", add);
        packed = readas("z.img.gz", add);
    } else {
        put("x.nii", data, size);
        put("z.nii.gz", gz.data(), gz.size());
        plain = readas("x.nii", add);
        packed = readas("z.nii.gz", add);
    }
    if (plain.st != packed.st || plain.series != packed.series ||
        plain.oriented != packed.oriented || !samesizes(plain.hv, packed.hv) ||
        plain.clamped != packed.clamped || plain.image != packed.image || plain.mask != packed.mask)
        abort();
    return 0;
}
