// quorral-scan's command line, read once into a plain struct for its
// modes (modes.h).
#include "modes.h"
#include "addrule.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The text usage() prints, one line for each way the command can be called.
const char *const stepusage =
    " usage: quorral-scan [-a N|auto] [-s l|r|l,r] [-k] DIR OUT SCAN KIND MASK STAMP\n"
    "        quorral-scan [-a N|auto] [-s l|r|l,r] [-k] -l LIST|- [-r TASK:K] DIR OUT\n"
    "        quorral-scan [-a N|auto] [-s l|r] -f l|r X Y Z [-f ...] DIR OUT SCAN KIND MASK STAMP\n"
    "        quorral-scan [-a N|auto] [-s l|r] -f l|r X Y Z [-f ...] -l - DIR OUT\n"
    "        quorral-scan -L [-a N|auto] [-m SUFFIX] [-e PATTERN] [-o OUT] DIR\n"
    "        quorral-scan -t [-a N|auto] [-m SUFFIX] DIR <LIST\n"
    "        quorral-scan -c [-a N|auto] [-s l|r|l,r] [-e PATTERN] | -w FILE | -n FILE | -x OUT | --version\n";

// Prints the line after the program's name and returns 1, so a mode can end with `return
// refuse(...)`.
int refuse(const std::string &line)
{
    printf("quorral-scan: %s\n", line.c_str());
    return 1;
}

// Returns 1 for the same reason, so a caller can write `return usage();`.
int usage()
{
    printf("%s", stepusage);
    return 1;
}

// Takes only "l", "r", "l,r" or "r,l" and keeps the order given: "r,l" gives {'r','l'}. It clears
// the list first, so a refused text leaves it empty.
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

// -f SIDE X Y Z at argv[i]: 0, or the status to end with.
static int fixoption(int argc, char **argv, int i, scanopts *o)
{
    // -f sits at argv[i] and Z at argv[i+4], so this refuses when Z is missing or the side is
    // neither l nor r.
    if (i + 4 >= argc || (strcmp(argv[i + 1], "l") != 0 && strcmp(argv[i + 1], "r") != 0))
        return usage();
    o->fix = true;
    // k is 0 for l and 1 for r. A second -f for the same side is refused.
    int k = argv[i + 1][0] == 'r';
    if (o->fixed[k])
        return usage();
    o->fixed[k] = true;
    for (int c = 0; c < 3; c++) {
        char *end;
        errno = 0;
        // Each coordinate must be a whole decimal number in -1000000..1000000 with nothing after
        // it.
        long v = strtol(argv[i + 2 + c], &end, 10);
        if (end == argv[i + 2 + c] || *end || errno || v < -1000000 || v > 1000000)
            return refuse(std::string("-f takes a side and three whole numbers, not ") + argv[i + 2 + c]);
        o->fixat[k][c] = (int32_t)v;
    }
    return 0;
}

int readargs(int argc, char **argv, stepargs *a)
{
    // These defaults are reset on every call: both sides in the order l, r, no add given, no seed
    // fixed.
    scanopts &o = a->o;
    o.add = 0;
    o.hasadd = false;
    o.autoadd = false;
    o.sides = {'l', 'r'};
    o.keep = false;
    o.fix = false;
    o.fixed[0] = o.fixed[1] = false;
    o.sidesgiven = false;
    int i = 1;
    // Options end at the first word that does not start with "-", or at a lone "-". A "--" ends
    // them and is skipped.
    for (; i < argc && argv[i][0] == '-' && argv[i][1]; i++) {
        const char *f = argv[i];
        if (strcmp(f, "--") == 0) {
            i++;
            break;
        }
        if (strcmp(f, "-f") == 0) {
            // The seed of one side set by hand: -f SIDE X Y Z.
            if (int st = fixoption(argc, argv, i, &o))
                return st;
            // Moves i onto Z; the loop's i++ then steps past it.
            i += 4;
            continue;
        }
        // Only single-letter options from this set take the next word as their value, even a value
        // that starts with "-", as in "-l -".
        bool takes = strchr("aslrwxne", f[1]) && !f[2];
        if (takes && i + 1 >= argc)
            return usage();
        const char *v = takes ? argv[++i] : nullptr;
        if (strcmp(f, "-a") == 0) {
            if (!addoption(v, &o.autoadd, &o.add))
                return refuse(addrefused(v));
            o.hasadd = true;
        } else if (strcmp(f, "-s") == 0) {
            if (!sidesof(v, &o.sides))
                return refuse(std::string("-s takes l, r or l,r, not ") + v);
            o.sidesgiven = true;
        } else if (strcmp(f, "-k") == 0) {
            o.keep = true;
        } else if (strcmp(f, "-c") == 0) {
            a->check = true;
        } else if (strcmp(f, "-l") == 0) {
            a->list = v;
        } else if (strcmp(f, "-r") == 0) {
            a->range = v;
        } else if (strcmp(f, "-w") == 0) {
            a->put = v;
        } else if (strcmp(f, "-x") == 0) {
            a->sweep = v;
        } else if (strcmp(f, "-n") == 0) {
            a->make = v;
        } else if (strcmp(f, "-e") == 0) {
            a->pattern = v;
        } else {
            return usage();
        }
    }
    // The remaining words: DIR, OUT and the rest of the mode's positional arguments.
    a->rest = argv + i;
    a->nrest = argc - i;
    // -e is only valid together with -c.
    if (a->pattern && !a->check)
        return usage();
    return 0;
}
