// The seed-centred view: the picture's three panels cut to a square
// around the seed and shown at a whole zoom, small enough to stand in a
// table row and large enough that the seed and the box always show.
// Where the image's orientation is known, each panel edge carries the
// patient's direction it faces.
#include "seedpic.h"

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
    bool oriented;
    int32_t side;  // pixels of a panel's side
};

bool inglyph(char c, int32_t x, int32_t y)
{
    for (const glyph &g : glyphs)
        if (g.c == c)
            return g.rows[y / glyphscale] >> (4 - x / glyphscale) & 1;
    return false;
}

// Whether pixel (x, y) of a panel is part of one of its edge letters.
bool letterat(const char e[4], int32_t side, int32_t x, int32_t y)
{
    const int32_t mid = side / 2;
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

// The pen of display cell (h, v) of a panel: the voxel's grey (black
// outside the image), the box's outline, the seed.
uint8_t cellpen(const picture &pic, const panel &pn, int32_t h, int32_t v)
{
    if (h == pn.sh && v == pn.sv)
        return seedpen;
    bool inbox = pn.drawn && h >= pn.ha && h <= pn.hb && v >= pn.va && v <= pn.vb;
    if (inbox && (h == pn.ha || h == pn.hb || v == pn.va || v == pn.vb))
        return boxpen;
    if (h < 0 || h >= pn.across || v < 0 || v >= pn.down)
        return 0;
    int16_t vox = pn.vox[(int64_t)(pn.flip ? pn.down - 1 - v : v) * pn.across + h];
    uint8_t pen = pic.greys ? pic.greys[vox + 32768] : greypen(grey(pic.win, vox));
    // The letters' entry shows as the grey below it.
    return pen == letterpen ? letterpen - 1 : pen;
}

void viewrow(const void *ctx, int32_t y, uint8_t *row)
{
    const viewpic &vp = *(const viewpic *)ctx;
    int32_t px = 0;
    for (int k = 0; k < 3; k++, px += vp.side + viewgap) {
        const panel &pn = vp.panels[k];
        int32_t v = pn.sv - viewreach + y / viewzoom;
        for (int32_t x = 0; x < vp.side; x++) {
            int32_t h = pn.sh - viewreach + x / viewzoom;
            bool letter = vp.oriented && letterat(edges[k], vp.side, x, y);
            row[px + x] = letter ? (uint8_t)letterpen : cellpen(*vp.pic, pn, h, v);
        }
        if (k < 2)
            memset(row + px + vp.side, 0, viewgap);
    }
}

}  // namespace

bool writeview(const char *path, const picture &pic, bool oriented)
{
    viewpic vp;
    vp.pic = &pic;
    panelsof(pic, vp.panels);
    vp.oriented = oriented;
    vp.side = (2 * viewreach + 1) * viewzoom;
    pngrows r = {3 * vp.side + 2 * viewgap, vp.side, {0}, viewrow, &vp};
    for (int i = 0; i < 256; i++)
        r.palette[i] = i == letterpen ? lettercolour : penrgb(i);
    return writepngrows(path, r);
}
