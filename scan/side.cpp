// One side of a scan, in its parts: the seed (found by the search's own
// code, or set by hand and measured as the search measures), its seed box
// file, the region grown from it and its pictures.  Each part either
// fills its share of the side's result or fails the side at its step.
#include "step.h"

#include <cerrno>

// Head CT is read in a brain window: centre 40, width 80 HU.
static const double brain[2] = {40, 80};

namespace {
// A side's seed as found or set, the search centre it was found from.
struct sidefound {
    seedres sr = {{0, 0, 0}, 0};
    triple centre = {0, 0, 0};
    bool fixed = false;
};
}  // namespace

// The side failed at `step` with that step's own line.
static bool failside(sideres *r, const std::string &step, const std::string &line)
{
    r->status = side_failed;
    r->step = step;
    r->line = line;
    return false;
}

// The voxel's size as the import knew it and the record gives it ("" when
// not known), and in v those sizes read back from that text, so that
// seedpng -v with the record's numbers draws the step's picture.
static std::string voxelof(const niiview &img, double v[3])
{
    double d[3];
    if (!importvoxel(img.h, img.m, d))
        return "";
    std::string text = say("%g %g %g", d[0], d[1], d[2]);
    sscanf(text.c_str(), "%lf %lf %lf", &v[0], &v[1], &v[2]);
    return text;
}

// What the import used and knew: the add (a pair is read as it is; -a
// auto decides once the image is read) and the voxel's size.
static void importused(const scanwork &w, sideres *r, double voxel[3])
{
    const scaninput &in = *w.in;
    r->add = in.pair ? "0" : in.img.data ? say("%d", (int)in.img.add) : w.o->autoadd ? "" : say("%d", (int)w.o->add);
    if (in.img.data)
        r->voxel = voxelof(in.img, voxel);
}

// The search's window moved to `at`, where it lies elsewhere.
static void movewindow(scanwork *w, const triple &at)
{
    volume &v = w->win->v;
    if (v.vox && (at.x != w->winat.x || at.y != w->winat.y || at.z != w->winat.z)) {
        setwindow(&v, at);
        fillwindow(w->in->img, &v);
        w->winat = at;
    }
}

// The seed of a pair read in place, as quorral finds it (the search's
// centre as well, where the search takes it itself).
static bool pairseed(scanwork *w, char side, sidefound *f, sideres *r)
{
    const scaninput &in = *w->in;
    scanstate *s = w->s;
    s->log += "$ quorral " + in.stem + (w->j->mask.empty() ? "" : " " + in.maskpair) + " " + side + "\n";
    if (!s->sized)
        return failside(r, "quorral", say(MSG_HEADER, "quorral", in.stem.c_str()));
    const hdrvals &hv = s->hv;
    if (hv.bpp != 2)
        return failside(r, "quorral", say(MSG_WIDTH, "quorral", in.stem.c_str(), hv.bpp));
    const char *roifile = w->j->mask.empty() || w->centred ? nullptr : in.maskpair.c_str();
    std::string line;
    if (seedfile("quorral", in.stem.c_str(), roifile, side, hv, w->centred ? &f->centre : nullptr, &f->sr,
                 &f->centre, &line) != 0)
        return failside(r, "quorral", line);
    return true;
}

// The seed set by hand, measured as the search measures: in the window,
// or in a pair read in place.
static bool setseed(scanwork *w, const int32_t at[3], sidefound *f, sideres *r)
{
    f->fixed = true;
    f->sr.seed = {at[0], at[1], at[2]};
    if (w->win->v.vox) {
        f->sr.meas = meas(w->win->v, at[0], at[1], at[2]);
        return true;
    }
    std::string line;
    if (measfile(w->in->stem.c_str(), w->s->hv, f->sr.seed, &f->sr.meas, &line) != 0)
        return failside(r, "quorral", line);
    return true;
}

// The side's seed: set by hand, or found in the window or in a pair.
static bool seedof(scanwork *w, const sideask &a, sidefound *f, sideres *r)
{
    const int32_t *fixat = w->o->fixat[a.side == 'r'];
    bool fixing = w->o->fixed[a.side == 'r'];
    f->centre = w->centre;
    movewindow(w, fixing ? triple{fixat[0], fixat[1], fixat[2]} : w->centre);
    if (fixing)
        return setseed(w, fixat, f, r);
    if (w->win->v.vox) {
        f->sr = findseed(w->win->v, w->centre, a.side);
        return true;
    }
    return pairseed(w, a.side, f, r);
}

// The seed in the log and the record, and its seed box file.
static bool placeseed(const scanwork &w, const sideask &a, const sidefound &f, const std::string &base,
                      sideres *r)
{
    sideseed &d = r->seed;
    const triple &at = f.sr.seed;
    if (f.fixed)
        d.corrected = a.earlier;
    w.s->log += f.fixed ? say("seed set at x=%d  y=%d  z=%d  meas=%lf (found: %s)\n", at.x, at.y, at.z,
                              f.sr.meas, d.corrected.c_str())
                        : seedline("quorral", f.sr) + "\n";
    d.x = std::to_string(at.x);
    d.y = std::to_string(at.y);
    d.z = std::to_string(at.z);
    d.meas = say("%lf", f.sr.meas);
    d.cx = std::to_string(f.centre.x);
    d.cy = std::to_string(f.centre.y);
    d.cz = std::to_string(f.centre.z);
    seedbox b = boxof(at);
    if (writevroi(base.c_str(), b.x0, b.x1, b.y0, b.y1, b.z0, b.z1) != st_ok)
        return failside(r, "quorral", say(MSG_VROI, "quorral", base.c_str()));
    return true;
}

// The region grown from the seed's box, and its mask file.
static bool growfromseed(const scanwork &w, const sideask &a, const sidefound &f, const double voxel[3],
                         const std::string &base, regionfield *field, sideres *r)
{
    growfrom g = {a.side, f.sr.seed, f.centre, {voxel[0], voxel[1], voxel[2]}};
    std::string line;
    if (!growside(w, g, field, &r->region, &line))
        return failside(r, "seedgrow", line);
    errno = 0;
    std::string mask = writeregion(*w.in, w.s->hv, *field, base);
    if (mask.empty())
        return failside(r, "seedgrow", "seedgrow: can't write region mask " + base + "-region" + because(errno));
    r->region.mask = "scans/" + w.j->scan + "/" + mask.substr(mask.rfind('/') + 1);
    const sideregion &made = r->region;
    w.s->log += "region " + made.size + (made.flags.empty() ? "" : " (" + made.flags + ")") + "\n";
    return true;
}

// The region's planes for its outline (ctx: the regionfield).
static void fieldplanes(planes *p, const void *ctx)
{
    regionplanes(*(const regionfield *)ctx, p);
}

// The side's pictures: the seed box over the image (as seedpng reads the
// seed box file), its seed-centred view, the region's outline, and for
// CT the whole range besides the brain window.
static bool drawside(const scanwork &w, const sideask &a, const sidefound &f, const double voxel[3],
                     const std::string &base, const regionfield &field, sideres *r)
{
    seedbox b = boxof(f.sr.seed);
    const double box[6] = {b.x0, b.x1, b.y0, b.y1, b.z0, b.z1};
    std::string png = base + ".png", view = base + "-view.png", full = base + "-full.png";
    std::string outline = base + "-outline.png";
    const niiview &img = w.in->img;
    pictureat pa;
    // The view's directions only where the import knew them.
    drawjob job = {png.c_str(), view.c_str(), nullptr, img.data && img.m.oriented, drawopts(), &pa};
    memcpy(job.opts.voxel, voxel, sizeof job.opts.voxel);
    job.outline = outline.c_str();
    job.region = fieldplanes;
    job.regionctx = &field;
    // CT in Hounsfield units made non-negative (decided once, with the
    // scan's add): a brain window, and the whole range in a picture of
    // its own.
    if (img.data && img.hu) {
        job.opts.centre = brain[0] + img.add;
        job.opts.width = brain[1];
        job.full = full.c_str();
    }
    std::string line;
    int ex = img.data ? drawfilled("seedpng", img.hv, box, job, fillplanes, &img, &line)
                      : drawfile("seedpng", w.in->stem.c_str(), w.s->hv, box, job, &line);
    if (ex != 0)
        return failside(r, "seedpng", line);
    sidepictures &p = r->pics;
    std::string at = "scans/" + w.j->scan + "/" + a.side;
    p.picture = at + ".png";
    p.view = at + "-view.png";
    p.geometry = say("%d %d %d %d %d %d %d %d %d %d %d", pa.x[0], pa.x[1], pa.x[2], pa.width, pa.height,
                     pa.ax[0].n, pa.ax[0].d, pa.ax[1].n, pa.ax[1].d, pa.ax[2].n, pa.ax[2].d);
    if (job.full) {
        p.window = say("%g %g", job.opts.centre, job.opts.width);
        p.full = at + "-full.png";
    }
    p.outline = at + "-outline.png";
    return true;
}

// What a failed side keeps: no seed, region or picture; the search's
// centre only when the pictures failed.
static void dropresults(sideres *r)
{
    sideseed kept;
    if (r->step == "seedpng") {
        kept.cx = r->seed.cx;
        kept.cy = r->seed.cy;
        kept.cz = r->seed.cz;
    }
    r->seed = kept;
    r->region = sideregion();
    r->pics = sidepictures();
}

sideres doside(scanwork *w, const sideask &a)
{
    sideres r;
    double voxel[3] = {0, 0, 0};
    importused(*w, &r, voxel);
    // A failure of the scan's is every side's, told in the log once.
    const scanstate &s = *w->s;
    if (s.failed) {
        failside(&r, s.failstep, s.failline);
        return r;
    }
    std::string base = w->o->out + "/scans/" + w->j->scan + "/" + a.side;
    sidefound f;
    regionfield field;
    if (seedof(w, a, &f, &r) && placeseed(*w, a, f, base, &r) && growfromseed(*w, a, f, voxel, base, &field, &r))
        drawside(*w, a, f, voxel, base, field, &r);
    if (r.status == side_failed) {
        dropresults(&r);
        w->s->log += r.step + " failed: " + r.line + "\n";
    }
    return r;
}
