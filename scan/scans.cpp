// quorral-scan's scans: those of its command line (SCAN KIND MASK STAMP)
// or of a list file (its entries TASK*K .. TASK*K+K-1 with -r), each
// checked to stay under DIR and OUT, then run one after the other in DIR.
#include "modes.h"
#include "imagefiles.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// A whole number 0 .. INT_MAX.
static bool number(const char *t, long *v)
{
    char *end;
    errno = 0;
    *v = strtol(t, &end, 10);
    return end != t && !*end && !errno && *v >= 0 && *v <= INT_MAX;
}

// A value that stands in one field of a line: no tab or line end.
static bool onefield(const std::string &s)
{
    return s.find_first_of("\t\r\n") == std::string::npos;
}

// A path under DIR that stays under it (and whose results stay under
// OUT/scans): relative, without empty, "." or ".." parts.
static bool under(const std::string &s)
{
    if (s.empty() || s[0] == '/' || !onefield(s))
        return false;
    for (size_t a = 0; a <= s.size();) {
        size_t b = s.find('/', a);
        if (b == std::string::npos)
            b = s.size();
        std::string part = s.substr(a, b - a);
        if (part.empty() || part == "." || part == "..")
            return false;
        a = b + 1;
    }
    return true;
}

// Entries TASK*K .. TASK*K+K-1 of the list file LIST ("-": standard
// input), or all of them; false with the line that says why.
static bool readlist(const char *path, long task, long k, std::vector<scanjob> *jobs, std::string *why)
{
    std::string text;
    bool in = strcmp(path, "-") == 0;
    if (in ? !slurp(0, &text) : !readtext(path, &text)) {
        *why = in ? "can't read the list on standard input" : std::string("can't read list ") + path + because(errno);
        return false;
    }
    if (!parselist(text, k ? task * k : 0, k, jobs, why)) {
        *why = std::string("list ") + (in ? "on standard input" : path) + ": " + *why;
        return false;
    }
    return true;
}

static std::string absolute(const char *path)
{
    if (path[0] == '/')
        return path;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd))
        return "";
    return std::string(cwd) + "/" + path;
}

// The scans the command line names, checked: "" or the line why not.
static std::string jobsof(const stepargs &a, std::vector<scanjob> *jobs)
{
    long task = 0, k = 0;
    if (a.range) {
        const char *colon = strchr(a.range, ':');
        std::string t = colon ? std::string(a.range, colon) : "";
        if (!colon || !number(t.c_str(), &task) || !number(colon + 1, &k) || k < 1)
            return std::string("-r takes TASK:K, whole numbers, K at least 1, not ") + a.range;
    }
    if (a.list) {
        std::string why;
        std::string lp = strcmp(a.list, "-") == 0 ? "-" : absolute(a.list);
        if (!readlist(lp.c_str(), task, k, jobs, &why))
            return why;
    } else {
        scanjob j;
        j.scan = a.rest[2];
        j.kind = a.rest[3];
        j.mask = a.rest[4];
        j.stamp = a.rest[5];
        jobs->push_back(j);
    }
    for (const scanjob &j : *jobs) {
        bool files = true;
        for (const std::string &f : j.files)
            files = files && under(f);
        if (!under(j.scan) || (!j.mask.empty() && !under(j.mask)) || !onefield(j.stamp) || !files)
            return "a scan, its files and its mask must be paths under DIR without tabs, line ends, . or .. parts: " +
                   j.scan;
        if (j.kind != "nifti" && j.kind != "pair" && j.kind != "dicom")
            return "a scan's kind is nifti, pair or dicom, not " + j.kind;
        // (The options the step passes to the converter: the listing's.)
        if (!j.convert.empty() && j.convert != storedvalues)
            return std::string("a DICOM series's conversion options are ") + storedvalues + " or none, not " +
                   j.convert;
    }
    return "";
}

int scansmode(const stepargs &a)
{
    if (a.nrest != (a.list ? 2 : 6) || (a.range && !a.list) ||
        (a.o.fix && ((a.list && strcmp(a.list, "-") != 0) || a.o.keep)))
        return usage();
    scanopts o = a.o;
    const char *dir = a.rest[0];
    o.out = absolute(a.rest[1]);
    std::vector<scanjob> jobs;
    std::string why = jobsof(a, &jobs);
    if (!why.empty())
        return refuse(why);
    if (o.out.empty())
        return refuse(std::string("can't find ") + a.rest[1]);
    // The steps run in DIR, so that their lines name the scans as the
    // table does.
    if (chdir(dir) != 0)
        return refuse(std::string("can't enter ") + dir + ": " + strerror(errno));
    catchstops();
    reclaimtmp();
    int status = 0;
    for (const scanjob &j : jobs) {
        if (stopping)
            break;
        why.clear();
        int st = onescan(o, j, &why);
        if (st == 1) {
            droptmp();
            return refuse(why);
        }
        if (st != 0 && !stopping) {
            printf("quorral-scan: can't write the results of %s in %s/scans%s%s\n", j.scan.c_str(), o.out.c_str(),
                   why.empty() ? "" : ": ", why.c_str());
            fflush(stdout);
            status = 2;
        }
    }
    droptmp();
    if (stopping) {
        printf("quorral-scan: stopped\n");
        return 130;
    }
    return status;
}
