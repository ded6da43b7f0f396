// The DICOM transfer syntaxes, in one table that the listing (which copy
// of an image it keeps) and the step (whether a series must be decoded
// before the converter reads it) both read.
#include "scanlist.h"

#include <cstring>

namespace {
struct syntax {
    const char *uid;   // a plain syntax's UID; an encoding's UID or the prefix of its family
    bool plain;        // read by the converter as it is (uncompressed)
    const char *name;  // an encoding's short name, for lines
};

// The plain syntaxes first, in the order a copy is preferred: explicit
// little endian, implicit little endian, explicit big endian.
const syntax syntaxes[] = {
    {"1.2.840.10008.1.2.1", true, nullptr},
    {"1.2.840.10008.1.2", true, nullptr},
    {"1.2.840.10008.1.2.2", true, nullptr},
    {"1.2.840.10008.1.2.4.80", false, "JPEG-LS"},
    {"1.2.840.10008.1.2.4.81", false, "JPEG-LS"},
    {"1.2.840.10008.1.2.4.9", false, "JPEG 2000"},
    {"1.2.840.10008.1.2.4.5", false, "JPEG"},
    {"1.2.840.10008.1.2.4.7", false, "JPEG"},
    {"1.2.840.10008.1.2.1.99", false, "Deflated"},
    {"1.2.840.10008.1.2.5", false, "RLE"},
};
// A file that names no syntax is read as implicit little endian (the
// table's second).
const int implicitrank = 1;
}  // namespace

int syntaxrank(const std::string &ts)
{
    if (ts.empty())
        return implicitrank;
    int rank = 0;
    for (const syntax &s : syntaxes) {
        if (!s.plain || ts == s.uid)
            break;
        rank++;
    }
    return rank;
}

bool plainsyntax(const std::string &ts)
{
    // The rank of a syntax that is not plain is the first encoding's place.
    return syntaxes[syntaxrank(ts)].plain;
}

std::string encodingname(const std::string &ts)
{
    for (const syntax &s : syntaxes)
        if (!s.plain && ts.compare(0, strlen(s.uid), s.uid) == 0)
            return s.name;
    return ts.empty() ? "an unknown encoding" : ts;
}
