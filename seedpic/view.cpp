// The seed-centred view: the picture's three panels cut to a square
// around the seed, small enough to stand in a table row and large enough
// that the seed, the box and the anatomy around them show: 64 mm across
// where the voxel's size is known (the field a reader judges the seed's
// place in), else 65 voxels, each 2 pixels wide.
// Where the image's orientation is known, each panel edge carries the
// patient's direction it faces.
#include "seedpic.h"

#include <cmath>
#include <cstring>

namespace {

// 5 x 7 glyphs, a row a byte, the leftmost column the highest of 5 bits.
struct glyph {
    char c;
    uint8_t rows[7];
};
const glyph glyphs[] = {
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1f}}, {'R', {0x1e, 0x11, 0x11, 0x1e, 0x14, 0x12, 0x11}},
    {'A', {0x0e, 0x11, 0x11, 0x1f, 0x11, 0x11, 0x11}}, {'P', {0x1e, 0x11, 0x11, 0x1e, 0x10, 0x10, 0x10}},
    {'S', {0x0f, 0x10, 0x10, 0x0e, 0x01, 0x01, 0x1e}}, {'I', {0x0e, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0e}},
};
enum { glyphscale = 2, glyphw = 5 * glyphscale, glyphh = 7 * glyphscale, inset = 2 };

// The letters at the left, right, top and bottom edge of each panel: the
// columns grow toward the patient's left, rows toward the back, slices
// toward the head (drawn head up).
const char edges[3][4] = {{'R', 'L', 'A', 'P'}, {'R', 'L', 'S', 'I'}, {'A', 'P', 'S', 'I'}};

struct viewpic {
    const picture *pic;
    panel panels[3];
    bool region = false;
    panel rpanels[3];  // the region's, where it is drawn
    bool oriented;
    // Along each axis, for each pixel of a panel: the voxel at its middle
    // and the first and last voxel its square overlaps, counted from the
    // seed's.
    int32_t mid[3][viewside], lo[3][viewside], hi[3][viewside];
};

bool inglyph(char c, int32_t x, int32_t y)
{
    for (const glyph &g : glyphs)
        if (g.c == c)
            return g.rows[y / glyphscale] >> (4 - x / glyphscale) & 1;
    return false;
}

// Whether pixel (x, y) of a panel is part of one of its edge letters.
bool letterat(const char e[4], int32_t x, int32_t y)
{
    const int32_t side = viewside, mid = side / 2;
    const int32_t at[4][2] = {{inset, mid - glyphh / 2},
                              {side - inset - glyphw, mid - glyphh / 2},
                              {mid - glyphw / 2, inset},
                              {mid - glyphw / 2, side - inset - glyphh}};
    for (int i = 0; i < 4; i++) {
        int32_t gx = x - at[i][0], gy = y - at[i][1];
        if (gx >= 0 && gx < glyphw && gy >= 0 && gy < glyphh && inglyph(e[i], gx, gy))
            return true;
    }
    return false;
}

// The seed's voxel is centred on the panel: pixel x covers from x - c to
// x + 1 - c pixels off its middle, `step` voxels a pixel.
void offsets(double step, int32_t mid[viewside], int32_t lo[viewside], int32_t hi[viewside])
{
    const double c = viewside / 2;
    for (int32_t x = 0; x < viewside; x++) {
        mid[x] = (int32_t)floor((x + 0.5 - c) * step + 0.5);
        lo[x] = (int32_t)floor((x - c) * step + 0.5);
        hi[x] = (int32_t)ceil((x + 1 - c) * step + 0.5) - 1;
    }
}

// Whether the voxel at the middle of pixel (x, y) lies in the region.
bool inregion(const viewpic &vp, const panel &rp, int32_t x, int32_t y)
{
    if (x < 0 || y < 0 || x >= viewside || y >= viewside)
        return false;
    int32_t h = rp.sh + vp.mid[rp.ah][x], v = rp.sv + vp.mid[rp.av][y];
    if (h < 0 || h >= rp.across || v < 0 || v >= rp.down)
        return false;
    return rp.vox[(int64_t)(rp.flip ? rp.down - 1 - v : v) * rp.across + h] != 0;
}

// The pen of pixel (x, y) of panel k: the seed, the box's outline where
// the pixel's square overlaps them, the region's edge, else the grey of
// the voxel at its middle (black outside the image).
uint8_t cellpen(const viewpic &vp, int k, int32_t x, int32_t y)
{
    const panel &pn = vp.panels[k];
    int32_t h0 = pn.sh + vp.lo[pn.ah][x], h1 = pn.sh + vp.hi[pn.ah][x];
    int32_t v0 = pn.sv + vp.lo[pn.av][y], v1 = pn.sv + vp.hi[pn.av][y];
    if (h0 <= pn.sh && pn.sh <= h1 && v0 <= pn.sv && pn.sv <= v1)
        return seedpen;
    if (pn.drawn) {
        // The part of the box that the pixel overlaps, and whether that
        // holds part of the outline.
        int32_t a = h0 > pn.ha ? h0 : pn.ha, b = h1 < pn.hb ? h1 : pn.hb;
        int32_t c = v0 > pn.va ? v0 : pn.va, d = v1 < pn.vb ? v1 : pn.vb;
        if (a <= b && c <= d && (a == pn.ha || b == pn.hb || c == pn.va || d == pn.vb))
            return boxpen;
    }
    if (vp.region && inregion(vp, vp.rpanels[k], x, y) &&
        !(inregion(vp, vp.rpanels[k], x - 1, y) && inregion(vp, vp.rpanels[k], x + 1, y) &&
          inregion(vp, vp.rpanels[k], x, y - 1) && inregion(vp, vp.rpanels[k], x, y + 1)))
        return regionpen;
    int32_t h = pn.sh + vp.mid[pn.ah][x], v = pn.sv + vp.mid[pn.av][y];
    if (h < 0 || h >= pn.across || v < 0 || v >= pn.down)
        return 0;
    const picture &pic = *vp.pic;
    int16_t vox = pn.vox[(int64_t)(pn.flip ? pn.down - 1 - v : v) * pn.across + h];
    uint8_t pen = pic.greys ? pic.greys[vox + 32768] : greypen(grey(pic.win, vox));
    // The letters' entry shows as the grey below it, the region's as the
    // one above.
    return pen == letterpen ? letterpen - 1 : vp.region && pen == regionpen ? regionpen + 1 : pen;
}

void viewrow(const void *ctx, int32_t y, uint8_t *row)
{
    const viewpic &vp = *(const viewpic *)ctx;
    int32_t px = 0;
    for (int k = 0; k < 3; k++, px += viewside + viewgap) {
        for (int32_t x = 0; x < viewside; x++) {
            bool letter = vp.oriented && letterat(edges[k], x, y);
            row[px + x] = letter ? (uint8_t)letterpen : cellpen(vp, k, x, y);
        }
        if (k < 2)
            memset(row + px + viewside, 0, viewgap);
    }
}

}  // namespace

bool writeview(const char *path, const picture &pic, bool oriented, const planes *region)
{
    viewpic vp;
    vp.pic = &pic;
    panelsof(pic, vp.panels);
    if (region) {
        picture rpic = samelayout(pic, *region);
        panelsof(rpic, vp.rpanels);
        vp.region = true;
    }
    vp.oriented = oriented;
    // viewfield mm across a panel where the voxel's size is known, else
    // viewzoom pixels a voxel.
    for (int a = 0; a < 3; a++) {
        double step = pic.voxel[a] > 0 ? (double)viewfield / viewside / pic.voxel[a] : 1.0 / viewzoom;
        offsets(step, vp.mid[a], vp.lo[a], vp.hi[a]);
    }
    pngrows r = {3 * viewside + 2 * viewgap, viewside, {0}, viewrow, &vp};
    for (int i = 0; i < 256; i++)
        r.palette[i] = i == letterpen ? lettercolour : region && i == regionpen ? regioncolour : penrgb(i);
    return writepngrows(path, r);
}
