// A side's region saved for the next step: a NIfTI mask on the grid and
// affine of the scan's NIfTI image, so that viewers overlay it on the
// scan as it is stored, or a 1-byte image pair beside an image pair.
// Both through the one writer.
#include "step.h"

#include <cstddef>

// The mask's NIfTI-1 header: the image's grid, voxel sizes and both
// transforms, one byte a voxel, unscaled.
static nifti_1_header maskheader(const niihdr &h)
{
    nifti_1_header m;
    memset(&m, 0, sizeof m);
    m.sizeof_hdr = 348;
    m.dim[0] = 3;
    for (int a = 0; a < 3; a++)
        m.dim[1 + a] = (short)h.n[a];
    for (int a = 4; a < 8; a++)
        m.dim[a] = 1;
    m.datatype = NIFTI_TYPE_UINT8;
    m.bitpix = 8;
    m.pixdim[0] = h.pixdim[0] < 0 ? -1 : 1;
    for (int a = 1; a < 4; a++)
        m.pixdim[a] = (float)h.pixdim[a];
    m.vox_offset = 352;
    m.scl_slope = 1;
    m.xyzt_units = (char)SPACE_TIME_TO_XYZT(h.units, 0);
    m.qform_code = (short)h.qcode;
    m.sform_code = (short)h.scode;
    m.quatern_b = (float)h.quatern[0];
    m.quatern_c = (float)h.quatern[1];
    m.quatern_d = (float)h.quatern[2];
    m.qoffset_x = (float)h.quatern[3];
    m.qoffset_y = (float)h.quatern[4];
    m.qoffset_z = (float)h.quatern[5];
    float *rows[3] = {m.srow_x, m.srow_y, m.srow_z};
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 4; c++)
            rows[r][c] = (float)h.srow[r][c];
    strncpy(m.descrip, "quorral seed region", sizeof m.descrip - 1);
    memcpy(m.magic, "n+1", 4);
    return m;
}

// Where imported voxel (x, y, slice from 0) lies in the stored image:
// imported axis a is stored axis m.axis[a], backward where flipped.
struct storedwalk {
    int64_t base, step[3];
};

static storedwalk walkof(const niiview &v)
{
    const int64_t stride[3] = {1, v.h.n[0], v.h.n[0] * v.h.n[1]};
    storedwalk w = {0, {0, 0, 0}};
    for (int a = 0; a < 3; a++) {
        int64_t s = stride[v.m.axis[a]];
        w.step[a] = v.m.flip[a] ? -s : s;
        if (v.m.flip[a])
            w.base += (v.h.n[v.m.axis[a]] - 1) * s;
    }
    return w;
}

static int64_t storedat(const storedwalk &w, int64_t x, int64_t y, int64_t z)
{
    return w.base + x * w.step[0] + y * w.step[1] + z * w.step[2];
}

// The mask is mostly zeros.  A gzip file may hold several members, read
// as one stream: the header, the zeros before the region's stored span,
// the span, the zeros after it; a run of zeros is whole members of
// zeroblock zeros, compressed once, and one for the rest, so that the
// compression costs the region's span, not the image.  Each member by
// zlib's run-length strategy: for such data a few times the speed of
// the general match finder (and of libdeflate's fastest level), and as
// small.
constexpr int64_t zeroblock = 1 << 16;
static const uint8_t zeroes[zeroblock] = {0};

static bool member(const uint8_t *data, int64_t n, std::string *out)
{
    if (n == 0)
        return true;
    z_stream z;
    memset(&z, 0, sizeof z);
    if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_RLE) != Z_OK)
        return false;
    bool ok = true;
    for (int64_t done = 0; ok && done < n;) {
        int64_t take = n - done < (1 << 30) ? n - done : (1 << 30);
        z.next_in = const_cast<Bytef *>(data + done);
        z.avail_in = (uInt)take;
        done += take;
        int flush = done == n ? Z_FINISH : Z_NO_FLUSH, st;
        do {
            uint8_t buf[1 << 16];
            z.next_out = buf;
            z.avail_out = sizeof buf;
            st = deflate(&z, flush);
            ok = st != Z_STREAM_ERROR;
            out->append((const char *)buf, sizeof buf - z.avail_out);
        } while (ok && (z.avail_out == 0 || (flush == Z_FINISH && st != Z_STREAM_END)));
    }
    deflateEnd(&z);
    return ok;
}

static bool zeros(int64_t n, std::string *out)
{
    static std::string block;
    if (n >= zeroblock && block.empty() && !member(zeroes, zeroblock, &block))
        return false;
    for (; n >= zeroblock; n -= zeroblock)
        *out += block;
    return member(zeroes, n, out);
}

static std::string writenii(const niiview &v, const regionfield &f, const std::string &base)
{
    int64_t count = v.h.n[0] * v.h.n[1] * v.h.n[2];
    // The stored span of the region's bounding box: its least and
    // greatest stored voxel are among the box's corners.
    int32_t lo[3] = {f.n[0], f.n[1], f.n[2]}, hi[3] = {-1, -1, -1};
    const uint8_t *g = f.region.get();
    for (int32_t z = 0; z < f.n[2]; z++)
        for (int32_t y = 0; y < f.n[1]; y++)
            for (int32_t x = 0; x < f.n[0]; x++, g++)
                if (*g) {
                    const int32_t at[3] = {x, y, z};
                    for (int k = 0; k < 3; k++) {
                        lo[k] = at[k] < lo[k] ? at[k] : lo[k];
                        hi[k] = at[k] > hi[k] ? at[k] : hi[k];
                    }
                }
    if (hi[0] < 0)
        lo[0] = lo[1] = lo[2] = hi[0] = hi[1] = hi[2] = 0;
    storedwalk w = walkof(v);
    int64_t a = count, b = -1;
    for (int k = 0; k < 8; k++) {
        int64_t i = storedat(w, f.lo[0] + (k & 1 ? hi[0] : lo[0]), f.lo[1] + (k & 2 ? hi[1] : lo[1]),
                             f.lo[2] + (k & 4 ? hi[2] : lo[2]));
        a = i < a ? i : a;
        b = i > b ? i : b;
    }
    heaparray<uint8_t> span = newarray<uint8_t>(b - a + 1);
    if (!span)
        return "";
    memset(span.get(), 0, (size_t)(b - a + 1));
    g = f.region.get();
    for (int32_t z = 0; z < f.n[2]; z++)
        for (int32_t y = 0; y < f.n[1]; y++)
            for (int32_t x = 0; x < f.n[0]; x++, g++)
                if (*g)
                    span[storedat(w, f.lo[0] + x, f.lo[1] + y, f.lo[2] + z) - a] = 1;
    uint8_t head[352];
    memset(head, 0, sizeof head);
    nifti_1_header m = maskheader(v.h);
    memcpy(head, &m, sizeof m);
    std::string gz;
    if (!member(head, sizeof head, &gz) || !zeros(a, &gz) || !member(span.get(), b - a + 1, &gz) ||
        !zeros(count - 1 - b, &gz))
        return "";
    std::string path = base + "-region.nii.gz";
    if (writefile(path.c_str(), gz.data(), (int64_t)gz.size()) != st_ok)
        return "";
    return path;
}

static std::string writepair(const hdrvals &hv, const regionfield &f, const std::string &base)
{
    int64_t count = (int64_t)hv.columns * hv.rows * hv.slices;
    heaparray<uint8_t> data = newarray<uint8_t>(count);
    if (!data)
        return "";
    memset(data.get(), 0, (size_t)count);
    const uint8_t *g = f.region.get();
    for (int32_t z = 0; z < f.n[2]; z++)
        for (int32_t y = 0; y < f.n[1]; y++, g += f.n[0])
            memcpy(data.get() + ((int64_t)(f.lo[2] + z) * hv.rows + f.lo[1] + y) * hv.columns + f.lo[0], g,
                   (size_t)f.n[0]);
    hdrvals mh = hv;
    mh.bpp = 1;
    std::string stem = base + "-region";
    if (writeimage(stem.c_str(), &mh, data.get(), count) != st_ok)
        return "";
    return stem + ".hd";
}

std::string writeregion(const scaninput &in, const hdrvals &hv, const regionfield &f, const std::string &base)
{
    return in.pair ? writepair(hv, f, base) : writenii(in.img, f, base);
}
