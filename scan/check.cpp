// quorral-scan -c: the options checked (a --series pattern among them)
// and the contract printed (contract.cpp), so that the scripts refuse a
// bad option before they make anything.
#include "modes.h"

int checkmode(const stepargs &a)
{
    if (a.nrest != 0 || a.list || a.put || a.sweep || a.make)
        return usage();
    regex_t re;
    if (a.pattern && !seriespattern(a.pattern, &re))
        return refuse(badpattern(a.pattern));
    if (a.pattern)
        regfree(&re);
    printcontract();
    return 0;
}
