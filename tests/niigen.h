// NIfTI files for the step's tests, written through Debian's NIfTI
// library: sizes, type, orientation, scaling, volumes and voxel sizes as
// each case needs them.
#ifndef QUORRAL_NIIGEN_H
#define QUORRAL_NIIGEN_H

#include <nifti2_io.h>

#include <cstdint>
#include <functional>
#include <string>

// The sizes of the generated images unless a case says otherwise: odd
// and even, so that middles round.
const int64_t nx = 33, ny = 28, nz = 31;

struct gen {
    const char *name;    // file name; .gz compressed, .hdr a pair
    int datatype;
    int scode, qcode;    // orientation codes
    double m[3][3];      // sform rotation (qform: qfac in m[0][0])
    double slope, inter;
    int64_t nt;          // volumes
    double scale;        // values times this (clamping, negatives)
    bool nan;            // one NaN voxel
    double pix[3] = {1, 1, 1};  // the voxel's size along i, j and k...
    int units = NIFTI_UNITS_MM;  // ...in these units
    int64_t n[3] = {nx, ny, nz};
};

// A value for stored voxel (i, j, k).
using valuefn = std::function<double(int64_t, int64_t, int64_t)>;
void putnii(const std::string &path, const gen &g, const valuefn &value);

// Rotations: the world's x, y and z (rows) from i, j and k (columns).
// lps imports in stored order.
extern const double lps[3][3], ras[3][3], coronal[3][3], sagittal[3][3], oblique[3][3], qneg[3][3];

gen make(const char *name, int dt, const double (&m)[3][3], int scode = 1, int qcode = 0);

// The input axis that output axis a (x, y, slices) takes under the
// rotation: the one nearest to it (in stored order without either form).
int inputaxis(const gen &g, int a);

#endif
