// The seed box reader over arbitrary bytes: no crash, no leak; a valid
// status comes with finite values under 1e6, and what it read, written
// again by the writer, reads back the same to six decimals.
#include "imagefiles.h"

#include "fuzzdir.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

static std::string box, again;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    std::string d = fuzzdir();
    box = d + "box";
    again = d + "again";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FILE *f = fopen((box + ".vroi").c_str(), "wb");
    if (!f)
        abort();
    fwrite(data, 1, size, f);
    fclose(f);
    double b[6];
    int st = getvroi(box.c_str(), b);
    if (st != st_ok && st != st_bad)
        abort();
    if (st != st_ok)
        return 0;
    for (double v : b)
        if (!std::isfinite(v) || std::fabs(v) >= 1e6)
            abort();
    // The writer keeps six decimals (so a value just under 1e6 may come
    // back as 1e6, which the reader refuses).
    for (double v : b)
        if (std::fabs(v) > 999999)
            return 0;
    double c[6];
    if (writevroi(again.c_str(), b[0], b[1], b[2], b[3], b[4], b[5]) != st_ok ||
        getvroi(again.c_str(), c) != st_ok)
        abort();
    for (int i = 0; i < 6; i++)
        if (std::fabs(c[i] - b[i]) > 5e-7 + 1e-12 * std::fabs(b[i]))
            abort();
    return 0;
}
