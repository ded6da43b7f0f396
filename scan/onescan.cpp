// One scan, from its files to its results: the import (nii2im's code),
// the search on each side (quorral's), the picture (seedpng's), each
// file through the one writer.  A failing step is a result like any
// other: the side's record names the step and the tool's own line.
#include "scan.h"
#include "driver.h"
#include "niiread.h"
#include "seedpic.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A NIfTI image read into memory as stored, and how it is imported:
// the parts the search and the pictures need are imported when they are
// needed, so the imported image is never held whole.
struct niiview {
    niihdr h;
    void *data;  // the first volume as stored, malloc'd
    axismap m;
    bool mask;
    double add;
    hdrvals hv;  // the imported image's header values
};

// What a scan's steps found, for its records and its log.
struct scanstate {
    std::string failstep, failline;  // the first failure, for every side
    bool sized;                      // the image's sizes are known
    hdrvals hv;
    std::vector<std::string> warnings;
    std::string log;
};

bool endswith(const std::string &s, const char *suf)
{
    size_t n = strlen(suf);
    return s.size() >= n && s.compare(s.size() - n, n, suf) == 0;
}

void fail(scanstate *s, const std::string &step, const std::string &line)
{
    if (s->failstep.empty()) {
        s->failstep = step;
        s->failline = line;
    }
    s->log += step + " failed: " + line + "\n";
}

// A regular file, or the line that says what it is not.
bool regularfile(const std::string &path, std::string *why)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        *why = path + ": no such file";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = path + ": not a regular file";
        return false;
    }
    return true;
}

// A NIfTI file read as `nii2im [-m] [-a N] file` reads it, into memory;
// `name` is how its lines name it.  False with the failure recorded.
bool readnii(const scanopts &o, const std::string &file, const std::string &name, bool mask,
             scanstate *s, niiview *v)
{
    // A mask is imported without -a, as the cohort always did: 0 stays 0.
    v->add = mask ? 0 : o.add;
    v->mask = mask;
    v->data = nullptr;
    s->log += std::string("$ nii2im ") + (mask ? "-m " : "") +
              (o.hasadd && !mask ? say("-a %d ", (int)o.add) : "") + name + "\n";
    std::string hdr = headername(file.c_str());
    niifile f = {nullptr, -1, -1};
    int st = readheader(hdr, &v->h, &f);
    if (st == nii_ok)
        st = readvolume(hdr, v->h, &f, &v->data);
    closenii(&f);
    if (st != nii_ok) {
        fail(s, "nii2im", niiline(st, v->h, "nii2im", name.c_str()));
        return false;
    }
    std::string what = mask ? "mask: " : "";
    if (v->h.series) {
        int64_t n = 1;
        for (int a = 4; a <= v->h.dim[0]; a++)
            n *= v->h.dim[a] > 1 ? v->h.dim[a] : 1;
        s->warnings.push_back(what + "first volume of " + std::to_string(n));
        s->log += "nii2im: warning: " + name + " holds more than one volume; the first is written\n";
    }
    v->m = orientation(v->h);
    if (!v->m.oriented) {
        s->warnings.push_back(what + "no usable orientation");
        s->log += "nii2im: warning: " + name + " has no usable orientation; written in stored order\n";
    }
    v->hv = importsizes(v->h, v->m, mask);
    return true;
}

// Each slice of the imported image in turn, through `use(z from 1,
// slice)`; the count of voxels clamped on the way, or -1 when no slice
// buffer could be had.
template <typename F> int64_t eachslice(const niiview &v, F use)
{
    int64_t pps = (int64_t)v.hv.columns * v.hv.rows, clamped = 0;
    void *buf = malloc((size_t)(pps * v.hv.bpp));
    if (!buf)
        return -1;
    for (int32_t z = 0; z < v.hv.slices; z++) {
        importslice(v.h, v.data, v.m, v.mask, v.add, z, buf, &clamped);
        use(z + 1, buf);
    }
    free(buf);
    return clamped;
}

// The voxels clamped in the whole import of an image, as nii2im counts
// them, among the warnings.
void countclamps(const niiview &v, const std::string &name, scanstate *s)
{
    int64_t clamped = importclamps(v.h, v.data, v.add);
    if (clamped) {
        s->warnings.push_back(std::to_string(clamped) + " voxels clamped");
        s->log += say("nii2im: warning: %lld voxels of %s did not fit 16 bits and were clamped\n",
                      (long long)clamped, name.c_str());
    }
}

// The centroid of an imported mask, as quorral takes it; false when the
// mask has no voxel that is not 0, or no slice buffer could be had.
bool maskcentroid(const niiview &v, triple *centre)
{
    masksums m = {0, 0, 0, 0};
    int32_t columns = v.hv.columns, rows = v.hv.rows;
    int64_t st = eachslice(v, [&](int32_t z, const void *slice) {
        addmask(&m, (const uint8_t *)slice, columns, 0, rows, z);
    });
    if (st < 0 || m.n < 1)
        return false;
    *centre = centroid(m);
    return true;
}

// The search's window around the centre, imported.
void fillwindow(const niiview &v, volume *w)
{
    int64_t plane = (int64_t)w->ny * w->columns;
    for (int32_t i = 0; i < w->nz; i++)
        importrows(v.h, v.data, v.m, v.add, w->zlo + i - 1, 0, w->columns, w->ylo, w->ny,
                   w->vox + i * plane);
}

// A picture's planes, imported: the slice, a row of every slice and a
// column of every slice.
void fillplanes(planes *p, const void *ctx)
{
    const niiview &v = *(const niiview *)ctx;
    importrows(v.h, v.data, v.m, v.add, p->at.z - 1, 0, p->columns, 0, p->rows, p->axial);
    for (int32_t z = 0; z < p->slices; z++) {
        importrows(v.h, v.data, v.m, v.add, z, 0, p->columns, p->at.y, 1, p->coronal + (int64_t)z * p->columns);
        importrows(v.h, v.data, v.m, v.add, z, p->at.x, 1, 0, p->rows, p->sagittal + (int64_t)z * p->rows);
    }
}

// The imported image written as a pair, slice by slice, as nii2im does.
bool keeppair(const niiview &v, const std::string &name)
{
    pairout po;
    if (openpair(name.c_str(), &v.hv, &po) != st_ok)
        return false;
    int64_t bytes = (int64_t)v.hv.columns * v.hv.rows * v.hv.bpp;
    bool ok = true;
    if (eachslice(v, [&](int32_t, const void *slice) {
            ok = ok && putvoxels(&po, slice, bytes) == st_ok;
        }) < 0 || !ok) {
        droppair(&po);
        return false;
    }
    return placeimage(&po) == st_ok;
}

std::string clean(std::string l)
{
    for (char &c : l)
        if (c == '\t' || c == '\r' || c == '\n')
            c = ' ';
    return l;
}

// Makes OUT/scans/SCAN and the folders above it.
bool makefolders(const std::string &path)
{
    for (size_t at = 1; at <= path.size(); at++) {
        if (at < path.size() && path[at] != '/')
            continue;
        std::string p = path.substr(0, at);
        if (mkdir(p.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct sideres {
    std::string x, y, z, meas, step, line, picture, cx, cy, cz, view, geometry, corrected;
    std::string add, voxel, window, full;  // what the import used and knew
};

// What a corrected seed keeps of the seed that was found: the earlier
// record's own `corrected` when it was a correction already, else its
// seed and measure.
std::string foundseed(const std::string &res)
{
    std::string text;
    std::map<std::string, std::string> f;
    readtext(res, &text);
    for (size_t a = 0; a < text.size();) {
        size_t b = text.find('\n', a), t = text.find('\t', a);
        if (b == std::string::npos || t > b)
            break;
        f[text.substr(a, t - a)] = text.substr(t + 1, b - t - 1);
        a = b + 1;
    }
    if (!f["corrected"].empty() || f["status"] != "ok")
        return f["corrected"];
    return f["x"] + " " + f["y"] + " " + f["z"] + " " + f["meas"];
}

bool putrecord(const std::string &res, const scanjob &j, char side, const scanstate &s,
               const sideres &r)
{
    std::string warn;
    for (const std::string &w : s.warnings)
        warn += (warn.empty() ? "" : "; ") + w;
    std::string sz[3];
    if (s.sized) {
        sz[0] = std::to_string(s.hv.columns);
        sz[1] = std::to_string(s.hv.rows);
        sz[2] = std::to_string(s.hv.slices);
    }
    const std::pair<const char *, std::string> f[] = {
        {"stamp", j.stamp}, {"scan", j.scan}, {"side", std::string(1, side)},
        {"status", r.step.empty() ? "ok" : "failed"}, {"x", r.x}, {"y", r.y}, {"z", r.z},
        {"meas", r.meas}, {"step", r.step}, {"line", clean(r.line)}, {"picture", r.picture},
        {"columns", sz[0]}, {"rows", sz[1]}, {"slices", sz[2]}, {"cx", r.cx}, {"cy", r.cy},
        {"cz", r.cz}, {"warnings", clean(warn)}, {"view", r.view}, {"geometry", r.geometry},
        {"corrected", r.corrected}, {"add", r.add}, {"voxel", r.voxel}, {"window", r.window},
        {"full", r.full}};
    std::string text;
    for (const auto &kv : f)
        text += std::string(kv.first) + "\t" + kv.second + "\n";
    return writefile((res + "/" + side + ".res").c_str(), text.data(), (int64_t)text.size()) ==
           st_ok;
}

}  // namespace

int onescan(const scanopts &o, const scanjob &j, std::string *outside)
{
    scanstate s;
    s.sized = false;
    s.hv = hdrvals{0, 0, 0, 0, 0};
    std::string res = o.out + "/scans/" + j.scan;
    if (!makefolders(res))
        return 2;
    niiview img, mask;
    img.data = mask.data = nullptr;
    bool pair = j.kind == "pair";
    std::string stem = pair && endswith(j.scan, ".hd") ? j.scan.substr(0, j.scan.size() - 3) : j.scan;
    std::string why;

    // 1. The input, and DICOM to NIfTI.
    std::string nii = j.scan;
    if (j.kind == "dicom") {
        std::string line;
        struct stat st;
        if (stat(j.scan.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            fail(&s, "input", j.scan + ": not a folder");
        else if ((nii = fromdicom(j.scan, &line, &s.log)).empty() && !stopping)
            fail(&s, "dcm2niix", line);
    } else if (!regularfile(j.scan, &why)) {
        fail(&s, "input", why);
    } else if (pair && !regularfile(stem + ".im", &why)) {
        fail(&s, "input", stem + ".im: missing or not a regular file");
    } else if (!pair && j.kind != "nifti") {
        fail(&s, "input", j.scan + ": not a NIfTI file, image pair or DICOM folder");
    }
    if (stopping)
        return 2;

    // 2. The image: a NIfTI file read into memory (imported part by part
    // as it is used), or an image pair read in place.
    if (s.failstep.empty() && !pair && readnii(o, nii, j.scan, false, &s, &img)) {
        countclamps(img, j.scan, &s);
        s.hv = img.hv;
        s.sized = true;
    }
    if (pair && s.failstep.empty()) {
        hdrvals hv;
        if (getheader(stem.c_str(), &hv) == st_ok) {
            s.hv = hv;
            s.sized = true;
        }
    }
    if (stopping) {
        free(img.data);
        return 2;
    }
    // A seed set by hand must lie inside the image; else nothing changes.
    for (int k = 0; k < 2 && s.sized; k++) {
        const int32_t *f = o.fixat[k];
        if (o.fixed[k] && (f[0] < 0 || f[0] >= s.hv.columns || f[1] < 0 || f[1] >= s.hv.rows || f[2] < 1 ||
                           f[2] > s.hv.slices)) {
            *outside = say("%d %d %d lies outside %s (%d x %d x %d)", f[0], f[1], f[2], j.scan.c_str(),
                           s.hv.columns, s.hv.rows, s.hv.slices);
            free(img.data);
            return 1;
        }
    }

    // 3. The mask: a NIfTI file imported as nii2im -m does, or an image
    // pair that the search reads itself.
    bool niimask = endswith(j.mask, ".nii") || endswith(j.mask, ".nii.gz");
    std::string maskpair = endswith(j.mask, ".hd") ? j.mask.substr(0, j.mask.size() - 3) : j.mask;
    if (s.failstep.empty() && !j.mask.empty()) {
        if (niimask) {
            if (!regularfile(j.mask, &why))
                fail(&s, "input", j.mask + ": no mask (missing or not a regular file)");
            else
                readnii(o, j.mask, j.mask, true, &s, &mask);
        } else if (!regularfile(maskpair + ".hd", &why) || !regularfile(maskpair + ".im", &why)) {
            fail(&s, "input", maskpair + ": no mask pair (missing or not regular files)");
        }
    }

    // 4. The search centre, unless the search of a pair takes it itself.
    triple centre = {0, 0, 0};
    bool centred = false;
    if (s.failstep.empty() && s.sized && (img.data || mask.data || o.fix)) {
        centre = middle(s.hv);
        std::string line;
        if (mask.data) {
            if (mask.hv.slices != s.hv.slices || mask.hv.columns != s.hv.columns ||
                mask.hv.rows != s.hv.rows)
                line = say(MSG_ROISIZE, "quorral", pair ? stem.c_str() : j.scan.c_str(), j.mask.c_str());
            else if (!maskcentroid(mask, &centre))
                line = say(MSG_ROIEMPTY, "quorral", j.mask.c_str());
        } else if (!j.mask.empty()) {
            maskfile("quorral", pair ? stem.c_str() : j.scan.c_str(), maskpair.c_str(), s.hv, &centre, &line);
        }
        if (line.empty())
            centred = true;
        else
            fail(&s, "quorral", line);
    }

    // 5. The window that the search reads, imported once for both sides
    // (and again around a seed set by hand).
    volume win = {0, 0, 0, 0, 0, 0, 0, nullptr};
    triple winat = centre;
    if (s.failstep.empty() && img.data && centred) {
        if (!newvolume(&win, img.hv)) {
            fail(&s, "quorral", "Can't malloc volume");
        } else {
            setwindow(&win, centre);
            fillwindow(img, &win);
        }
    }

    // 6. Each side: the seed, its seed box file, its picture, its record.
    // With -f only the sides set by hand and those of -s.
    std::vector<char> sides = o.sides;
    if (o.fix) {
        sides.clear();
        for (char c : {'l', 'r'}) {
            bool asked = false;
            for (char t : o.sides)
                asked = asked || t == c;
            if (o.fixed[c == 'r'] || (asked && o.sidesgiven))
                sides.push_back(c);
        }
    }
    bool written = true;
    for (char side : sides) {
        if (stopping)
            break;
        sideres r;
        r.add = say("%d", (int)o.add);
        r.step = s.failstep;
        r.line = s.failline;
        std::string base = res + "/" + side;
        bool fixing = o.fixed[side == 'r'];
        const int32_t *fixat = o.fixat[side == 'r'];
        triple at = fixing ? triple{fixat[0], fixat[1], fixat[2]} : centre;
        if (win.vox && (at.x != winat.x || at.y != winat.y || at.z != winat.z)) {
            setwindow(&win, at);
            fillwindow(img, &win);
            winat = at;
        }
        seedres sr;
        seedbox b = {0, 0, 0, 0, 0, 0};
        bool found = false;
        if (r.step.empty() && fixing) {
            // The seed set by hand, measured as the search measures.
            sr.seed = {fixat[0], fixat[1], fixat[2]};
            r.corrected = foundseed(base + ".res");
            if (win.vox) {
                sr.meas = meas(win, sr.seed.x, sr.seed.y, sr.seed.z);
                found = true;
            } else if (pair) {
                found = measfile(stem.c_str(), s.hv, sr.seed, &sr.meas, &r.line) == 0;
                if (!found)
                    r.step = "quorral";
            }
        } else if (r.step.empty() && win.vox) {
            sr = findseed(win, centre, side);
            found = true;
        } else if (r.step.empty() && pair) {
            s.log += "$ quorral " + stem + (j.mask.empty() ? "" : " " + maskpair) + " " + side + "\n";
            hdrvals hv;
            if (getheader(stem.c_str(), &hv) != st_ok) {
                r.step = "quorral";
                r.line = say(MSG_HEADER, "quorral", stem.c_str());
            } else if (hv.bpp != 2) {
                r.step = "quorral";
                r.line = say(MSG_WIDTH, "quorral", stem.c_str(), hv.bpp);
            } else {
                const char *roifile = j.mask.empty() || centred ? nullptr : maskpair.c_str();
                int ex = seedfile("quorral", stem.c_str(), roifile, side, hv, centred ? &centre : nullptr,
                                  &sr, &centre, &r.line);
                found = ex == 0;
                if (!found)
                    r.step = "quorral";
            }
        }
        if (found) {
            b = boxof(sr.seed);
            s.log += fixing ? say("seed set at x=%d  y=%d  z=%d  meas=%lf (found: %s)\n", sr.seed.x, sr.seed.y,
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
            // The view's directions only where the import knew them.
            bool oriented = img.data && img.m.oriented;
            pictureat at;
            int ex = img.data ? drawfilled("seedpng", img.hv, box, png.c_str(), view.c_str(), oriented,
                                           fillplanes, &img, &at, &r.line)
                              : drawfile("seedpng", stem.c_str(), s.hv, box, png.c_str(), view.c_str(), false,
                                         &at, &r.line);
            if (ex == 0) {
                r.picture = "scans/" + j.scan + "/" + side + ".png";
                r.view = "scans/" + j.scan + "/" + side + "-view.png";
                r.geometry = say("%d %d %d %d %d %d %d", at.zoom, at.skip, at.x[0], at.x[1], at.x[2],
                                 at.width, at.height);
            } else {
                r.step = "seedpng";
            }
        }
        if (!r.step.empty()) {
            r.x = r.y = r.z = r.meas = r.corrected = "";
            if (r.step != "seedpng")
                r.cx = r.cy = r.cz = "";
            if (r.step != s.failstep)
                s.log += r.step + " failed: " + r.line + "\n";
        }
        written = putrecord(res, j, side, s, r) && written;
        // A picture or seed box of an earlier run must not outlive its result.
        if (r.picture.empty()) {
            unlink((base + ".png").c_str());
            unlink((base + "-view.png").c_str());
        }
        if (r.meas.empty())
            unlink((base + ".vroi").c_str());
    }
    freevolume(&win);

    // 7. The imported pairs, when asked for.
    if (o.keep && img.data && s.failstep.empty() && !stopping) {
        written = keeppair(img, res + "/image") && written;
        if (mask.data)
            written = keeppair(mask, res + "/mask") && written;
    }
    free(img.data);
    free(mask.data);
    // A stopped scan leaves no log: its results are not whole.
    if (stopping)
        return 2;
    // A correction adds to the log of the run that found the seeds.
    std::string log;
    if (o.fix)
        readtext(res + "/log", &log);
    log += s.log;
    written = writefile((res + "/log").c_str(), log.data(), (int64_t)log.size()) == st_ok && written;
    return written ? 0 : 2;
}
