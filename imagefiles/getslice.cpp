/*
 * Reads nrows rows starting at row y0 of one slice with a single positioned read; slice 3 of a 256
 * by 256 image at 2 bytes starts at 2 * 256 * 512 bytes, plus y0 * 512.
 */
#include "imagefiles.h"

// Both slice readers: only the voxel width differs.
static int getslice(datafile *df, int32_t width, int32_t columns, int32_t rows, int32_t slice,
                    int32_t y0, int32_t nrows, void *buf)
{
    // The file must have been opened for this voxel width.
    if (df->width != width)
        return st_width;
    // Slices are numbered from 1; slice 0 would give a negative position.
    if (slice < 1)
        return st_seek;
    int64_t rowbytes = (int64_t)columns * width;
    int64_t pos = ((int64_t)slice - 1) * rows * rowbytes + (int64_t)y0 * rowbytes;
    return preaddata(df, pos, buf, nrows * rowbytes);
}

int getslice2(datafile *df, int32_t columns, int32_t rows, int32_t slice, int32_t y0,
              int32_t nrows, int16_t *buf)
{
    return getslice(df, 2, columns, rows, slice, y0, nrows, buf);
}

int getslice1(datafile *df, int32_t columns, int32_t rows, int32_t slice, int32_t y0,
              int32_t nrows, uint8_t *buf)
{
    return getslice(df, 1, columns, rows, slice, y0, nrows, buf);
}
