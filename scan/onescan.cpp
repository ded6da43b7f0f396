// One scan, from its files to its results, in this order: the input
// (input.cpp), the search centre (input.cpp), the search's window, each
// side (side.cpp) with its record (record.cpp), the kept pairs, the log.
// A failing step is a result like any other: the side's record names the
// step and the tool's own line.
#include "step.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

// Makes OUT/scans/SCAN and the folders above it.
static bool makefolders(const std::string &path)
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

// The sides this run does: with -f only the sides set by hand and those
// that -s names.
static std::vector<char> sidesof(const scanopts &o)
{
    if (!o.fix)
        return o.sides;
    std::vector<char> sides;
    for (char c : {'l', 'r'}) {
        bool asked = false;
        for (char t : o.sides)
            asked = asked || t == c;
        if (o.fixed[c == 'r'] || (asked && o.sidesgiven))
            sides.push_back(c);
    }
    return sides;
}

// A seed set by hand outside the image: the line that says so, else "".
static std::string outside(const scanopts &o, const scanjob &j, const scanstate &s)
{
    for (int k = 0; k < 2 && s.sized; k++) {
        const int32_t *f = o.fixat[k];
        if (o.fixed[k] && (f[0] < 0 || f[0] >= s.hv.columns || f[1] < 0 || f[1] >= s.hv.rows || f[2] < 1 ||
                           f[2] > s.hv.slices))
            return say("%d %d %d lies outside %s (%d x %d x %d)", f[0], f[1], f[2], j.scan.c_str(), s.hv.columns,
                       s.hv.rows, s.hv.slices);
    }
    return "";
}

int onescan(const scanopts &o, const scanjob &j, std::string *why)
{
    scanstate s;
    std::string res = o.out + "/scans/" + j.scan;
    scaninput in;

    // The input first: a seed set by hand outside the image changes
    // nothing, not even the scan's folder.
    readinput(o, j, &s, &in);
    if (stopping)
        return 2;
    *why = outside(o, j, s);
    if (!why->empty())
        return 1;
    if (!makefolders(res))
        return 2;
    triple centre;
    bool centred = takecentre(o, j, &s, &in, &centre);

    // The window that the search reads, imported once for both sides
    // (and again around a seed set by hand).
    window win;
    triple winat = centre;
    if (s.failstep.empty() && in.img.data && centred) {
        if (!newvolume(&win.v, in.img.hv)) {
            fail(&s, "quorral", "Can't malloc volume");
        } else {
            setwindow(&win.v, centre);
            fillwindow(in.img, &win.v);
        }
    }

    bool written = true;
    for (char side : sidesof(o)) {
        if (stopping)
            break;
        sideres r = doside(o, j, side, &s, &in, centre, centred, &win, &winat);
        written = putrecord(res, j, side, s, r) && written;
        // A picture or seed box of an earlier run must not outlive its result.
        std::string base = res + "/" + side;
        if (r.picture.empty()) {
            unlink((base + ".png").c_str());
            unlink((base + "-view.png").c_str());
        }
        if (r.full.empty())
            unlink((base + "-full.png").c_str());
        if (r.meas.empty())
            unlink((base + ".vroi").c_str());
    }

    // The imported pairs, when asked for.
    if (o.keep && in.img.data && s.failstep.empty() && !stopping) {
        written = keeppair(in.img, res + "/image") && written;
        if (in.mask.data)
            written = keeppair(in.mask, res + "/mask") && written;
    }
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
