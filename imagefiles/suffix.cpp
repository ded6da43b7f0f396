#include "imagefiles.h"

#include <cstring>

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
