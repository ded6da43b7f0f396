// quorral-scan -w FILE: standard input written to FILE whole, through the
// one writer (the scripts write every file of OUT this way).
#include "modes.h"
#include "imagefiles.h"

#include <cstdio>

int putmode(const stepargs &a)
{
    if (a.nrest != 0 || a.list || a.sweep)
        return usage();
    std::string text;
    if (!slurp(0, &text))
        return refuse("can't read standard input");
    if (writefile(a.put, text.data(), (int64_t)text.size()) != st_ok)
        return printf("quorral-scan: can't write %s\n", a.put), 2;
    return 0;
}
