// nii2im [-m] [-a N] in out: a NIfTI-1 or NIfTI-2 file (.nii, .nii.gz,
// or a .hdr/.img pair) to the image pair out.hd and out.im, axial, x
// toward the patient's left, y toward the back, slices toward the head.
// -a N adds N to every value before rounding (CT in Hounsfield units:
// -a 1024 gives the non-negative numbers the seed measure is made for).
// -m writes a mask: one byte a voxel, 1 where the value is not 0.
#include "niiread.h"
#include "warnings.h"
#include "addrule.h"
#include "imagefiles.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

static const char *prog = "nii2im";

// Writes the pair whole or not at all.  Returns the exit status.
static int convert(const niihdr &h, const void *data, const axismap &m, bool mask, double add,
                   const char *in, const char *out)
{
    hdrvals hv = importsizes(h, m, mask);
    int64_t pps = (int64_t)hv.columns * hv.rows;
    void *buf = malloc((size_t)(pps * hv.bpp));
    if (!buf) {
        printf("%s: can't malloc slice\n", prog);
        return -1;
    }
    int64_t clamped = 0;
    pairout po;
    errno = 0;
    int st = openpair(out, &hv, &po);
    for (int32_t z = 0; z < hv.slices && st == st_ok; z++) {
        importslice(h, data, m, mask, add, z, buf, &clamped);
        st = putvoxels(&po, buf, pps * hv.bpp);
    }
    st = st == st_ok ? placeimage(&po) : (droppair(&po), st);
    int why = errno;
    free(buf);
    if (st != st_ok) {
        printf("%s: can't write %s%s\n", prog, out, because(why).c_str());
        return -1;
    }
    if (clamped)
        printf("%s: %s\n", prog, warnsaid(w_clamped, (long long)clamped, in).c_str());
    return 0;
}

// The options before the last two arguments: -m, -a N.
static bool getopts(int argc, char **argv, bool *mask, double *add)
{
    *mask = false;
    *add = 0;
    if (argc < 3)
        return false;
    bool seen = false;
    for (int i = 1; i < argc - 2; i++) {
        if (strcmp(argv[i], "-m") == 0 && !*mask) {
            *mask = true;
        } else if (strcmp(argv[i], "-a") == 0 && !seen && i + 1 < argc - 2) {
            if (!addvalue(argv[++i], add))
                return false;
            seen = true;
        } else {
            return false;
        }
    }
    // An option where the input belongs is a mistake, not a file name; an
    // empty output name would write ".hd" and ".im" in the current folder.
    const char *in = argv[argc - 2];
    return strcmp(in, "-m") != 0 && strcmp(in, "-a") != 0 && argv[argc - 1][0] != 0;
}

int main(int argc, char **argv)
{
    prog = argc > 0 && argv[0] ? argv[0] : prog;
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printf("nii2im %s\n%s\n", QUORRAL_VERSION, QUORRAL_LICENCE);
        return 0;
    }
    bool mask;
    double add;
    if (!getopts(argc, argv, &mask, &add)) {
        printf(" usage: nii2im [-m] [-a N] in out\n");
        return 1;
    }
    const char *in = argv[argc - 2], *out = argv[argc - 1];
    // Every check is made here; nothing but these lines is printed.
    std::string hdr = headername(in);
    niihdr h;
    niifile f = {nullptr, -1, -1};
    void *data = nullptr;
    int st = readheader(hdr, &h, &f);
    if (st == nii_ok)
        st = readvolume(hdr, h, &f, &data);
    closenii(&f);
    if (st != nii_ok) {
        printf("%s\n", niiline(st, h, prog, in).c_str());
        return st == nii_memory ? -1 : 1;
    }
    if (h.series)
        printf("%s: %s\n", prog, warnsaid(w_firstvolume, in).c_str());
    axismap m = orientation(h);
    if (!m.oriented)
        printf("%s: %s\n", prog, warnsaid(w_noorient, in).c_str());
    int ex = convert(h, data, m, mask, add, in, out);
    free(data);
    return ex;
}
