// The module loaded on first use: a process that grows no region loads
// no ITK (its shared libraries take some milliseconds to load).
#include "seedgrow.h"

#include <climits>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

static growfn loaded(const std::string &libexec, std::string *why)
{
    // The outcome is kept in fn or failed, so the search and dlopen run once per process; a
    // failure is returned again on each call and never retried.
    static growfn fn = nullptr;
    static std::string failed;
    if (fn || !failed.empty()) {
        *why = failed;
        return fn;
    }
    char self[PATH_MAX];
    // readlink adds no null, so exactly n bytes are taken. On failure dir stays "", and no path is
    // tried.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, (size_t)n) : "";
    dir = dir.substr(0, dir.rfind('/') + 1);
    std::string path;
    struct stat st;
    // The first regular file found wins: beside the program first, then under libexec relative to
    // it.
    for (const std::string &p : {dir + SEEDGROW_MODULE, dir + libexec + "/" SEEDGROW_MODULE})
        if (path.empty() && !dir.empty() && stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            path = p;
    if (path.empty()) {
        failed = "can't find " SEEDGROW_MODULE;
    } else if (void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        fn = (growfn)dlsym(h, "quorral_seedgrow");
        if (!fn)
            failed = path + ": no quorral_seedgrow";
    } else {
        const char *e = dlerror();
        failed = e ? e : "can't load " + path;
    }
    *why = failed;
    return fn;
}

int growregion(const growfield &f, uint8_t *region, const std::string &libexec, std::string *why)
{
    growfn fn = loaded(libexec, why);
    if (!fn)
        return grow_failed;
    // said starts empty, so a failing status with no text gives an empty why.
    char said[256] = "";
    int st = fn(&f, region, said, (int32_t)sizeof said);
    if (st != grow_ok)
        *why = said;
    return st;
}
