#include "warnings.h"

#include <cstdarg>
#include <cstdio>

// A mask's warnings are its image's, after "mask: " (the first argument
// of those kinds: "" or "mask: ").
const warnkind warnkinds[w_count] = {
    {"noorient", "%sno usable orientation", "", "(mask: )?no usable orientation",
     "warning: %s has no usable orientation; written in stored order", "no orientation",
     "The import found no usable orientation in the scan's header: l and r are then the image's "
     "column directions only, not the patient's sides."},
    {"clamped", "%lld voxels clamped", "", "[0-9]+ voxels clamped",
     "warning: %lld voxels of %s did not fit 16 bits and were clamped", "voxels clamped",
     "The import clamped voxels whose values did not fit 16 bits (N voxels clamped): bright or dark "
     "spots may be cut off; check the scan's scaling or --add."},
    {"firstvolume", "%sfirst volume of %lld", "", "(mask: )?first volume of [0-9]+",
     "warning: %s holds more than one volume; the first is written", "first volume",
     "The scan (or its mask) holds several volumes (first volume of N): only the first was read."},
    // A DICOM series of which the converter made several volumes (an
    // enhanced object's echoes or image types).
    {"volumes", "first of %zu volumes the converter made", "", "first of [0-9]+ volumes the converter made",
     "", "several volumes",
     "The converter made several volumes of the DICOM series (first of N volumes the converter made: "
     "echoes or image types of one object): the first was seeded."},
    // What was done with a DICOM series's image: the converter's
    // corrected copy taken, with its figures where the headers give them.
    {"tilt", "gantry tilt %.1f\u00b0 resliced", "gantry tilt resliced",
     "gantry tilt (-?[0-9]+\\.[0-9]\u00b0 )?resliced", "", "gantry tilt",
     "The scan was acquired with a tilted gantry (gantry tilt N\u00b0 resliced): its image is the "
     "converter's copy resliced upright, so the seed lies on that grid."},
    {"uneven", "uneven slices (%.1f\u2013%.1f mm) resliced to %.1f mm", "uneven slices resliced",
     "uneven slices (\\([0-9]+\\.[0-9]\u2013[0-9]+\\.[0-9] mm\\) )?resliced( to [0-9]+\\.[0-9] mm)?", "",
     "uneven slices",
     "The slices were unevenly spaced or some were missing (uneven slices (A\u2013B mm) resliced to "
     "C mm): its image is the converter's copy resliced to even slices."},
    // -a auto with nothing that says what the scan is.
    {"addguessed", "add guessed", "", "add guessed", "", "add guessed",
     "--add auto found nothing that says what the scan is (no DICOM modality, no sidecar): the add "
     "was judged by its values alone."},
};

static std::string format(const char *fmt, va_list ap)
{
    va_list again;
    va_copy(again, ap);
    char small[256];
    int n = vsnprintf(small, sizeof small, fmt, ap);
    std::string s;
    if (n < 0) {
        va_end(again);
        return s;
    }
    if ((size_t)n < sizeof small) {
        s.assign(small, (size_t)n);
    } else {
        s.resize((size_t)n + 1);
        vsnprintf(&s[0], s.size(), fmt, again);
        s.resize((size_t)n);
    }
    va_end(again);
    return s;
}

std::string warnline(int c, ...)
{
    va_list ap;
    va_start(ap, c);
    std::string s = format(warnkinds[c].line, ap);
    va_end(ap);
    return s;
}

std::string warnplain(warncode c)
{
    return warnkinds[c].plain;
}

std::string warnsaid(int c, ...)
{
    va_list ap;
    va_start(ap, c);
    std::string s = format(warnkinds[c].said, ap);
    va_end(ap);
    return s;
}
