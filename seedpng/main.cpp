// seedpng [-v DX,DY,DZ] [-w CENTRE,WIDTH] [-r MASK] im seedvroi png: a
// picture of the seed box that quorral wrote, over three planes of the
// image through the seed; with -v the voxel's size in mm (the panels in
// true proportions, the view 64 mm across), with -w a window of grey
// levels, with -r also the outline of a region (a 1-byte mask pair of the
// image's sizes, such as quorral-scan's SIDE-region) as an overlay of
// the picture, PNG-outline.png beside PNG.png.
#include "seedpic.h"
// The tool's own lines for an image it cannot take, as quorral prints them.
#include "messages.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static const char *usage = " usage: seedpng [-v DX,DY,DZ] [-w CENTRE,WIDTH] [-r MASK] im seedvroi png\n";

// n numbers separated by commas, each finite (however small); false for
// any other text.
static bool numbers(const char *text, double *v, int n)
{
    const char *t = text;
    for (int i = 0; i < n; i++) {
        char *end;
        v[i] = strtod(t, &end);
        if (end == t || !std::isfinite(v[i]) || *end != (i + 1 < n ? ',' : 0))
            return false;
        t = end + 1;
    }
    return true;
}

int main(int argc, char **argv)
{
    const char *prog = argc > 0 && argv[0] ? argv[0] : "seedpng";
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printf("seedpng %s\n%s\n", QUORRAL_VERSION, QUORRAL_LICENCE);
        return 0;
    }
    drawjob job = {nullptr, nullptr, nullptr, false, drawopts(), nullptr};
    drawopts &o = job.opts;
    bool hasv = false, hasw = false;
    const char *mask = nullptr;
    int i = 1;
    // The options, each once, before the three names.
    for (; i + 3 < argc; i += 2) {
        const char *t = argv[i + 1];
        if (strcmp(argv[i], "-v") == 0 && !hasv) {
            hasv = true;
            if (!numbers(t, o.voxel, 3) || !(o.voxel[0] > 0 && o.voxel[1] > 0 && o.voxel[2] > 0)) {
                printf("%s: -v takes the voxel's size in mm as DX,DY,DZ, each above 0, not %s\n", prog, t);
                return 1;
            }
        } else if (strcmp(argv[i], "-w") == 0 && !hasw) {
            hasw = true;
            double w[2];
            if (!numbers(t, w, 2) || !(w[1] > 0)) {
                printf("%s: -w takes a window as CENTRE,WIDTH, WIDTH above 0, not %s\n", prog, t);
                return 1;
            }
            o.centre = w[0];
            o.width = w[1];
        } else if (strcmp(argv[i], "-r") == 0 && !mask) {
            mask = t;
        } else {
            break;
        }
    }
    if (argc - i != 3) {
        printf("%s", usage);
        return 1;
    }
    const char *im = argv[i], *seedvroi = argv[i + 1];
    job.png = argv[i + 2];
    hdrvals hv;
    if (getheader(im, &hv) != st_ok) {
        printf(MSG_HEADER, prog, im);
        return 1;
    }
    if (hv.bpp != 2) {
        printf(MSG_WIDTH, prog, im, hv.bpp);
        return 1;
    }
    std::string outline;
    if (mask) {
        hdrvals mh;
        if (getheader(mask, &mh) != st_ok) {
            printf(MSG_HEADER, prog, mask);
            return 1;
        }
        if (mh.bpp != 1 || mh.slices != hv.slices || mh.columns != hv.columns || mh.rows != hv.rows) {
            printf("%s: region mask %s is not a 1-byte image of %s's sizes\n", prog, mask, im);
            return 1;
        }
        std::string png = suffixed(job.png, ".png", nullptr);
        outline = png.substr(0, png.size() - 4) + "-outline.png";
        job.outline = outline.c_str();
        job.regionpair = mask;
    }
    double box[6];
    errno = 0;
    int st = getvroi(seedvroi, box);
    if (st == st_open) {
        printf("%s: can't read seed box file %s%s\n", prog, seedvroi, because(errno).c_str());
        return -1;
    }
    if (st != st_ok) {
        printf("%s: not a seed box file: %s\n", prog, seedvroi);
        return -1;
    }
    std::string line;
    int ex = drawfile(prog, im, hv, box, job, &line);
    if (ex != 0)
        printf("%s\n", line.c_str());
    return ex;
}
