// The import of a NIfTI volume into the tool's axial order and values,
// slice by slice: nii2im writes the slices to a pair, quorral-scan keeps
// them in memory.  One loop for both, so both give the same voxels.
#include "nii2im.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

hdrvals importsizes(const niihdr &h, const axismap &m, bool mask)
{
    return {mask ? 1 : 2, (int32_t)h.n[m.axis[2]], (int32_t)h.n[m.axis[0]],
            (int32_t)h.n[m.axis[1]], 1};
}

// Output voxel (x, y, z) is input voxel base + x * step[0] + y * step[1]
// + z * step[2]: each output axis walks one input axis, backward where
// it is flipped.
template <typename T>
static void slicefrom(const niihdr &h, const char *data, const axismap &m, bool mask, double add,
                      int32_t z, int32_t columns, int32_t rows, void *buf, int64_t *clamped)
{
    const int64_t stride[3] = {1, h.n[0], h.n[0] * h.n[1]};
    int64_t base = 0, step[3];
    for (int a = 0; a < 3; a++) {
        int64_t s = stride[m.axis[a]];
        step[a] = m.flip[a] ? -s : s;
        if (m.flip[a])
            base += (h.n[m.axis[a]] - 1) * s;
    }
    base += z * step[2];
    // Scaling as scaled() does it, its checks made once a slice.
    bool slope = h.slope != 0 && std::isfinite(h.slope);
    double mul = slope ? h.slope : 1, off = slope && std::isfinite(h.inter) ? h.inter : 0;
    int64_t bad = 0;
    for (int32_t y = 0; y < rows; y++) {
        int64_t i = base + y * step[1];
        int64_t o = (int64_t)y * columns;
        for (int32_t x = 0; x < columns; x++, i += step[0]) {
            T t;
            memcpy(&t, data + i * (int64_t)sizeof(T), sizeof t);
            double v = slope ? (double)t * mul + off + add : (double)t + add;
            if (mask)
                ((uint8_t *)buf)[o + x] = v != 0 && !std::isnan(v);
            else
                ((int16_t *)buf)[o + x] = toint16(v, &bad);
        }
    }
    *clamped += bad;
}

void importslice(const niihdr &h, const void *data, const axismap &m, bool mask, double add,
                 int32_t z, void *buf, int64_t *clamped)
{
    hdrvals hv = importsizes(h, m, mask);
    const char *d = (const char *)data;
    switch (h.datatype) {
    case DT_INT8: return slicefrom<int8_t>(h, d, m, mask, add, z, hv.columns, hv.rows, buf, clamped);
    case DT_UINT8: return slicefrom<uint8_t>(h, d, m, mask, add, z, hv.columns, hv.rows, buf, clamped);
    case DT_INT16: return slicefrom<int16_t>(h, d, m, mask, add, z, hv.columns, hv.rows, buf, clamped);
    case DT_UINT16: return slicefrom<uint16_t>(h, d, m, mask, add, z, hv.columns, hv.rows, buf, clamped);
    case DT_INT32: return slicefrom<int32_t>(h, d, m, mask, add, z, hv.columns, hv.rows, buf, clamped);
    case DT_UINT32: return slicefrom<uint32_t>(h, d, m, mask, add, z, hv.columns, hv.rows, buf, clamped);
    case DT_INT64: return slicefrom<int64_t>(h, d, m, mask, add, z, hv.columns, hv.rows, buf, clamped);
    case DT_UINT64: return slicefrom<uint64_t>(h, d, m, mask, add, z, hv.columns, hv.rows, buf, clamped);
    case DT_FLOAT32: return slicefrom<float>(h, d, m, mask, add, z, hv.columns, hv.rows, buf, clamped);
    default: return slicefrom<double>(h, d, m, mask, add, z, hv.columns, hv.rows, buf, clamped);
    }
}

std::string niiline(int st, const niihdr &h, const char *prog, const char *in)
{
    char buf[256];
    switch (st) {
    case nii_notnifti:
        return std::string(prog) + ": " + in + " is not a NIfTI-1 or NIfTI-2 file";
    case nii_sizes:
        snprintf(buf, sizeof buf, " has sizes %lld x %lld x %lld; each must lie in 1..10000",
                 (long long)h.n[0], (long long)h.n[1], (long long)h.n[2]);
        return std::string(prog) + ": " + in + buf;
    case nii_type:
        return std::string(prog) + ": " + in + " holds " + nifti_datatype_string(h.datatype) +
               " voxels, which have no single value";
    case nii_memory:
        return std::string(prog) + ": can't malloc volume";
    default:
        return std::string(prog) + ": can't read NIfTI file " + in;
    }
}

bool addvalue(const char *text, double *add)
{
    char *end;
    errno = 0;
    long n = strtol(text, &end, 10);
    if (end == text || *end || errno || n < -65535 || n > 65535)
        return false;
    *add = (double)n;
    return true;
}
