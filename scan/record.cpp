// A side's result record, OUT/scans/SCAN/SIDE.res: one key and value a
// line, the keys in the order `recordfields` gives them.
#include "step.h"

#include <map>

// A value made one field of one line: tabs and line ends become blanks.
static std::string oneline(std::string l)
{
    for (char &c : l)
        if (c == '\t' || c == '\r' || c == '\n')
            c = ' ';
    return l;
}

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

// A record's keys and values in their order: the one list of its keys,
// which -c declares as well.
std::vector<std::pair<const char *, std::string>> recordfields(const scanjob &j, char side,
                                                               const scanstate &s, const sideres &r)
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
    const sideseed &d = r.seed;
    const sidepictures &p = r.pics;
    return {{"stamp", j.stamp}, {"scan", j.scan}, {"side", std::string(1, side)},
            {"status", r.status == side_ok ? "ok" : "failed"}, {"x", d.x}, {"y", d.y}, {"z", d.z},
            {"meas", d.meas}, {"step", r.step}, {"line", oneline(r.line)}, {"picture", p.picture},
            {"columns", sz[0]}, {"rows", sz[1]}, {"slices", sz[2]}, {"cx", d.cx}, {"cy", d.cy},
            {"cz", d.cz}, {"warnings", oneline(warn)}, {"view", p.view}, {"geometry", p.geometry},
            {"corrected", d.corrected}, {"add", r.add}, {"voxel", r.voxel}, {"window", p.window},
            {"full", p.full}, {"region", r.region.size}, {"regionflags", r.region.flags}};
}

bool putrecord(const std::string &res, const scanjob &j, char side, const scanstate &s,
               const sideres &r)
{
    std::string text;
    for (const auto &f : recordfields(j, side, s, r))
        text += std::string(f.first) + "\t" + f.second + "\n";
    return writefile((res + "/" + side + ".res").c_str(), text.data(), (int64_t)text.size()) == st_ok;
}
