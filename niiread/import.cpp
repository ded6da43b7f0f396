// The import of a NIfTI volume into the tool's axial order and values,
// slice by slice: nii2im writes the slices to a pair, quorral-scan keeps
// them in memory.  One loop for both, so both give the same voxels.
#include "niiread.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

hdrvals importsizes(const niihdr &h, const axismap &m, bool mask)
{
    return {mask ? 1 : 2, (int32_t)h.n[m.axis[2]], (int32_t)h.n[m.axis[0]],
            (int32_t)h.n[m.axis[1]], 1};
}

bool importvoxel(const niihdr &h, const axismap &m, double v[3])
{
    double unit = h.units == NIFTI_UNITS_METER ? 1000 : h.units == NIFTI_UNITS_MICRON ? 0.001 : 1;
    double d[3];
    for (int a = 0; a < 3; a++) {
        d[a] = h.pixdim[1 + m.axis[a]] * unit;
        if (!(d[a] > 0) || !std::isfinite(d[a]))
            return false;
    }
    memcpy(v, d, sizeof d);
    return true;
}

// Output voxel (x, y, z) is input voxel base + x * step[0] + y * step[1]
// + z * step[2]: each output axis walks one input axis, backward where
// it is flipped.
struct walk {
    int64_t base, step[3];
};

static walk walkof(const niihdr &h, const axismap &m, int32_t z)
{
    const int64_t stride[3] = {1, h.n[0], h.n[0] * h.n[1]};
    walk w = {0, {0, 0, 0}};
    for (int a = 0; a < 3; a++) {
        int64_t s = stride[m.axis[a]];
        w.step[a] = m.flip[a] ? -s : s;
        if (m.flip[a])
            w.base += (h.n[m.axis[a]] - 1) * s;
    }
    w.base += z * w.step[2];
    return w;
}

// Scaling as the file says: by scl_slope and scl_inter when the slope is
// set (not 0 and finite), for every type.  Whether it is, and the factor
// and offset (1 and 0 when not).
static bool scalingof(const niihdr &h, double *mul, double *off)
{
    bool slope = h.slope != 0 && std::isfinite(h.slope);
    *mul = slope ? h.slope : 1;
    *off = slope && std::isfinite(h.inter) ? h.inter : 0;
    return slope;
}

template <typename T> static T load(const char *data, int64_t i)
{
    T t;
    memcpy(&t, data + i * (int64_t)sizeof(T), sizeof t);
    return t;
}

// The part of a slice to import: columns x0 .. x0 + nx - 1 of rows
// y0 .. y0 + ny - 1, into a buffer of ny rows of nx.
struct region {
    int32_t x0, nx, y0, ny;
};

// Every voxel of the region through `put(output index, input value)`.
template <typename T, typename F>
static void eachvoxel(const char *data, const walk &w, const region &r, F put)
{
    for (int32_t y = 0; y < r.ny; y++) {
        int64_t i = w.base + (r.y0 + y) * w.step[1] + r.x0 * w.step[0], o = (int64_t)y * r.nx;
        for (int32_t x = 0; x < r.nx; x++, i += w.step[0])
            put(o + x, load<T>(data, i));
    }
}

// Whether the value of every voxel of type T, scaled and shifted, is a
// whole number that int64_t arithmetic gives exactly as double does: an
// integer type of at most 32 bits, a whole slope and intercept of
// moderate size (or none).  Then no rounding is needed, only clamping.
template <typename T> static bool wholevalues(bool slope, double mul, double off)
{
    if (!std::numeric_limits<T>::is_integer || sizeof(T) > 4)
        return false;
    return !slope || (mul == std::floor(mul) && off == std::floor(off) && std::fabs(mul) <= 0x1p20 &&
                      std::fabs(off) <= 0x1p40);
}

template <typename T>
static void slicefrom(const niihdr &h, const char *data, const axismap &m, bool mask, double add,
                      int32_t z, const region &r, void *buf, int64_t *clamped)
{
    walk w = walkof(h, m, z);
    // Scaled as the file says, then `add`.
    double mul, off;
    bool slope = scalingof(h, &mul, &off);
    int64_t bad = 0;
    uint8_t *bytes = (uint8_t *)buf;
    int16_t *vox = (int16_t *)buf;
    if (wholevalues<T>(slope, mul, off)) {
        int64_t imul = (int64_t)mul, ioff = (int64_t)off + (int64_t)add;
        if (mask)
            eachvoxel<T>(data, w, r, [&](int64_t o, T t) { bytes[o] = (int64_t)t * imul + ioff != 0; });
        else
            eachvoxel<T>(data, w, r, [&](int64_t o, T t) {
                int64_t v = (int64_t)t * imul + ioff;
                bool out = v < -32768 || v > 32767;
                bad += out;
                vox[o] = (int16_t)(out ? (v < 0 ? -32768 : 32767) : v);
            });
    } else {
        auto value = [&](T t) { return slope ? (double)t * mul + off + add : (double)t + add; };
        if (mask)
            eachvoxel<T>(data, w, r, [&](int64_t o, T t) {
                double v = value(t);
                bytes[o] = v != 0 && !std::isnan(v);
            });
        else
            eachvoxel<T>(data, w, r, [&](int64_t o, T t) { vox[o] = toint16(value(t), &bad); });
    }
    *clamped += bad;
}

// The count of values that do not fit 16 bits, over the stored voxels
// in their stored order: the same values as the import's, whose order
// does not change the count.  A plain loop the compiler can vectorise.
template <typename T> static int64_t clampsof(const niihdr &h, const char *data, double add)
{
    int64_t n = h.n[0] * h.n[1] * h.n[2], bad = 0;
    double mul, off;
    bool slope = scalingof(h, &mul, &off);
    if (wholevalues<T>(slope, mul, off) && mul == 1) {
        // v = t + shift fits when lo <= t <= hi, bounds taken into T's range.
        int64_t shift = (int64_t)off + (int64_t)add, lo = -32768 - shift, hi = 32767 - shift;
        int64_t tmin = (int64_t)std::numeric_limits<T>::min(), tmax = (int64_t)std::numeric_limits<T>::max();
        if (lo > tmax || hi < tmin)
            return n;
        if (lo <= tmin && hi >= tmax)
            return 0;
        T l = (T)(lo < tmin ? tmin : lo), u = (T)(hi > tmax ? tmax : hi);
        const T *v = (const T *)data;
        if ((uintptr_t)data % alignof(T) == 0) {
            // Counted in blocks whose count fits 16 bits, which the
            // compiler turns into vector compares.
            for (int64_t i = 0; i < n; i += 65535) {
                int64_t e = n - i < 65535 ? n - i : 65535;
                uint16_t c = 0;
                for (int64_t k = 0; k < e; k++)
                    c += (uint16_t)((v[i + k] < l) | (v[i + k] > u));
                bad += c;
            }
            return bad;
        }
    }
    if (wholevalues<T>(slope, mul, off)) {
        int64_t imul = (int64_t)mul, ioff = (int64_t)off + (int64_t)add;
        for (int64_t i = 0; i < n; i++) {
            int64_t v = (int64_t)load<T>(data, i) * imul + ioff;
            bad += v < -32768 || v > 32767;
        }
        return bad;
    }
    for (int64_t i = 0; i < n; i++) {
        double t = (double)load<T>(data, i);
        toint16(slope ? t * mul + off + add : t + add, &bad);
    }
    return bad;
}

// f(T()) for the C type T of a voxel of the given type (one whose voxels
// have a single value).
template <typename F> static auto bytype(int datatype, F f)
{
    switch (datatype) {
    case DT_INT8: return f(int8_t());
    case DT_UINT8: return f(uint8_t());
    case DT_INT16: return f(int16_t());
    case DT_UINT16: return f(uint16_t());
    case DT_INT32: return f(int32_t());
    case DT_UINT32: return f(uint32_t());
    case DT_INT64: return f(int64_t());
    case DT_UINT64: return f(uint64_t());
    case DT_FLOAT32: return f(float());
    default: return f(double());
    }
}

int64_t importclamps(const niihdr &h, const void *data, double add)
{
    const char *d = (const char *)data;
    return bytype(h.datatype, [&](auto t) { return clampsof<decltype(t)>(h, d, add); });
}

template <typename T> static bool belowof(const niihdr &h, const char *data, double limit)
{
    int64_t n = h.n[0] * h.n[1] * h.n[2];
    double mul, off;
    scalingof(h, &mul, &off);
    for (int64_t i = 0; i < n; i++)
        if ((double)load<T>(data, i) * mul + off <= limit)
            return true;
    return false;
}

bool importbelow(const niihdr &h, const void *data, double limit)
{
    const char *d = (const char *)data;
    return bytype(h.datatype, [&](auto t) { return belowof<decltype(t)>(h, d, limit); });
}

static void importpart(const niihdr &h, const void *data, const axismap &m, bool mask, double add,
                       int32_t z, const region &r, void *buf, int64_t *clamped)
{
    const char *d = (const char *)data;
    bytype(h.datatype, [&](auto t) { slicefrom<decltype(t)>(h, d, m, mask, add, z, r, buf, clamped); });
}

void importslice(const niihdr &h, const void *data, const axismap &m, bool mask, double add,
                 int32_t z, void *buf, int64_t *clamped)
{
    hdrvals hv = importsizes(h, m, mask);
    importpart(h, data, m, mask, add, z, {0, hv.columns, 0, hv.rows}, buf, clamped);
}

void importrows(const niihdr &h, const void *data, const axismap &m, double add, int32_t z,
                int32_t x0, int32_t nx, int32_t y0, int32_t ny, int16_t *buf)
{
    int64_t ignored = 0;
    importpart(h, data, m, false, add, z, {x0, nx, y0, ny}, buf, &ignored);
}

std::string niiline(int st, const niihdr &h, const char *prog, const char *in)
{
    char buf[256];
    switch (st) {
    case nii_notnifti:
        return std::string(prog) + ": " + in + " is not a NIfTI-1 or NIfTI-2 file";
    case nii_sizes:
        snprintf(buf, sizeof buf, " has sizes %lld x %lld x %lld; each must lie in 1..%d",
                 (long long)h.n[0], (long long)h.n[1], (long long)h.n[2], (int)maxsize);
        return std::string(prog) + ": " + in + buf;
    case nii_type:
        return std::string(prog) + ": " + in + " holds " + nifti_datatype_string(h.datatype) +
               " voxels, which have no single value";
    case nii_memory:
        return std::string(prog) + ": can't malloc volume";
    case nii_open:
        return std::string(prog) + ": can't read NIfTI file " + in + because(errno);
    default:
        return std::string(prog) + ": can't read NIfTI file " + in;
    }
}
