/*
 * Name tests: exact-case suffix checks for image pairs, and a case-blind one for NIfTI names.
 */
#include "imagefiles.h"

#include <cstring>
#include <strings.h>

bool endswith(const std::string &s, const std::string &suf)
{
    return s.size() >= suf.size() && s.compare(s.size() - suf.size(), suf.size(), suf) == 0;
}

std::string pairstem(const std::string &name)
{
    return endswith(name, ".hd") ? name.substr(0, name.size() - 3) : name;
}

std::string suffixed(const std::string &name, const char *own, const char *replaced)
{
    // suffixed("a.im", ".hd", ".im") gives "a.hd"; "a.hd" stays as it is; "a" becomes "a.hd".
    if (replaced && endswith(name, replaced))
        return name.substr(0, name.size() - strlen(replaced)) + own;
    return endswith(name, own) ? name : name + own;
}

size_t niisuffix(const std::string &name)
{
    for (const char *suf : {".nii.gz", ".nii"}) {
        size_t k = strlen(suf);
        // The strict > gives 0 for a name that is only the suffix.
        if (name.size() > k && strcasecmp(name.c_str() + name.size() - k, suf) == 0)
            return k;
    }
    return 0;
}
