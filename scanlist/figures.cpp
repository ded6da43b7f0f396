// The line of a series's figures that quorral-dicom -f prints and the
// step reads: TS, TILT, LO, HI, tab-separated, empty where unknown.
#include "scanlist.h"

#include <cstdio>
#include <cstdlib>

std::string figurestext(const figures &f)
{
    char t[64] = "", g[128] = "\t";
    if (f.hastilt)
        snprintf(t, sizeof t, "%.17g", f.tilt);
    if (f.hasgaps)
        snprintf(g, sizeof g, "%.17g\t%.17g", f.lo, f.hi);
    return f.ts + "\t" + t + "\t" + g + "\n";
}

bool parsefigures(const std::string &line, figures *f)
{
    std::vector<std::string> v;
    size_t a = 0;
    for (size_t b; (b = line.find_first_of("\t\n", a)) != std::string::npos; a = b + 1)
        v.push_back(line.substr(a, b - a));
    if (v.size() < 4)
        return false;
    f->ts = v[0];
    char *end;
    f->tilt = strtod(v[1].c_str(), &end);
    f->hastilt = !v[1].empty() && !*end;
    f->lo = strtod(v[2].c_str(), &end);
    f->hi = strtod(v[3].c_str(), &end);
    f->hasgaps = !v[2].empty() && !v[3].empty();
    return true;
}
