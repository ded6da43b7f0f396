// One scan, from its files to its results, in this order: the input
// (input.cpp), the search centre (input.cpp), the search's window, each
// side (side.cpp), the kept pairs, the sides' files and records
// (record.cpp) placed, the log.  A failing step is a result like any
// other: the side's record names the step and the tool's own line.
#include "step.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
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
    if (stat(path.c_str(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode))
        errno = ENOTDIR;
    return S_ISDIR(st.st_mode);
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

// The folder where a scan's sides are made (by the writer's temporary
// name rule, so that the sweep of what killed runs left removes it),
// removed with what is left in it when the scan ends.  Its files are
// placed beside the records only once every side is done: a scan that is
// stopped or killed on the way leaves no side's record, seed box or
// picture of its own, and the earlier ones as they were.
struct stage {
    std::string dir;   // OUT/scans/SCAN/.sides.XXXXXX
    std::string out;   // what the sides take for OUT: dir itself
    stage() = default;
    stage(const stage &) = delete;
    stage &operator=(const stage &) = delete;
    ~stage()
    {
        if (!dir.empty())
            removetree(dir);
    }
};

static bool makestage(const std::string &res, const scanjob &j, stage *st)
{
    std::string t = tempname(res + "/sides");
    if (!mkdtemp(&t[0]))
        return false;
    st->dir = st->out = t;
    return makefolders(t + "/scans/" + j.scan);
}

// A side's own files in a folder: SIDE.* and SIDE-* (seed box file,
// pictures), not its record.
static std::vector<std::string> sidefiles(const std::string &dir, char side)
{
    std::vector<std::string> names;
    for (const std::string &n : filesin(dir))
        if (n.size() > 1 && n[0] == side && (n[1] == '.' || n[1] == '-') && n.substr(1) != ".res")
            names.push_back(n);
    return names;
}

// The side's files that its result keeps: the pictures it names, the
// seed box file when it has a seed.
static std::vector<std::string> kept(char side, const sideres &r)
{
    std::vector<std::string> names;
    const std::string &mask = r.region.mask;
    for (const std::string *p : {&r.pics.picture, &r.pics.view, &r.pics.full, &mask, &r.pics.outline})
        if (!p->empty())
            names.push_back(p->substr(p->rfind('/') + 1));
    if (!r.seed.meas.empty())
        names.push_back(std::string(1, side) + ".vroi");
    // A mask pair's data file beside its header.
    if (endswith(mask, ".hd"))
        names.push_back(mask.substr(mask.rfind('/') + 1, mask.size() - mask.rfind('/') - 4) + ".im");
    return names;
}

// The side's files from the stage into the scan's folder, then its
// record; what an earlier run left of the side and this result does not
// keep (a picture where the side now failed) goes: it must not outlive
// its result.
static bool placeside(const std::string &res, const std::string &made, const scanjob &j, char side,
                      const scanstate &s, const sideres &r)
{
    int cause = 0;  // the first rename's failure, which the rest may overwrite
    std::vector<std::string> keep = kept(side, r);
    for (const std::string &n : sidefiles(made, side))
        if (std::find(keep.begin(), keep.end(), n) != keep.end() &&
            rename((made + "/" + n).c_str(), (res + "/" + n).c_str()) != 0 && !cause)
            cause = errno ? errno : EIO;
    for (const std::string &n : sidefiles(res, side))
        if (std::find(keep.begin(), keep.end(), n) == keep.end())
            unlink((res + "/" + n).c_str());
    bool put = putrecord(res, j, side, s, r);
    if (cause)
        errno = cause;
    return put && !cause;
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
    // The system's reason of the first write that fails, for the line
    // that says the results could not be written.
    int cause = 0;
    auto noted = [&](bool ok) {
        if (!ok && !cause)
            cause = errno;
        if (!ok && cause)
            *why = strerror(cause);
        return ok;
    };

    // The input first: a seed set by hand outside the image changes
    // nothing, not even the scan's folder.
    readinput(o, j, &s, &in);
    if (stopping)
        return 2;
    *why = outside(o, j, s);
    if (!why->empty())
        return 1;
    errno = 0;
    if (!noted(makefolders(res)))
        return 2;
    stage st;
    errno = 0;
    if (!noted(makestage(res, j, &st)))
        return 2;
    scanopts so = o;
    so.out = st.out;
    std::string made = st.out + "/scans/" + j.scan;
    // A seed set by hand keeps the seed that was found, from the record.
    std::string found[2];
    for (char side : {'l', 'r'})
        if (o.fixed[side == 'r'])
            found[side == 'r'] = foundseed(res + "/" + side + ".res");
    triple centre;
    bool centred = takecentre(o, j, &s, &in, &centre);

    // The window that the search reads, imported once for both sides
    // (and again around a seed set by hand).
    window win;
    if (!s.failed && in.img.data && centred) {
        if (!newvolume(&win.v, in.img.hv)) {
            fail(&s, "quorral", "Can't malloc volume");
        } else {
            setwindow(&win.v, centre);
            fillwindow(in.img, &win.v);
        }
    }

    scanwork w = {&so, &j, &s, &in, centre, centred, &win, centre};
    std::vector<std::pair<char, sideres>> done;
    for (char side : sidesof(o)) {
        if (stopping)
            break;
        done.push_back({side, doside(&w, sideask{side, found[side == 'r']})});
        teststop("side");
    }

    // The imported pairs, when asked for.
    bool written = true;
    if (o.keep && in.img.data && !s.failed && !stopping) {
        errno = 0;
        written = noted(keeppair(in.img, res + "/image")) && written;
        errno = 0;
        if (in.mask.data)
            written = noted(keeppair(in.mask, res + "/mask")) && written;
    }
    // A stopped scan leaves no record and no log: its results are not
    // whole.  From here on a stop only ends the run after this scan.
    if (stopping)
        return 2;
    for (const auto &d : done) {
        errno = 0;
        written = noted(placeside(res, made, j, d.first, s, d.second)) && written;
    }
    // A correction adds to the log of the run that found the seeds.
    std::string log;
    if (o.fix)
        readtext(res + "/log", &log);
    log += s.log;
    errno = 0;
    written = noted(writefile((res + "/log").c_str(), log.data(), (int64_t)log.size()) == st_ok) && written;
    return written ? 0 : 2;
}
