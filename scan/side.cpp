// One side of a scan: the seed (found by the search's own code, or set by
// hand and measured as the search measures), its seed box file and its
// picture.
#include "step.h"

// The seed of a pair read in place, as quorral finds it; false with the
// failure in r.
static bool pairseed(const scanjob &j, char side, scanstate *s, const scaninput &in, bool centred,
                     triple *centre, seedres *sr, sideres *r)
{
    s->log += "$ quorral " + in.stem + (j.mask.empty() ? "" : " " + in.maskpair) + " " + side + "\n";
    hdrvals hv;
    if (getheader(in.stem.c_str(), &hv) != st_ok) {
        r->step = "quorral";
        r->line = say(MSG_HEADER, "quorral", in.stem.c_str());
        return false;
    }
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

sideres doside(const scanopts &o, const scanjob &j, char side, scanstate *s, scaninput *in,
               const triple &centre0, bool centred, window *win, triple *winat)
{
    sideres r;
    triple centre = centre0;
    // The add the import used: a pair is read as it is; -a auto decides
    // once the image is read.
    r.add = in->pair ? "0" : in->img.data ? say("%d", (int)in->img.add) : o.autoadd ? "" : say("%d", (int)o.add);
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
        r.corrected = foundseed(base + ".res");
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
    if (found && r.step.empty()) {
        // The box as the seed box file holds it, as seedpng reads it.
        const double box[6] = {b.x0, b.x1, b.y0, b.y1, b.z0, b.z1};
        std::string png = base + ".png", view = base + "-view.png";
        const niiview &img = in->img;
        // The view's directions only where the import knew them.
        bool oriented = img.data && img.m.oriented;
        pictureat pa;
        int ex = img.data ? drawfilled("seedpng", img.hv, box, png.c_str(), view.c_str(), oriented, fillplanes,
                                       &img, &pa, &r.line)
                          : drawfile("seedpng", in->stem.c_str(), s->hv, box, png.c_str(), view.c_str(), false,
                                     &pa, &r.line);
        if (ex == 0) {
            r.picture = "scans/" + j.scan + "/" + side + ".png";
            r.view = "scans/" + j.scan + "/" + side + "-view.png";
            r.geometry = say("%d %d %d %d %d %d %d", pa.zoom, pa.skip, pa.x[0], pa.x[1], pa.x[2], pa.width,
                             pa.height);
        } else {
            r.step = "seedpng";
        }
    }
    if (!r.step.empty()) {
        r.x = r.y = r.z = r.meas = r.corrected = "";
        if (r.step != "seedpng")
            r.cx = r.cy = r.cz = "";
        if (r.step != s->failstep)
            s->log += r.step + " failed: " + r.line + "\n";
    }
    return r;
}
