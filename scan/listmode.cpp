// quorral-scan -L and -t: the listing of a cohort folder, and the stamps
// of listed scans, for the cohort's scripts (which decide none of it).
//
//   quorral-scan -L [-a N|auto] [-m SUFFIX] [-e PATTERN] [-o OUT] DIR
//
// prints, in this order: "say<TAB>LINE" for each line to show;
// "skip<TAB>NAME<TAB>REASON" for each name skipped; "scan<TAB>SCAN<TAB>ADD"
// for each scan, with the add it would get; an empty line; then the list
// file of the scans (listtext).  With OUT, OUT is left out of the walk and
// its header cache read; where the cache changed, an empty line and its
// new text follow, for the caller to write once it holds OUT's lock.
//
//   quorral-scan -t [-a N|auto] [-m SUFFIX] DIR <LIST
//
// prints the current stamp of each scan of the list on standard input,
// one a line.
#include "scan.h"
#include "scanlist.h"
#include "niiread.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <unistd.h>

static const char *listusage =
    " usage: quorral-scan -L [-a N|auto] [-m SUFFIX] [-e PATTERN] [-o OUT] DIR\n"
    "        quorral-scan -t [-a N|auto] [-m SUFFIX] DIR <LIST\n";

static std::string absolutepath(const std::string &p)
{
    if (!p.empty() && p[0] == '/')
        return p;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd))
        return "";
    return std::string(cwd) + "/" + p;
}

// A path without a trailing slash or "." parts at its end, as
// os.path.abspath gives it.
static std::string tidy(std::string p)
{
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    while (p.size() > 2 && p.compare(p.size() - 2, 2, "/.") == 0) {
        p.erase(p.size() - 2);
        if (p.empty())
            p = "/";
    }
    return p;
}

// The add a scan would get, as the listing shows it.
static std::string addshown(const listopts &o, const scanentry &e)
{
    if (e.kind == "pair" || o.add.empty())
        return "0";
    if (o.add != "auto")
        return o.add;
    return e.modality.empty() ? "auto" : "auto " + e.modality;
}

int listmain(int argc, char **argv)
{
    bool stamps = strcmp(argv[1], "-t") == 0;
    listopts o;
    int i = 2;
    for (; i + 1 < argc && argv[i][0] == '-' && argv[i][1] && !argv[i][2]; i += 2) {
        char c = argv[i][1];
        const char *v = argv[i + 1];
        if (c == 'a') {
            double add;
            if (strcmp(v, "auto") == 0) {
                o.add = "auto";
            } else if (addvalue(v, &add)) {
                o.add = std::to_string((int)add);
            } else {
                printf("quorral-scan: -a takes auto or a whole number from -65535 to 65535, not %s\n", v);
                return 1;
            }
        } else if (c == 'm') {
            o.mask = v;
        } else if (c == 'e' && !stamps) {
            o.series = v;
        } else if (c == 'o' && !stamps) {
            o.out = tidy(absolutepath(v));
        } else {
            break;
        }
    }
    if (i + 1 != argc) {
        printf("%s", listusage);
        return 1;
    }
    std::string top = tidy(absolutepath(argv[i]));
    if (stamps) {
        std::string text, why;
        std::vector<scanentry> scans;
        if (!slurp(0, &text) || !parselist(text, 0, 0, &scans, &why)) {
            printf("quorral-scan: standard input: %s\n", why.empty() ? "can't read it" : why.c_str());
            return 1;
        }
        for (const scanentry &e : scans)
            printf("%s\n", stampof(top, e, o.add, o.mask).c_str());
        return 0;
    }
    listing l;
    bool ok = listdir(top, o, &l);
    if (!ok && l.scans.empty() && !l.lines.empty() && l.lines[0].compare(0, 9, "--series ") == 0) {
        printf("quorral-scan: %s\n", l.lines[0].c_str());
        return 1;
    }
    std::string text;
    for (const std::string &line : l.lines)
        text += "say\t" + line + "\n";
    for (const skipentry &s : l.skips)
        text += "skip\t" + s.name + "\t" + s.reason + "\n";
    for (const scanentry &e : l.scans)
        text += "scan\t" + e.scan + "\t" + addshown(o, e) + "\n";
    text += "\n" + listtext(l.scans);
    if (!l.cache.empty())
        text += "\n" + l.cache;
    if (fwrite(text.data(), 1, text.size(), stdout) != text.size() || fflush(stdout) != 0)
        return 2;
    return 0;
}
