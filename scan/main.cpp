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
#include "modes.h"

#include <cstdio>
#include <cstring>
#include <malloc.h>

// The modes in the order they are tried.
static bool ischeck(const stepargs &a) { return a.check; }
static bool ismake(const stepargs &a) { return a.make; }
static bool isput(const stepargs &a) { return a.put; }
static bool issweep(const stepargs &a) { return a.sweep; }
static bool always(const stepargs &) { return true; }

const stepmode stepmodes[] = {
    {ischeck, checkmode}, {ismake, makemode}, {isput, putmode}, {issweep, sweepmode}, {always, scansmode},
};

int main(int argc, char **argv)
{
    // The pictures' buffers (under a megabyte each, a few per side) are
    // taken from the heap and kept for the next: as separate mappings
    // each would be new pages, a page fault for each 4 KiB, some 2,000
    // a scan.  Voxel buffers of 32 MiB and more are still mappings of
    // their own, given back when freed.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    if (argc > 1 && (strcmp(argv[1], "-L") == 0 || strcmp(argv[1], "-t") == 0))
        return listmain(argc, argv);
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printf("quorral-scan %s\n%s\n", QUORRAL_VERSION, QUORRAL_LICENCE);
        return 0;
    }
    stepargs a;
    if (int st = readargs(argc, argv, &a))
        return st;
    for (const stepmode &m : stepmodes)
        if (m.chosen(a))
            return m.run(a);
    return usage();
}
