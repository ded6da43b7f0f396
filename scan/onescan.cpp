// One scan, from its files to its results: the import (nii2im's code),
// the search on each side (quorral's), the picture (seedpng's), each
// file through the one writer.  A failing step is a result like any
// other: the side's record names the step and the tool's own line.
#include "scan.h"
#include "../driver/driver.h"
#include "../driver/messages.h"
#include "../nii2im/nii2im.h"
#include "../seedpng/seedpng.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An image imported into memory: the tool's header values and its
// voxels (int16, or bytes for a mask), slice 1 first.
struct memimage {
    hdrvals hv;
    void *vox;
};

// What a scan's steps found, for its records and its log.
struct scanstate {
    std::string failstep, failline;  // the first failure, for every side
    bool sized;                      // the image's sizes are known
    hdrvals hv;
    std::vector<std::string> warnings;
    std::string log;
};

std::string fmt(const char *f, ...)
{
    char buf[8192];
    va_list ap;
    va_start(ap, f);
    int n = vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    std::string s(buf, n < 0 ? 0 : (size_t)n < sizeof buf ? (size_t)n : sizeof buf - 1);
    if (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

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

// A NIfTI file imported as `nii2im [-m] [-a N] file` would, into memory;
// `name` is how its lines name it.  False with the failure recorded.
bool importnii(const scanopts &o, const std::string &file, const std::string &name, bool mask,
               scanstate *s, memimage *im)
{
    // A mask is imported without -a, as the cohort always did: 0 stays 0.
    double add = mask ? 0 : o.add;
    s->log += std::string("$ nii2im ") + (mask ? "-m " : "") +
              (o.hasadd && !mask ? fmt("-a %d ", (int)o.add) : "") + name + "\n";
    std::string hdr = headername(file.c_str());
    niihdr h;
    niifile f = {nullptr, -1, -1};
    void *data = nullptr;
    int st = readheader(hdr, &h, &f);
    if (st == nii_ok)
        st = readvolume(hdr, h, &f, &data);
    closenii(&f);
    if (st != nii_ok) {
        fail(s, "nii2im", niiline(st, h, "nii2im", name.c_str()));
        return false;
    }
    std::string what = mask ? "mask: " : "";
    if (h.series) {
        int64_t n = 1;
        for (int a = 4; a <= h.dim[0]; a++)
            n *= h.dim[a] > 1 ? h.dim[a] : 1;
        s->warnings.push_back(what + "first volume of " + std::to_string(n));
        s->log += "nii2im: warning: " + name + " holds more than one volume; the first is written\n";
    }
    axismap m = orientation(h);
    if (!m.oriented) {
        s->warnings.push_back(what + "no usable orientation");
        s->log += "nii2im: warning: " + name + " has no usable orientation; written in stored order\n";
    }
    im->hv = importsizes(h, m, mask);
    int64_t pps = (int64_t)im->hv.columns * im->hv.rows, bytes = pps * im->hv.bpp;
    im->vox = malloc((size_t)(bytes * im->hv.slices));
    if (!im->vox) {
        free(data);
        fail(s, "nii2im", "nii2im: can't malloc volume");
        return false;
    }
    int64_t clamped = 0;
    for (int32_t z = 0; z < im->hv.slices; z++)
        importslice(h, data, m, mask, add, z, (char *)im->vox + z * bytes, &clamped);
    free(data);
    if (clamped) {
        s->warnings.push_back(what + std::to_string(clamped) + " voxels clamped");
        s->log += fmt("nii2im: warning: %lld voxels of %s did not fit 16 bits and were clamped\n",
                      (long long)clamped, name.c_str());
    }
    return true;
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
    std::string x, y, z, meas, step, line, picture, cx, cy, cz;
};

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
        {"cz", r.cz}, {"warnings", clean(warn)}};
    std::string text;
    for (const auto &kv : f)
        text += std::string(kv.first) + "\t" + kv.second + "\n";
    return writefile((res + "/" + side + ".res").c_str(), text.data(), (int64_t)text.size()) ==
           st_ok;
}

}  // namespace

bool onescan(const scanopts &o, const scanjob &j)
{
    scanstate s;
    s.sized = false;
    s.hv = hdrvals{0, 0, 0, 0, 0};
    std::string res = o.out + "/scans/" + j.scan;
    if (!makefolders(res))
        return false;
    memimage img = {{0, 0, 0, 0, 0}, nullptr}, mask = {{0, 0, 0, 0, 0}, nullptr};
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

    // 2. The image: imported in memory, or an image pair read in place.
    if (stopping)
        return false;
    if (s.failstep.empty() && !pair && !stopping && importnii(o, nii, j.scan, false, &s, &img)) {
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

    // 3. The mask: a NIfTI file imported as nii2im -m, else an image pair
    // that the search reads itself.
    bool niimask = endswith(j.mask, ".nii") || endswith(j.mask, ".nii.gz");
    std::string maskpair = endswith(j.mask, ".hd") ? j.mask.substr(0, j.mask.size() - 3) : j.mask;
    if (s.failstep.empty() && !j.mask.empty()) {
        if (niimask) {
            if (!regularfile(j.mask, &why))
                fail(&s, "input", j.mask + ": no mask (missing or not a regular file)");
            else
                importnii(o, j.mask, j.mask, true, &s, &mask);
        } else if (!regularfile(maskpair + ".hd", &why) || !regularfile(maskpair + ".im", &why)) {
            fail(&s, "input", maskpair + ": no mask pair (missing or not regular files)");
        }
    }

    // 4. The search centre of an image in memory.
    triple centre = {0, 0, 0};
    bool centred = false;
    if (s.failstep.empty() && img.vox) {
        centre = middle(img.hv);
        std::string line;
        if (mask.vox) {
            if (mask.hv.slices != img.hv.slices || mask.hv.columns != img.hv.columns ||
                mask.hv.rows != img.hv.rows)
                line = fmt(MSG_ROISIZE, "quorral", j.scan.c_str(), j.mask.c_str());
            else if (!maskmem((const uint8_t *)mask.vox, mask.hv, &centre))
                line = fmt(MSG_ROIEMPTY, "quorral", j.mask.c_str());
        } else if (!j.mask.empty()) {
            maskfile("quorral", j.scan.c_str(), maskpair.c_str(), img.hv, &centre, &line);
        }
        if (line.empty())
            centred = true;
        else
            fail(&s, "quorral", line);
    }

    // 5. Each side: the seed, its seed box file, its picture, its record.
    bool written = true;
    for (char side : o.sides) {
        sideres r;
        r.step = s.failstep;
        r.line = s.failline;
        std::string base = res + "/" + side;
        if (stopping)
            break;
        seedres sr;
        bool found = false;
        if (r.step.empty() && img.vox && centred) {
            volume v = {img.hv.columns, img.hv.rows, img.hv.slices, 1, img.hv.slices, 0,
                        img.hv.rows, (int16_t *)img.vox};
            sr = findseed(v, centre, side);
            found = true;
        } else if (r.step.empty() && pair) {
            s.log += "$ quorral " + stem + (j.mask.empty() ? "" : " " + maskpair) + " " + side + "\n";
            hdrvals hv;
            if (getheader(stem.c_str(), &hv) != st_ok) {
                r.step = "quorral";
                r.line = fmt(MSG_HEADER, "quorral", stem.c_str());
            } else if (hv.bpp != 2) {
                r.step = "quorral";
                r.line = fmt(MSG_WIDTH, "quorral", stem.c_str(), hv.bpp);
            } else {
                int ex = seedfile("quorral", stem.c_str(), j.mask.empty() ? nullptr : maskpair.c_str(),
                                  side, hv, &sr, &centre, &r.line);
                found = ex == 0;
                if (!found)
                    r.step = "quorral";
            }
        }
        if (found) {
            std::string seed = seedline("quorral", sr);
            s.log += seed + "\n";
            r.x = std::to_string(sr.seed.x);
            r.y = std::to_string(sr.seed.y);
            r.z = std::to_string(sr.seed.z);
            r.meas = fmt("%lf", sr.meas);
            r.cx = std::to_string(centre.x);
            r.cy = std::to_string(centre.y);
            r.cz = std::to_string(centre.z);
            seedbox b = boxof(sr.seed);
            if (writevroi(base.c_str(), b.x0, b.x1, b.y0, b.y1, b.z0, b.z1) != st_ok) {
                r.step = "quorral";
                r.line = fmt(MSG_VROI, "quorral", base.c_str());
            }
        }
        if (found && r.step.empty()) {
            const double box[6] = {sr.seed.x - 2.5, sr.seed.x + 3.5, sr.seed.y - 2.5,
                                   sr.seed.y + 3.5, sr.seed.z - 6.5, sr.seed.z + 5.5};
            int ex = img.vox ? drawmem("seedpng", (const int16_t *)img.vox, img.hv, box,
                                       (base + ".png").c_str(), &r.line)
                             : drawfile("seedpng", stem.c_str(), s.hv, box, (base + ".png").c_str(),
                                        &r.line);
            if (ex == 0)
                r.picture = "scans/" + j.scan + "/" + side + ".png";
            else
                r.step = "seedpng";
        }
        if (!r.step.empty()) {
            r.x = r.y = r.z = r.meas = "";
            if (r.step != "seedpng") {
                r.cx = r.cy = r.cz = "";
            }
            if (r.step != s.failstep)
                s.log += r.step + " failed: " + r.line + "\n";
        }
        written = putrecord(res, j, side, s, r) && written;
        // A picture or seed box of an earlier run must not outlive its result.
        if (r.picture.empty())
            unlink((base + ".png").c_str());
        if (r.meas.empty())
            unlink((base + ".vroi").c_str());
    }

    // 6. The imported pairs, when asked for.
    if (o.keep && img.vox && s.failstep.empty() && !stopping) {
        int64_t bytes = (int64_t)img.hv.columns * img.hv.rows * img.hv.slices * 2;
        written = writeimage((res + "/image").c_str(), &img.hv, img.vox, bytes) == st_ok && written;
        if (mask.vox) {
            bytes = (int64_t)mask.hv.columns * mask.hv.rows * mask.hv.slices;
            written = writeimage((res + "/mask").c_str(), &mask.hv, mask.vox, bytes) == st_ok && written;
        }
    }
    free(img.vox);
    free(mask.vox);
    // A stopped scan leaves no log: its results are not whole.
    if (stopping)
        return false;
    std::string log = s.log;
    written = writefile((res + "/log").c_str(), log.data(), (int64_t)log.size()) == st_ok && written;
    return written;
}
