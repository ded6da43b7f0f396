#include "seedpic.h"

#include <cmath>
#include <cstring>

boxvox boxvoxels(const double b[6])
{
    // Voxel centres lie at x + 0.5, y + 0.5 and z - 0.5: the box names the
    // voxels whose centres lie within its bounds.
    boxvox v;
    v.xa = (int32_t)ceil(b[0] - 0.5);
    v.xb = (int32_t)floor(b[1] - 0.5);
    v.ya = (int32_t)ceil(b[2] - 0.5);
    v.yb = (int32_t)floor(b[3] - 0.5);
    v.za = (int32_t)ceil(b[4] + 0.5);
    v.zb = (int32_t)floor(b[5] + 0.5);
    v.seed = {(v.xa + v.xb) / 2, (v.ya + v.yb) / 2, (v.za + v.zb) / 2};
    return v;
}

static void count(uint64_t *hist, const int16_t *v, int64_t n)
{
    for (int64_t i = 0; i < n; i++)
        hist[v[i] + 32768]++;
}

greywin greylevels(const planes &p)
{
    heaparray<uint64_t> hist = newarray<uint64_t>(65536);
    if (!hist)
        return {-160, 240};
    memset(hist.get(), 0, 65536 * sizeof(uint64_t));
    count(hist.get(), p.axial.get(), (int64_t)p.rows * p.columns);
    count(hist.get(), p.coronal.get(), (int64_t)p.slices * p.columns);
    count(hist.get(), p.sagittal.get(), (int64_t)p.slices * p.rows);
    uint64_t n = 0;
    for (int32_t i = 0; i < 65536; i++)
        n += hist[i];
    // The values at ranks of 1% and 99% of the voxels.
    greywin w = {0, 0};
    uint64_t at1 = n / 100, at99 = n - 1 - n / 100, seen = 0;
    bool lo = false;
    for (int32_t i = 0; i < 65536; i++) {
        if (!hist[i])
            continue;
        seen += hist[i];
        if (!lo && seen > at1) {
            w.lo = i - 32768;
            lo = true;
        }
        if (seen > at99) {
            w.hi = i - 32768;
            break;
        }
    }
    // Air in Hounsfield units: a CT, shown in a soft-tissue window.
    if (w.lo <= -500)
        w = {-160, 240};
    return w;
}

uint8_t grey(const greywin &w, int32_t v)
{
    // One value throughout: mid grey, anything else black or white.
    if (w.hi <= w.lo)
        return v < w.lo ? 0 : v > w.lo ? 255 : 128;
    if (v <= w.lo)
        return 0;
    if (v >= w.hi)
        return 255;
    return (uint8_t)lround((v - w.lo) * 255.0 / (w.hi - w.lo));
}

uint8_t greypen(uint8_t g)
{
    return g == boxpen ? 0 : g == seedpen ? 255 : g;
}

uint32_t penrgb(int pen)
{
    uint32_t g = greypen((uint8_t)pen);
    return pen == boxpen ? boxcolour : pen == seedpen ? seedcolour : g << 16 | g << 8 | g;
}

void setgreys(picture *pic, const greywin &w)
{
    pic->win = w;
    // A table of the greys: a picture of millions of pixels looks each up.
    pic->greys = newarray<uint8_t>(65536);
    for (int32_t v = 0; pic->greys && v < 65536; v++)
        pic->greys[v] = greypen(grey(w, v - 32768));
}

int64_t pixels(const axisscale &a, int32_t n)
{
    return ((int64_t)n * a.d + a.n - 1) / a.n;
}

// A fraction n / d for t: the first convergent of t's continued fraction
// within a ten-thousandth of t (a panel of 4096 pixels then ends within
// half a pixel of where it would), so the numbers stay short; where the
// limits of n and d stop it first, the last convergent within them or
// the semiconvergent after it, whichever is nearer.
static axisscale fraction(double t, int64_t limn, int64_t limd)
{
    int64_t h0 = 0, h1 = 1, k0 = 1, k1 = 0;
    double x = t;
    for (int i = 0; i < 64; i++) {
        double a = floor(x);
        double m = a;
        if (h1)
            m = fmin(m, floor((double)(limn - h0) / (double)h1));
        if (k1)
            m = fmin(m, floor((double)(limd - k0) / (double)k1));
        if (m < a) {
            int64_t hs = (int64_t)m * h1 + h0, ks = (int64_t)m * k1 + k0;
            if (m >= 1 && (k1 == 0 || fabs(t - (double)hs / ks) < fabs(t - (double)h1 / k1))) {
                h1 = hs;
                k1 = ks;
            }
            break;
        }
        int64_t h2 = (int64_t)a * h1 + h0, k2 = (int64_t)a * k1 + k0;
        h0 = h1;
        h1 = h2;
        k0 = k1;
        k1 = k2;
        if (x == a || (h1 > 0 && fabs(t - (double)h1 / k1) <= t * 1e-4))
            break;
        x = 1 / (x - a);
    }
    // Never a voxel without pixels or an axis without voxels.
    if (k1 == 0)
        return {(int32_t)limn, 1};
    if (h1 == 0)
        return {1, (int32_t)limd};
    return {(int32_t)h1, (int32_t)k1};
}

// Each axis's scale at the finest axis's zoom and skip; q[a] is the
// voxel's length along axis a in lengths along the finest.
static void scales(picture *pic, const double q[3])
{
    for (int a = 0; a < 3; a++)
        pic->ax[a] = q[a] == 1 ? axisscale{pic->skip, pic->zoom}
                               : fraction(pic->skip / (pic->zoom * q[a]), 1 << 30, 10000);
}

// The picture's width and height at its scales.
static void sizes(const picture &pic, int64_t *w, int64_t *h)
{
    const planes &p = *pic.p;
    int64_t hy = pixels(pic.ax[1], p.rows), hz = pixels(pic.ax[2], p.slices);
    *w = 2 * pixels(pic.ax[0], p.columns) + hy + 2 * pic.gap;
    *h = hy > hz ? hy : hz;
}

static bool fits(const picture &pic)
{
    int64_t w, h;
    sizes(pic, &w, &h);
    return w <= maxside && h <= maxside;
}

// The voxels that the pixel columns of an axis show, run by run.
static void makeruns(const axisscale &a, int32_t n, std::vector<pixelrun> *runs)
{
    int32_t w = (int32_t)pixels(a, n);
    runs->clear();
    runs->reserve((size_t)(n < w ? n : w) + 1);
    for (int32_t q = 0; q < w; q++) {
        int32_t v = (int32_t)((int64_t)q * a.n / a.d);
        if (runs->empty() || runs->back().v != v)
            runs->push_back({v, q});
    }
    runs->push_back({n, w});
}

picture layout(const planes &p, const boxvox &box, const drawopts &o)
{
    picture pic;
    pic.p = &p;
    pic.box = box;
    setgreys(&pic, o.width > 0 ? greywin{o.centre - o.width / 2, o.centre + o.width / 2} : greylevels(p));
    // Lengths in those of the finest voxel's side, held to maxstretch.
    double q[3] = {1, 1, 1};
    if (o.voxel[0] > 0 && o.voxel[1] > 0 && o.voxel[2] > 0) {
        double fine = fmin(o.voxel[0], fmin(o.voxel[1], o.voxel[2]));
        for (int a = 0; a < 3; a++) {
            q[a] = fmin(o.voxel[a] / fine, maxstretch);
            pic.voxel[a] = o.voxel[a];
        }
    }
    const double ex = p.columns * q[0], ey = p.rows * q[1], ez = p.slices * q[2];
    pic.zoom = (int32_t)ceil(minpanel / fmin(ey, ez));
    pic.skip = 1;
    scales(&pic, q);
    while (pic.zoom > 1 && !fits(pic)) {
        pic.zoom--;
        scales(&pic, q);
    }
    if (!fits(pic)) {
        // From a skip no larger than the sizes need, up until it fits.
        double need = fmax((2 * ex + ey) / (maxside - 2 * pic.gap), fmax(ey, ez) / maxside);
        pic.skip = need * 0.99 > 1 ? (int32_t)(need * 0.99) : 1;
        scales(&pic, q);
        while (!fits(pic)) {
            pic.skip++;
            scales(&pic, q);
        }
    }
    int64_t w, h;
    sizes(pic, &w, &h);
    pic.width = (int32_t)w;
    pic.height = (int32_t)h;
    makeruns(pic.ax[0], p.columns, &pic.runs[0]);
    makeruns(pic.ax[1], p.rows, &pic.runs[1]);
    return pic;
}

static panel makepanel(const int16_t *vox, int32_t across, int32_t down, int ah, int av, bool flip, bool cut,
                       int32_t ha, int32_t hb, int32_t va, int32_t vb, int32_t sh, int32_t sv)
{
    if (flip) {
        int32_t t = va;
        va = down - 1 - vb;
        vb = down - 1 - t;
        sv = down - 1 - sv;
    }
    panel pn = {vox, across, down, ah, av, flip, false, clip(ha, 0, across - 1), clip(hb, 0, across - 1),
                clip(va, 0, down - 1), clip(vb, 0, down - 1), sh, sv};
    pn.drawn = cut && ha <= pn.hb && hb >= pn.ha && va <= pn.vb && vb >= pn.va;
    return pn;
}

static bool within(int32_t x, int32_t a, int32_t b)
{
    return x >= a && x <= b;
}

// Paints the pixels whose squares overlap voxels h0 .. h1 across of a
// panel whose first pixel is `out`.
static void paint(const axisscale &a, uint8_t *out, int32_t h0, int32_t h1, uint8_t pen)
{
    int64_t first = (int64_t)h0 * a.d / a.n, end = ((int64_t)(h1 + 1) * a.d + a.n - 1) / a.n;
    memset(out + first, pen, (size_t)(end - first));
}

// Row py of a panel's pixels: each pixel the grey of the voxel that the
// rule gives its top left corner, then the outline and the seed on every
// pixel whose square overlaps them.
static void panelrow(const picture &pic, const panel &pn, int32_t py, uint8_t *out)
{
    const axisscale &h = pic.ax[pn.ah], &v = pic.ax[pn.av];
    // The voxel row that the pixel row shows, and the last it overlaps.
    int32_t v0 = (int32_t)((int64_t)py * v.n / v.d);
    if (v0 >= pn.down)
        return;
    int32_t v1 = (int32_t)(((int64_t)(py + 1) * v.n + v.d - 1) / v.d) - 1;
    if (v1 > pn.down - 1)
        v1 = pn.down - 1;
    const int16_t *vox = pn.vox + (int64_t)(pn.flip ? pn.down - 1 - v0 : v0) * pn.across;
    const pixelrun *r = pic.runs[pn.ah].data(), *end = r + pic.runs[pn.ah].size() - 1;
    for (; r < end; r++) {
        int16_t val = vox[r->v];
        uint8_t pen = pic.greys ? pic.greys[val + 32768] : greypen(grey(pic.win, val));
        memset(out + r->first, pen, (size_t)(r[1].first - r->first));
    }
    if (pn.drawn && v1 >= pn.va && v0 <= pn.vb) {
        if (within(pn.va, v0, v1) || within(pn.vb, v0, v1)) {
            paint(h, out, pn.ha, pn.hb, boxpen);
        } else {
            paint(h, out, pn.ha, pn.ha, boxpen);
            paint(h, out, pn.hb, pn.hb, boxpen);
        }
    }
    if (within(pn.sv, v0, v1) && within(pn.sh, 0, pn.across - 1))
        paint(h, out, pn.sh, pn.sh, seedpen);
}

void panelsof(const picture &pic, panel out[3])
{
    const planes &p = *pic.p;
    const boxvox &b = pic.box;
    const triple &s = p.at;  // the seed, held inside the image
    // Slice z is row z - 1 of the slice planes, drawn head up.
    out[0] = makepanel(p.axial.get(), p.columns, p.rows, 0, 1, false, p.at.z >= b.za && p.at.z <= b.zb, b.xa,
                       b.xb, b.ya, b.yb, s.x, s.y);
    out[1] = makepanel(p.coronal.get(), p.columns, p.slices, 0, 2, true, p.at.y >= b.ya && p.at.y <= b.yb,
                       b.xa, b.xb, b.za - 1, b.zb - 1, s.x, s.z - 1);
    out[2] = makepanel(p.sagittal.get(), p.rows, p.slices, 1, 2, true, p.at.x >= b.xa && p.at.x <= b.xb, b.ya,
                       b.yb, b.za - 1, b.zb - 1, s.y, s.z - 1);
}

static void startsof(const picture &pic, const panel panels[3], int32_t x[3])
{
    x[0] = 0;
    for (int k = 1; k < 3; k++)
        x[k] = x[k - 1] + (int32_t)pixels(pic.ax[panels[k - 1].ah], panels[k - 1].across) + pic.gap;
}

void panelstarts(const picture &pic, int32_t x[3])
{
    panel panels[3];
    panelsof(pic, panels);
    startsof(pic, panels, x);
}

void picturerow(const picture &pic, int32_t py, uint8_t *row)
{
    panel panels[3];
    panelsof(pic, panels);
    int32_t x[3];
    startsof(pic, panels, x);
    memset(row, 0, (size_t)pic.width);
    for (int k = 0; k < 3; k++)
        panelrow(pic, panels[k], py, row + x[k]);
}
