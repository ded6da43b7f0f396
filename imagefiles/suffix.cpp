#include "imagefiles.h"

#include <cstring>
#include <strings.h>

static bool endswith(const std::string &s, const char *suf)
{
    size_t k = strlen(suf);
    return s.size() >= k && s.compare(s.size() - k, k, suf) == 0;
}

std::string suffixed(const std::string &name, const char *own, const char *replaced)
{
    if (replaced && endswith(name, replaced))
        return name.substr(0, name.size() - strlen(replaced)) + own;
    return endswith(name, own) ? name : name + own;
}

size_t niisuffix(const std::string &name)
{
    for (const char *suf : {".nii.gz", ".nii"}) {
        size_t k = strlen(suf);
        if (name.size() > k && strcasecmp(name.c_str() + name.size() - k, suf) == 0)
            return k;
    }
    return 0;
}
