// quorral-scan: the per-scan step of a cohort.
//
//   quorral-scan [-a N] [-s SIDES] [-k] [--] DIR OUT SCAN KIND MASK STAMP
//   quorral-scan [-a N] [-s SIDES] [-k] -l LIST|- [-r TASK:K] [--] DIR OUT
//   quorral-scan -L ... DIR, -t ... DIR    the listing (listmode.cpp)
//   quorral-scan [-a N] [-s SIDES] -f SIDE X Y Z [-f ...] DIR OUT SCAN KIND MASK STAMP
//                                         set seeds by hand (and find -s's)
//   quorral-scan -c [-a N] [-s SIDES] [-e PATTERN]
//                                         check the options; print what the
//                                         scripts read of the step (contract.cpp)
//   quorral-scan -w FILE                  standard input to FILE, whole
//   quorral-scan -n FILE                  an empty FILE when there is none
//   quorral-scan -x OUT                   reclaim what killed runs left
//
// Results go to OUT/scans/SCAN/ (SIDE.res, SIDE.vroi, SIDE.png, log).
// Status 0 when every scan's results were written, 1 for a bad command
// line or list, 2 when some results could not be written, 130 stopped.
#include "scan.h"
#include "scanlist.h"
#include "niiread.h"
#include "addrule.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

static const char *usage =
    " usage: quorral-scan [-a N|auto] [-s l|r|l,r] [-k] DIR OUT SCAN KIND MASK STAMP\n"
    "        quorral-scan [-a N|auto] [-s l|r|l,r] [-k] -l LIST|- [-r TASK:K] DIR OUT\n"
    "        quorral-scan [-a N|auto] [-s l|r] -f l|r X Y Z [-f ...] DIR OUT SCAN KIND MASK STAMP\n"
    "        quorral-scan [-a N|auto] [-s l|r] -f l|r X Y Z [-f ...] -l - DIR OUT\n"
    "        quorral-scan -L [-a N|auto] [-m SUFFIX] [-e PATTERN] [-o OUT] DIR\n"
    "        quorral-scan -t [-a N|auto] [-m SUFFIX] DIR <LIST\n"
    "        quorral-scan -c [-a N|auto] [-s l|r|l,r] [-e PATTERN] | -w FILE | -n FILE | -x OUT | --version\n";

static int bad(const std::string &line)
{
    printf("quorral-scan: %s\n", line.c_str());
    return 1;
}

static bool sidesof(const char *t, std::vector<char> *sides)
{
    sides->clear();
    if (strcmp(t, "l") == 0 || strcmp(t, "r") == 0) {
        sides->push_back(t[0]);
        return true;
    }
    if (strcmp(t, "l,r") == 0 || strcmp(t, "r,l") == 0) {
        *sides = {t[0], t[2]};
        return true;
    }
    return false;
}

// A whole number 0 .. INT_MAX.
static bool number(const char *t, long *v)
{
    char *end;
    errno = 0;
    *v = strtol(t, &end, 10);
    return end != t && !*end && !errno && *v >= 0 && *v <= INT_MAX;
}

static bool clean(const std::string &s)
{
    return s.find_first_of("\t\r\n") == std::string::npos;
}

// A path under DIR that stays under it (and whose results stay under
// OUT/scans): relative, without empty, "." or ".." parts.
static bool under(const std::string &s)
{
    if (s.empty() || s[0] == '/' || !clean(s))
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
static bool readlist(const char *path, long task, long k, std::vector<scanjob> *jobs,
                     std::string *why)
{
    std::string text;
    bool in = strcmp(path, "-") == 0;
    if (in ? !slurp(0, &text) : !readtext(path, &text)) {
        *why = in ? "can't read the list on standard input" : std::string("can't read list ") + path;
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

int main(int argc, char **argv)
{
    // The pictures' buffers (under a megabyte each, a few per side) are
    // taken from the heap and kept for the next: as separate mappings
    // each would be new pages, a page fault for each 4 KiB, some 2,000
    // a scan.  Voxel buffers of 32 MiB and more are still mappings of
    // their own, given back when freed.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    scanopts o;
    o.add = 0;
    o.hasadd = false;
    o.autoadd = false;
    o.sides = {'l', 'r'};
    o.keep = false;
    o.fix = false;
    o.fixed[0] = o.fixed[1] = false;
    o.sidesgiven = false;
    bool check = false;
    const char *list = nullptr, *range = nullptr, *put = nullptr, *sweep = nullptr,
               *make = nullptr, *pattern = nullptr;
    if (argc > 1 && (strcmp(argv[1], "-L") == 0 || strcmp(argv[1], "-t") == 0))
        return listmain(argc, argv);
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printf("quorral-scan %s\n", QUORRAL_VERSION);
        return 0;
    }
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1]; i++) {
        const char *a = argv[i];
        if (strcmp(a, "--") == 0) {
            i++;
            break;
        }
        if (strcmp(a, "-f") == 0) {
            // The seed of one side set by hand: -f SIDE X Y Z.
            if (i + 4 >= argc || (strcmp(argv[i + 1], "l") != 0 && strcmp(argv[i + 1], "r") != 0)) {
                printf("%s", usage);
                return 1;
            }
            o.fix = true;
            int k = argv[i + 1][0] == 'r';
            if (o.fixed[k]) {
                printf("%s", usage);
                return 1;
            }
            o.fixed[k] = true;
            for (int c = 0; c < 3; c++) {
                char *end;
                errno = 0;
                long v = strtol(argv[i + 2 + c], &end, 10);
                if (end == argv[i + 2 + c] || *end || errno || v < -1000000 || v > 1000000)
                    return bad(std::string("-f takes a side and three whole numbers, not ") + argv[i + 2 + c]);
                o.fixat[k][c] = (int32_t)v;
            }
            i += 4;
            continue;
        }
        bool takes = strchr("aslrwxne", a[1]) && !a[2];
        if (takes && i + 1 >= argc) {
            printf("%s", usage);
            return 1;
        }
        const char *v = takes ? argv[++i] : nullptr;
        if (strcmp(a, "-a") == 0) {
            if (!addoption(v, &o.autoadd, &o.add))
                return bad(addrefused(v));
            o.hasadd = true;
        } else if (strcmp(a, "-s") == 0) {
            if (!sidesof(v, &o.sides))
                return bad(std::string("-s takes l, r or l,r, not ") + v);
            o.sidesgiven = true;
        } else if (strcmp(a, "-k") == 0) {
            o.keep = true;
        } else if (strcmp(a, "-c") == 0) {
            check = true;
        } else if (strcmp(a, "-l") == 0) {
            list = v;
        } else if (strcmp(a, "-r") == 0) {
            range = v;
        } else if (strcmp(a, "-w") == 0) {
            put = v;
        } else if (strcmp(a, "-x") == 0) {
            sweep = v;
        } else if (strcmp(a, "-n") == 0) {
            make = v;
        } else if (strcmp(a, "-e") == 0) {
            pattern = v;
        } else {
            printf("%s", usage);
            return 1;
        }
    }
    int rest = argc - i;
    if (pattern && !check)
        return printf("%s", usage), 1;
    if (check) {
        if (rest != 0 || list || put || sweep || make)
            return printf("%s", usage), 1;
        regex_t re;
        if (pattern && !seriespattern(pattern, &re))
            return bad(badpattern(pattern));
        if (pattern)
            regfree(&re);
        printcontract();
        return 0;
    }
    if (make) {
        // A lock file that others may hold: made when missing, never replaced.
        if (rest != 0 || list || put || sweep)
            return printf("%s", usage), 1;
        mode_t mask = umask(0);
        umask(mask);
        int st = newfile(make, 0666 & ~mask);
        if (st != st_ok && st != st_open)
            return printf("quorral-scan: can't make %s\n", make), 2;
        return 0;
    }
    if (put) {
        if (rest != 0 || list || sweep)
            return printf("%s", usage), 1;
        std::string text;
        if (!slurp(0, &text))
            return bad("can't read standard input");
        if (writefile(put, text.data(), (int64_t)text.size()) != st_ok)
            return printf("quorral-scan: can't write %s\n", put), 2;
        return 0;
    }
    if (sweep) {
        if (rest != 0 || list)
            return printf("%s", usage), 1;
        sweepout(sweep);
        reclaimtmp();
        return 0;
    }
    if (rest != (list ? 2 : 6) || (range && !list) || (o.fix && ((list && strcmp(list, "-") != 0) || o.keep)))
        return printf("%s", usage), 1;
    long task = 0, k = 0;
    if (range) {
        const char *colon = strchr(range, ':');
        std::string t = colon ? std::string(range, colon) : "";
        if (!colon || !number(t.c_str(), &task) || !number(colon + 1, &k) || k < 1)
            return bad(std::string("-r takes TASK:K, whole numbers, K at least 1, not ") + range);
    }
    const char *dir = argv[i];
    o.out = absolute(argv[i + 1]);
    std::vector<scanjob> jobs;
    if (list) {
        std::string why;
        std::string lp = strcmp(list, "-") == 0 ? "-" : absolute(list);
        if (!readlist(lp.c_str(), task, k, &jobs, &why))
            return bad(why);
    } else {
        scanjob j;
        j.scan = argv[i + 2];
        j.kind = argv[i + 3];
        j.mask = argv[i + 4];
        j.stamp = argv[i + 5];
        jobs.push_back(j);
    }
    for (const scanjob &j : jobs) {
        bool files = true;
        for (const std::string &f : j.files)
            files = files && under(f);
        if (!under(j.scan) || (!j.mask.empty() && !under(j.mask)) || !clean(j.stamp) || !files)
            return bad("a scan, its files and its mask must be paths under DIR without tabs, line ends, . or .. parts: " + j.scan);
        if (j.kind != "nifti" && j.kind != "pair" && j.kind != "dicom")
            return bad("a scan's kind is nifti, pair or dicom, not " + j.kind);
        // (The options the step passes to the converter: the listing's.)
        if (!j.convert.empty() && j.convert != storedvalues)
            return bad(std::string("a DICOM series's conversion options are ") + storedvalues + " or none, not " +
                       j.convert);
    }
    if (o.out.empty())
        return bad(std::string("can't find ") + argv[i + 1]);
    // The steps run in DIR, so that their lines name the scans as the
    // table does.
    if (chdir(dir) != 0)
        return bad(std::string("can't enter ") + dir + ": " + strerror(errno));
    catchstops();
    reclaimtmp();
    int status = 0;
    for (const scanjob &j : jobs) {
        if (stopping)
            break;
        std::string why;
        int st = onescan(o, j, &why);
        if (st == 1) {
            droptmp();
            return bad(why);
        }
        if (st != 0 && !stopping) {
            printf("quorral-scan: can't write the results of %s in %s/scans\n", j.scan.c_str(),
                   o.out.c_str());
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
