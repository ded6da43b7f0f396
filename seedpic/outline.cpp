// A region's outline over a picture, as an overlay of its own: the
// report shows it over the picture and hides it at will, and the
// picture itself stays as it was.
#include "seedpic.h"

#include <cerrno>
#include <cstring>

namespace {
struct outlinerows {
    const picture *pic;  // laid out over the region's planes
    int32_t x[3];
    panel panels[3];
    heaparray<uint8_t> in;  // three rows of membership: py - 1, py, py + 1
};
}

// Pixel row py (0 outside the picture): 1 where the pixel shows a voxel
// of the region, by the picture's own runs.
static void memberrow(const outlinerows &o, int32_t py, uint8_t *row)
{
    const picture &pic = *o.pic;
    memset(row, 0, (size_t)pic.width);
    if (py < 0 || py >= pic.height)
        return;
    for (int k = 0; k < 3; k++) {
        const panel &pn = o.panels[k];
        const axisscale &v = pic.ax[pn.av];
        int32_t v0 = (int32_t)((int64_t)py * v.n / v.d);
        if (v0 >= pn.down)
            continue;
        const int16_t *vox = pn.vox + (int64_t)(pn.flip ? pn.down - 1 - v0 : v0) * pn.across;
        const pixelrun *r = pic.runs[pn.ah].data(), *end = r + pic.runs[pn.ah].size() - 1;
        for (; r < end; r++)
            if (vox[r->v])
                memset(row + o.x[k] + r->first, 1, (size_t)(r[1].first - r->first));
    }
}

// Rows are asked for in order, from 0: each row's membership is worked out once
// and kept while the rows beside it need it.
static void outlinerow(const void *ctx, int32_t py, uint8_t *out)
{
    outlinerows &o = *(outlinerows *)ctx;
    int32_t w = o.pic->width;
    uint8_t *rows = o.in.get();
    // Row k in slot k % 3 (row -1 in slot 2).
    if (py == 0) {
        memberrow(o, -1, rows + 2 * (int64_t)w);
        memberrow(o, 0, rows);
    }
    uint8_t *r0 = rows + (int64_t)((py + 2) % 3) * w, *r1 = rows + (int64_t)((py + 3) % 3) * w,
            *r2 = rows + (int64_t)((py + 4) % 3) * w;
    memberrow(o, py + 1, r2);
    for (int32_t x = 0; x < w; x++)
        out[x] = r1[x] && (!r0[x] || !r2[x] || x == 0 || !r1[x - 1] || x == w - 1 || !r1[x + 1]);
}

picture samelayout(const picture &pic, const planes &rp)
{
    picture rpic;
    rpic.p = &rp;
    rpic.box = pic.box;
    rpic.zoom = pic.zoom;
    rpic.skip = pic.skip;
    rpic.gap = pic.gap;
    rpic.width = pic.width;
    rpic.height = pic.height;
    for (int a = 0; a < 3; a++)
        rpic.ax[a] = pic.ax[a];
    rpic.runs[0] = pic.runs[0];
    rpic.runs[1] = pic.runs[1];
    return rpic;
}

bool outlinepng(const char *path, const picture &pic, const planes &rp)
{
    picture rpic = samelayout(pic, rp);
    outlinerows o;
    o.pic = &rpic;
    panelsof(rpic, o.panels);
    panelstarts(rpic, o.x);
    o.in = newarray<uint8_t>((int64_t)pic.width * 3);
    if (!o.in) {
        errno = ENOMEM;
        return false;
    }
    pngrows r = {pic.width, pic.height, {0}, outlinerow, &o};
    r.palette[1] = regioncolour;
    r.clear0 = true;
    return writepngrows(path, r);
}
