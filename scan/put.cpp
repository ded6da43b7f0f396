// quorral-scan -w FILE: standard input written to FILE whole, through the
// one writer (the scripts write every file of OUT this way).
#include "modes.h"
#include "imagefiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

int putmode(const stepargs &a)
{
    if (a.nrest != 0 || a.list || a.sweep)
        return usage();
    std::string text;
    if (!slurp(0, &text))
        return refuse("can't read standard input");
    if (writefile(a.put, text.data(), (int64_t)text.size()) != st_ok) {
        // (The system's reason kept: the scripts show this line for every
        // file they fail to write.)
        std::string why = errno ? std::string(": ") + strerror(errno) : "";
        return printf("quorral-scan: can't write %s%s\n", a.put, why.c_str()), 2;
    }
    return 0;
}
