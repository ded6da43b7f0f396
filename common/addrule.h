// The rule of -a, the value added to every voxel on import: nii2im's
// whole number, and the cohort step's and listing's "auto" or such a
// number.  A header only, so that the listing (scanlist) needs no NIfTI
// reader for it.
#ifndef QUORRAL_ADDRULE_H
#define QUORRAL_ADDRULE_H

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

// The value of -a N: an integer of at most 65535 either way, more than
// any 16-bit shift needs; false for any other text.
inline bool addvalue(const char *text, double *add)
{
    char *end;
    errno = 0;
    long n = strtol(text, &end, 10);
    if (end == text || *end || errno || n < -65535 || n > 65535)
        return false;
    *add = (double)n;
    return true;
}

// -a of the cohort's step and listing: "auto" (*autoadd) or such a value;
// false for any other text, which addrefused() refuses in a line.
inline bool addoption(const char *text, bool *autoadd, double *add)
{
    *autoadd = strcmp(text, "auto") == 0;
    return *autoadd || addvalue(text, add);
}

inline std::string addrefused(const char *text)
{
    return std::string("-a takes auto or a whole number from -65535 to 65535, not ") + text;
}

#endif
