// What the step declares to the cohort's scripts, which read it from
// `quorral-scan -c` rather than keep copies, and write it (but the keys)
// into the head of the results table, so that the table's readers need no
// step: the contract's version; the keys of a result record in their
// order; the steps a failed row may name; the kinds of the import's
// warnings (warnings.h) with the pattern (an extended regular expression)
// that each warning of the kind matches whole, and how the report names
// and explains it; the search's figures that the report's flags use; and
// the words of a grown region's flags (region.cpp), named and explained.
#include "step.h"
#include "seedsearch.h"
#include "seedgrow.h"

#include <cstdio>

// Raised when what a reader of the table takes from it changes meaning,
// not when an item is added (a reader refuses a version above its own).
// The tables of 1.1 and 1.2 carry none and are read as of version 1.
static const int contractversion = 2;

const char *const stepnames[] = {"input", "dcm2niix", "nii2im", "quorral", "seedpng", "seedgrow", nullptr};

void printcontract()
{
    printf("contract\t%d\n", contractversion);
    for (const auto &f : recordfields(scanjob(), 'l', scanstate(), sideres()))
        printf("key\t%s\n", f.first);
    for (const char *const *k = stepnames; *k; k++)
        printf("step\t%s\n", *k);
    for (const warnkind &w : warnkinds)
        printf("warning\t%s\t%s\t%s\t%s\n", w.code, w.pattern, w.label, w.why);
    printf("search\tnocand\t%.2f\n", nocandmeas);
    printf("search\treach\t%d %d %d\n", (int)reachx, (int)reachy, (int)reachz);
    for (const regionflagkind &k : regionflagkinds) {
        printf("regionflag\t%s\t%s\t", k.word, k.label);
        // (Every explanation is given the reach; those without a figure ignore it.)
        printf(k.why, growreach);
        printf("\n");
    }
}
