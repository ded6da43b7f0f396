// What the step declares to the cohort's scripts, which read it from
// `quorral-scan -c` rather than keep copies: the keys of a result record
// in their order, the steps a failed row may name, and the kinds of the
// import's warnings with the pattern (an extended regular expression)
// that each warning of the kind matches whole; and the search's figures
// that the report's flags use.
#include "step.h"
#include "seedsearch.h"

#include <cstdio>

const char *const stepnames[] = {"input", "dcm2niix", "nii2im", "quorral", "seedpng", "seedgrow", nullptr};

// The words of a record's regionflags (region.cpp sets them).
const char *const regionflagwords[] = {"leak", "crosses", "small", nullptr};

// A mask's warnings are its image's, after "mask: ".
const warnkind warnkinds[] = {
    {"noorient", "(mask: )?no usable orientation"},
    {"clamped", "[0-9]+ voxels clamped"},
    {"firstvolume", "(mask: )?first volume of [0-9]+"},
    // A DICOM series of which the converter made several volumes.
    {"volumes", "first of [0-9]+ volumes the converter made"},
    // What was done with a DICOM series's image: the converter's
    // corrected copy taken, with its figures.
    {"tilt", "gantry tilt (-?[0-9]+\\.[0-9]\u00b0 )?resliced"},
    {"uneven", "uneven slices (\\([0-9]+\\.[0-9]\u2013[0-9]+\\.[0-9] mm\\) )?resliced( to [0-9]+\\.[0-9] mm)?"},
    // -a auto with nothing that says what the scan is.
    {"addguessed", "add guessed"},
    {nullptr, nullptr},
};

void printcontract()
{
    for (const auto &f : recordfields(scanjob(), 'l', scanstate(), sideres()))
        printf("key\t%s\n", f.first);
    for (const char *const *k = stepnames; *k; k++)
        printf("step\t%s\n", *k);
    for (const warnkind *w = warnkinds; w->code; w++)
        printf("warning\t%s\t%s\n", w->code, w->pattern);
    printf("search\tnocand\t%.2f\n", nocandmeas);
    printf("search\treach\t%d %d %d\n", (int)reachx, (int)reachy, (int)reachz);
    for (const char *const *k = regionflagwords; *k; k++)
        printf("regionflag\t%s\n", *k);
}
