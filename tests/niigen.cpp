/*
 * Builds NIfTI test inputs. A gen record holds the voxel type, orientation codes and rotation,
 * voxel sides, scale, slope and intercept. make fills one from a type and a matrix, with the other
 * fields at fixed defaults. putnii writes it through the NIfTI library with voxels from a
 * callback, and inputaxis predicts which stored axis should land on each output axis. The named
 * matrices are rotations to pass to make.
 */
#include "niigen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

const double lps[3][3] = {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}};
const double ras[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
const double coronal[3][3] = {{-1, 0, 0}, {0, 0, -1}, {0, 1, 0}};
const double sagittal[3][3] = {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}};
const double oblique[3][3] = {{0.94, -0.34, 0}, {0.34, 0.94, 0}, {0, 0, 1}};
const double qneg[3][3] = {{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

void putnii(const std::string &path, const gen &g, const valuefn &value)
{
    const int64_t *n = g.n;
    // dim[0] is 4 only when there is more than one volume, so a single volume is written as a
    // plain 3-D image.
    int64_t dims[8] = {g.nt > 1 ? 4 : 3, n[0], n[1], n[2], g.nt, 1, 1, 1};
    nifti_image *nim = nifti_make_new_nim(dims, g.datatype, 1);
    ASSERT_NE(nim, nullptr);
    for (int64_t t = 0; t < g.nt; t++)
        for (int64_t k = 0; k < n[2]; k++)
            for (int64_t j = 0; j < n[1]; j++)
                for (int64_t i = 0; i < n[0]; i++) {
                    int64_t at = i + n[0] * (j + n[1] * (k + n[2] * t));
                    // Each later volume is offset by 7 per step: a voxel of value 10 with scale 1
                    // holds 10, 17 and 24 in volumes 0, 1 and 2.
                    double v = value(i, j, k) * g.scale + 7 * t;
                    // at counts across all volumes, so index 5 falls in volume 0 only.
                    if (g.nan && at == 5)
                        v = NAN;
                    char *p = (char *)nim->data + at * nim->nbyper;
                    switch (g.datatype) {
                    case DT_INT8: *(int8_t *)p = (int8_t)v; break;
                    case DT_UINT8: *(uint8_t *)p = (uint8_t)v; break;
                    case DT_INT16: *(int16_t *)p = (int16_t)v; break;
                    case DT_UINT16: *(uint16_t *)p = (uint16_t)v; break;
                    case DT_INT32: *(int32_t *)p = (int32_t)v; break;
                    case DT_FLOAT32: *(float *)p = (float)v; break;
                    default: *(double *)p = v; break;
                    }
                }
    nim->scl_slope = g.slope;
    nim->scl_inter = g.inter;
    nim->sform_code = g.scode;
    nim->qform_code = g.qcode;
    // The sform's columns as long as the voxel's sides, as scanners write them.
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++)
            nim->sto_xyz.m[r][c] = r < 3 && c < 3 ? g.m[r][c] * g.pix[c] : r == c;
    nim->quatern_b = nim->quatern_c = nim->quatern_d = 0;
    // With a qform the quaternion stays zero, so the rotation is the identity and only qfac, taken
    // from the sign in m[0][0], can reverse the third axis.
    nim->qfac = g.qcode ? g.m[0][0] : 1;
    nim->dx = nim->pixdim[1] = g.pix[0];
    nim->dy = nim->pixdim[2] = g.pix[1];
    nim->dz = nim->pixdim[3] = g.pix[2];
    nim->xyz_units = g.units;
    std::string p = path;
    // The name only has to contain .hdr anywhere, so a.hdr.gz is also written as a pair.
    bool pair = p.find(".hdr") != std::string::npos;
    nim->nifti_type = pair ? NIFTI_FTYPE_NIFTI1_2 : NIFTI_FTYPE_NIFTI1_1;
    // The library compresses by the name.
    ASSERT_EQ(nifti_set_filenames(nim, p.c_str(), 0, 1), 0);
    nifti_image_write(nim);
    nifti_image_free(nim);
}

gen make(const char *name, int dt, const double (&m)[3][3], int scode, int qcode)
{
    gen g = {name, dt, scode, qcode, {{0}}, 0, 0, 1, 1, false};
    memcpy(g.m, m, sizeof g.m);
    return g;
}

// With neither code set, each axis maps to itself; otherwise the largest absolute entry in row a
// picks the input column, keeping the lower column on ties: oblique row {0.94, -0.34, 0} gives 0,
// and sagittal row {0, 0, -1} gives 2.
int inputaxis(const gen &g, int a)
{
    if (!g.scode && !g.qcode)
        return a;
    int best = 0;
    for (int c = 1; c < 3; c++)
        if (fabs(g.m[a][c]) > fabs(g.m[a][best]))
            best = c;
    return best;
}
