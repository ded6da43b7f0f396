// quorral-scan -n FILE: a lock file that others may hold, made when
// missing, never replaced.
#include "modes.h"
#include "imagefiles.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

int makemode(const stepargs &a)
{
    if (a.nrest != 0 || a.list || a.put || a.sweep)
        return usage();
    mode_t mask = umask(0);
    umask(mask);
    errno = 0;
    int st = newfile(a.make, 0666 & ~mask);
    if (st != st_ok && st != st_open)
        return printf("quorral-scan: can't make %s%s\n", a.make, because(errno).c_str()), 2;
    return 0;
}
