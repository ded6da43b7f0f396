// The listing's DICOM header reading (GDCM up to the pixel data) over
// arbitrary bytes, with and without the preamble: no crash, no leak.
#include "dicomlist.h"

#include "fuzzdir.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

static std::string file;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    file = fuzzdir() + "f";
    quietgdcm();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FILE *f = fopen(file.c_str(), "wb");
    if (!f)
        abort();
    fwrite(data, 1, size, f);
    fclose(f);
    dcmhdr h;
    if (readdicom(file, &h) && h.sopclass.empty() && h.series.empty())
        abort();
    // A series's figures from the same header: a tilt and gaps that are
    // numbers.
    figures f = figuresof({file});
    if ((f.hastilt && !std::isfinite(f.tilt)) || f.hasgaps)
        abort();
    return 0;
}
