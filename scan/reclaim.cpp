// quorral-scan -x OUT: what killed runs left reclaimed, the one writer's
// hidden files in OUT (sweep.cpp) and the temporary folders of processes
// that are gone (tmp.cpp).
#include "modes.h"

int sweepmode(const stepargs &a)
{
    if (a.nrest != 0 || a.list)
        return usage();
    sweepout(a.sweep);
    reclaimtmp();
    return 0;
}
