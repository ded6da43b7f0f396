// The list file (OUT/scans.list, a task's list, the step's standard input)
// and OUT's header cache over arbitrary bytes: no crash, no leak; a list
// that parses is written back as it was, and a cache as read is read back
// the same.
#include "dicomlist.h"

#include "fuzzdir.h"

#include <cstdio>
#include <cstdlib>
#include <string>

static std::string dir;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    dir = fuzzdir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text((const char *)data, size), why;
    std::vector<scanentry> all, some;
    if (parselist(text, 0, 0, &all, &why)) {
        if (listtext(all) != text)
            abort();
        // A task's share: entries 1 .. 2.
        if (!parselist(text, 1, 2, &some, &why) || some.size() != (all.size() > 3 ? 2 : all.size() > 1 ? all.size() - 1 : 0))
            abort();
    } else if (why.empty()) {
        abort();
    }
    FILE *f = fopen((dir + "dicom.cache").c_str(), "wb");
    if (!f)
        abort();
    fwrite(data, 1, size, f);
    fclose(f);
    std::vector<std::pair<std::string, cachedhdr>> c, again;
    readcache(dir, &c);
    std::string t = cachetext(c);
    f = fopen((dir + "dicom.cache").c_str(), "wb");
    fwrite(t.data(), 1, t.size(), f);
    fclose(f);
    readcache(dir, &again);
    if (cachetext(again) != t)
        abort();
    return 0;
}
