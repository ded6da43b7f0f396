// One side of a scan: the seed (found by the search's own code, or set by
// hand and measured as the search measures), its seed box file and its
// picture.
#include "step.h"

// Head CT is read in a brain window: centre 40, width 80 HU.
static const double brain[2] = {40, 80};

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

// The seed of a pair read in place, as quorral finds it; false with the
// failure in r.
static bool pairseed(const scanjob &j, char side, scanstate *s, const scaninput &in, bool centred,
                     triple *centre, seedres *sr, sideres *r)
{
    s->log += "$ quorral " + in.stem + (j.mask.empty() ? "" : " " + in.maskpair) + " " + side + "\n";
    if (!s->sized) {
        r->step = "quorral";
        r->line = say(MSG_HEADER, "quorral", in.stem.c_str());
        return false;
    }
    const hdrvals &hv = s->hv;
    if (hv.bpp != 2) {
        r->step = "quorral";
        r->line = say(MSG_WIDTH, "quorral", in.stem.c_str(), hv.bpp);
        return false;
    }
    const char *roifile = j.mask.empty() || centred ? nullptr : in.maskpair.c_str();
    if (seedfile("quorral", in.stem.c_str(), roifile, side, hv, centred ? centre : nullptr, sr, centre,
                 &r->line) == 0)
        return true;
    r->step = "quorral";
    return false;
}

// The region's planes for its outline (ctx: the regionfield).
static void fieldplanes(planes *p, const void *ctx)
{
    regionplanes(*(const regionfield *)ctx, p);
}

sideres doside(const scanopts &o, const scanjob &j, char side, scanstate *s, scaninput *in,
               const triple &centre0, bool centred, window *win, triple *winat, const std::string &earlier)
{
    sideres r;
    triple centre = centre0;
    // The add the import used: a pair is read as it is; -a auto decides
    // once the image is read.
    r.add = in->pair ? "0" : in->img.data ? say("%d", (int)in->img.add) : o.autoadd ? "" : say("%d", (int)o.add);
    double voxel[3] = {0, 0, 0};
    if (in->img.data)
        r.voxel = voxelof(in->img, voxel);
    r.step = s->failstep;
    r.line = s->failline;
    std::string base = o.out + "/scans/" + j.scan + "/" + side;
    bool fixing = o.fixed[side == 'r'];
    const int32_t *fixat = o.fixat[side == 'r'];
    triple at = fixing ? triple{fixat[0], fixat[1], fixat[2]} : centre;
    volume &w = win->v;
    if (w.vox && (at.x != winat->x || at.y != winat->y || at.z != winat->z)) {
        setwindow(&w, at);
        fillwindow(in->img, &w);
        *winat = at;
    }
    seedres sr;
    seedbox b = {0, 0, 0, 0, 0, 0};
    bool found = false;
    if (r.step.empty() && fixing) {
        // The seed set by hand, measured as the search measures.
        sr.seed = {fixat[0], fixat[1], fixat[2]};
        r.corrected = earlier;
        if (w.vox) {
            sr.meas = meas(w, sr.seed.x, sr.seed.y, sr.seed.z);
            found = true;
        } else if (in->pair) {
            found = measfile(in->stem.c_str(), s->hv, sr.seed, &sr.meas, &r.line) == 0;
            if (!found)
                r.step = "quorral";
        }
    } else if (r.step.empty() && w.vox) {
        sr = findseed(w, centre, side);
        found = true;
    } else if (r.step.empty() && in->pair) {
        found = pairseed(j, side, s, *in, centred, &centre, &sr, &r);
    }
    if (found) {
        b = boxof(sr.seed);
        s->log += fixing ? say("seed set at x=%d  y=%d  z=%d  meas=%lf (found: %s)\n", sr.seed.x, sr.seed.y,
                              sr.seed.z, sr.meas, r.corrected.c_str())
                        : seedline("quorral", sr) + "\n";
        r.x = std::to_string(sr.seed.x);
        r.y = std::to_string(sr.seed.y);
        r.z = std::to_string(sr.seed.z);
        r.meas = say("%lf", sr.meas);
        r.cx = std::to_string(centre.x);
        r.cy = std::to_string(centre.y);
        r.cz = std::to_string(centre.z);
        if (writevroi(base.c_str(), b.x0, b.x1, b.y0, b.y1, b.z0, b.z1) != st_ok) {
            r.step = "quorral";
            r.line = say(MSG_VROI, "quorral", base.c_str());
        }
    }
    // The region that grows from the seed's box, and its mask file.
    regionfield field;
    bool grown = false;
    if (found && r.step.empty()) {
        grown = growside(j, *s, *in, side, sr.seed, centre, voxel, &field, &r);
        std::string mask = grown ? writeregion(*in, s->hv, field, base) : "";
        if (grown && mask.empty())
            r.line = "seedgrow: can't write region mask " + base + "-region";
        if (mask.empty()) {
            r.step = "seedgrow";
        } else {
            r.mask = "scans/" + j.scan + "/" + mask.substr(mask.rfind('/') + 1);
            s->log += "region " + r.region + (r.regionflags.empty() ? "" : " (" + r.regionflags + ")") + "\n";
        }
    }
    if (found && r.step.empty()) {
        // The box as the seed box file holds it, as seedpng reads it.
        const double box[6] = {b.x0, b.x1, b.y0, b.y1, b.z0, b.z1};
        std::string png = base + ".png", view = base + "-view.png", full = base + "-full.png";
        const niiview &img = in->img;
        pictureat pa;
        // The view's directions only where the import knew them.
        drawjob job = {png.c_str(), view.c_str(), nullptr, img.data && img.m.oriented, drawopts(), &pa};
        memcpy(job.opts.voxel, voxel, sizeof voxel);
        std::string outline = base + "-outline.png";
        job.outline = outline.c_str();
        job.region = fieldplanes;
        job.regionctx = &field;
        // CT in Hounsfield units made non-negative (decided once, with
        // the scan's add): a brain window, and the whole range in a
        // picture of its own.
        if (img.data && img.hu) {
            job.opts.centre = brain[0] + img.add;
            job.opts.width = brain[1];
            job.full = full.c_str();
        }
        int ex = img.data ? drawfilled("seedpng", img.hv, box, job, fillplanes, &img, &r.line)
                          : drawfile("seedpng", in->stem.c_str(), s->hv, box, job, &r.line);
        if (ex == 0) {
            std::string at = "scans/" + j.scan + "/" + side;
            r.picture = at + ".png";
            r.view = at + "-view.png";
            r.geometry = say("%d %d %d %d %d %d %d %d %d %d %d", pa.x[0], pa.x[1], pa.x[2], pa.width, pa.height,
                             pa.ax[0].n, pa.ax[0].d, pa.ax[1].n, pa.ax[1].d, pa.ax[2].n, pa.ax[2].d);
            if (job.full) {
                r.window = say("%g %g", job.opts.centre, job.opts.width);
                r.full = at + "-full.png";
            }
            r.outline = at + "-outline.png";
        } else {
            r.step = "seedpng";
        }
    }
    if (!r.step.empty()) {
        r.x = r.y = r.z = r.meas = r.corrected = "";
        r.region = r.regionflags = r.mask = r.outline = "";
        if (r.step != "seedpng")
            r.cx = r.cy = r.cz = "";
        if (r.step != s->failstep)
            s->log += r.step + " failed: " + r.line + "\n";
    }
    return r;
}
