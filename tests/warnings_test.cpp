// The table of warnings: every form a kind's warning is written in is
// one its pattern matches whole (the scripts and the report sort the
// rows' warnings by these patterns), and a mask's after "mask: ".
#include "warnings.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

struct written {
    warncode c;
    std::string line;
};

TEST(Warnings, EachFormMatchesItsPattern)
{
    const written cases[] = {
        {w_noorient, warnline(w_noorient, "")},
        {w_noorient, warnline(w_noorient, "mask: ")},
        {w_clamped, warnline(w_clamped, 1203LL)},
        {w_firstvolume, warnline(w_firstvolume, "", 3LL)},
        {w_firstvolume, warnline(w_firstvolume, "mask: ", 2LL)},
        {w_volumes, warnline(w_volumes, (size_t)2)},
        {w_tilt, warnline(w_tilt, 18.5)},
        {w_tilt, warnline(w_tilt, -3.04)},
        {w_tilt, warnplain(w_tilt)},
        {w_uneven, warnline(w_uneven, 1.25, 5.0, 2.5)},
        {w_uneven, warnplain(w_uneven)},
        {w_addguessed, warnline(w_addguessed)},
    };
    std::set<int> seen;
    for (const written &w : cases) {
        for (int k = 0; k < w_count; k++) {
            bool match = std::regex_match(w.line, std::regex(warnkinds[k].pattern, std::regex::extended));
            EXPECT_EQ(match, k == w.c) << w.line << " against " << warnkinds[k].code;
        }
        seen.insert(w.c);
    }
    EXPECT_EQ(seen.size(), (size_t)w_count);
    EXPECT_EQ(warnline(w_tilt, 18.5), "gantry tilt 18.5\u00b0 resliced");
    EXPECT_EQ(warnline(w_firstvolume, "mask: ", 2LL), "mask: first volume of 2");
}

TEST(Warnings, TheImportersLines)
{
    EXPECT_EQ(warnsaid(w_clamped, 7LL, "a.nii"), "warning: 7 voxels of a.nii did not fit 16 bits and were clamped");
    EXPECT_EQ(warnsaid(w_noorient, "a.nii"), "warning: a.nii has no usable orientation; written in stored order");
    // The contract's lines are tab-separated: no field holds a tab.
    for (const warnkind &k : warnkinds)
        for (const char *f : {k.code, k.pattern, k.label, k.why})
            EXPECT_EQ(std::string(f).find('\t'), std::string::npos) << k.code;
}
