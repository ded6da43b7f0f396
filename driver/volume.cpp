/*
 * Takes one block sized for the largest window the image allows, then setwindow places the window
 * around a centre and loadwindow fills it slice by slice.
 */
#include "driver.h"
#include "seedsearch.h"

#include <cstdlib>

// The window's extent on one axis: the whole size when it is below 2 * reach + 1, so reach 13 on a
// 20-slice image gives 20, on 100 slices 27.
static int32_t span(int32_t size, int32_t reach)
{
    return size < 2 * reach + 1 ? size : 2 * reach + 1;
}

bool newvolume(volume *v, const hdrvals &hv)
{
    *v = volume{hv.columns, hv.rows, hv.slices, 1, 0, 0, 0, nullptr};
    size_t bytes = (size_t)span(hv.slices, seedreachz) * (size_t)span(hv.rows, seedreachy) *
                   (size_t)hv.columns * 2;
    v->vox = (int16_t *)malloc(bytes);
    return v->vox != nullptr;
}

void freevolume(volume *v)
{
    free(v->vox);
    v->vox = nullptr;
}

void setwindow(volume *v, triple c)
{
    // Slices are numbered from 1 and rows from 0; near an edge the window shrinks, so a centre at
    // slice 2 with reach 13 starts at slice 1.
    int32_t zlo = clip(c.z - seedreachz, 1, v->slices), zhi = clip(c.z + seedreachz, 1, v->slices);
    int32_t ylo = clip(c.y - seedreachy, 0, v->rows - 1), yhi = clip(c.y + seedreachy, 0, v->rows - 1);
    v->zlo = zlo;
    v->nz = zhi >= zlo ? zhi - zlo + 1 : 0;
    v->ylo = ylo;
    v->ny = yhi >= ylo ? yhi - ylo + 1 : 0;
}

int32_t loadwindow(volume *v, datafile *df)
{
    // Window slices lie one after another, each ny whole rows, so slice i starts i * plane voxels
    // in.
    int64_t plane = (int64_t)v->columns * v->ny;
    for (int32_t i = 0; i < v->nz && v->ny > 0; i++) {
        int32_t z = v->zlo + i;
        // The failing slice's number is returned, which is what MSG_SLICE reports.
        if (getslice2(df, v->columns, v->rows, z, v->ylo, v->ny, v->vox + i * plane) != st_ok)
            return z;
    }
    return 0;
}
