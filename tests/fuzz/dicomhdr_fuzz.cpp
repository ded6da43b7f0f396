// The listing's DICOM header reading (GDCM up to the pixel data) and the
// step's figures from it, over arbitrary bytes, with and without the
// preamble.  GDCM itself asserts on some damaged files (an abort in
// Debian's build) and believes damaged lengths of gigabytes, which is
// why the listing reads headers in a child process of bounded memory:
// each input goes there first, and what the child reads is read again
// here, where the sanitizers and the coverage see it: no crash, no leak,
// the same header both ways.
#include "listing.h"

#include "fuzzdir.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

static std::string file;
static hdrchild child;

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
    std::vector<char> yes;
    std::vector<dcmhdr> hs;
    std::vector<sniffed> what;
    readheaders(&child, {file}, &yes, &hs, &what);
    // What the child could not read (GDCM ended it, or a damaged length
    // wanted gigabytes) is no DICOM file to the listing; what it read is
    // read the same here.
    if (child.pid < 0 || !yes[0])
        return 0;
    dcmhdr h;
    if (!readdicom(file, &h) || hdrtext(h) != hdrtext(hs[0]) || (h.sopclass.empty() && h.series.empty()))
        abort();
    // A series's figures from the same header: a tilt and gaps that are
    // numbers.
    figures fig = figuresof({file});
    if ((fig.hastilt && !std::isfinite(fig.tilt)) || fig.hasgaps)
        abort();
    return 0;
}
