#include "seedpic.h"

#include <cstring>

bool newplanes(planes *p, const hdrvals &hv, triple at)
{
    p->columns = hv.columns;
    p->rows = hv.rows;
    p->slices = hv.slices;
    p->at = at;
    p->axial = newarray<int16_t>((int64_t)hv.rows * hv.columns);
    p->coronal = newarray<int16_t>((int64_t)hv.slices * hv.columns);
    p->sagittal = newarray<int16_t>((int64_t)hv.slices * hv.rows);
    // About 256 KiB of whole rows (at least one), which stays in the
    // cache between the copy into it and the look at it.
    int64_t rowbytes = (int64_t)hv.columns * 2;
    p->bufrows = (256 << 10) / rowbytes < 1 ? 1 : (256 << 10) / rowbytes;
    p->buf = newarray<char>(p->bufrows * rowbytes);
    return p->axial && p->coronal && p->sagittal && p->buf;
}

// Takes from rows first .. first + n - 1 of the file (counted over all
// slices) the seed's column voxel, and the whole row on the seed's row
// or slice.
static void takerows(planes *p, const char *rows, int64_t first, int64_t n)
{
    int64_t rowbytes = (int64_t)p->columns * 2, x = (int64_t)p->at.x * 2;
    int64_t z = first / p->rows, y = first % p->rows;
    const char *row = rows;
    int16_t *col = p->sagittal.get() + first;
    for (int64_t i = 0; i < n; i++, row += rowbytes) {
        memcpy(col + i, row + x, 2);
        if (y == p->at.y)
            memcpy(p->coronal.get() + z * p->columns, row, (size_t)rowbytes);
        if (z == p->at.z - 1)
            memcpy(p->axial.get() + y * p->columns, row, (size_t)rowbytes);
        if (++y == p->rows) {
            y = 0;
            z++;
        }
    }
}

int32_t readplanes(planes *p, datafile *df)
{
    // The column plane needs one voxel of every row of every slice: the
    // file is read in order through the buffer of whole rows, a few large
    // reads a slice at the speed of copying the file, with memory bounded
    // whatever its size, and the other two planes taken on the way.
    // (Mapping the file instead costs a page table entry a page, which on
    // a virtual machine took several times longer than reading.)
    int64_t rowbytes = (int64_t)p->columns * 2;
    int64_t total = (int64_t)p->slices * p->rows, per = p->bufrows;
    for (int64_t first = 0; first < total; first += per) {
        int64_t n = per < total - first ? per : total - first;
        if (preaddata(df, first * rowbytes, p->buf.get(), n * rowbytes) != st_ok)
            return (int32_t)(first / p->rows) + 1;
        takerows(p, p->buf.get(), first, n);
    }
    return 0;
}

int32_t readmaskplanes(planes *p, const char *name)
{
    datafile df;
    heaparray<uint8_t> slice = newarray<uint8_t>((int64_t)p->columns * p->rows);
    if (!slice || opendata(name, 1, 1, &df) != st_ok)
        return 1;
    for (int32_t z = 0; z < p->slices; z++) {
        if (getslice1(&df, p->columns, p->rows, z + 1, 0, p->rows, slice.get()) != st_ok) {
            closedata(&df);
            return z + 1;
        }
        const uint8_t *s = slice.get();
        for (int32_t y = 0; y < p->rows; y++)
            p->sagittal[(int64_t)z * p->rows + y] = s[(int64_t)y * p->columns + p->at.x] != 0;
        for (int32_t x = 0; x < p->columns; x++)
            p->coronal[(int64_t)z * p->columns + x] = s[(int64_t)p->at.y * p->columns + x] != 0;
        if (z == p->at.z - 1)
            for (int64_t i = 0; i < (int64_t)p->columns * p->rows; i++)
                p->axial[i] = s[i] != 0;
    }
    closedata(&df);
    return 0;
}
