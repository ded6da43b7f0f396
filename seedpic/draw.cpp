// The picture of a seed box over an image, from its data file (seedpng)
// or from the image in memory (quorral-scan): the same planes, the same
// picture, the same lines.
#include "seedpic.h"

#include <cstdlib>
#include <cstring>

static std::string join(const char *prog, const char *text, const char *name)
{
    return std::string(prog) + text + name;
}

// A seed outside the image is drawn at the nearest plane inside.
static triple planesat(const hdrvals &hv, const boxvox &b)
{
    return {clip(b.seed.x, 0, hv.columns - 1), clip(b.seed.y, 0, hv.rows - 1),
            clip(b.seed.z, 1, hv.slices)};
}

// The picture's name: png, completed to ".png" when it does not end in it.
static int drawplanes(const char *prog, const planes &p, const boxvox &b, const char *png,
                      const char *view, bool oriented, pictureat *at, std::string *line)
{
    std::string name = suffixed(png, ".png", nullptr);
    picture pic = layout(p, b);
    if (at) {
        *at = pictureat{pic.zoom, pic.skip, {0, 0, 0}, pic.width, pic.height};
        panelstarts(pic, at->x);
    }
    int ex = 0;
    if (!writepng(name.c_str(), pic)) {
        *line = join(prog, ": can't write picture ", name.c_str());
        ex = -1;
    } else if (view && !writeview(view, pic, oriented)) {
        *line = join(prog, ": can't write picture ", view);
        ex = -1;
    }
    freepicture(&pic);
    return ex;
}

int drawfile(const char *prog, const char *im, const hdrvals &hv, const double box[6],
             const char *png, const char *view, bool oriented, pictureat *at,
             std::string *line)
{
    datafile df;
    int32_t bad = opencheck(im, hv, &df);
    boxvox b = boxvoxels(box);
    planes p = planes{0, 0, 0, {0, 0, 0}, nullptr, nullptr, nullptr, nullptr, 0};
    int ex = -1;
    if (bad)
        *line = join(prog, ": can't read image ", im) + " slice: " + std::to_string(bad);
    else if (!newplanes(&p, hv, planesat(hv, b)))
        *line = std::string(prog) + ": can't malloc planes";
    else if ((bad = readplanes(&p, &df)) != 0)
        *line = join(prog, ": can't read image ", im) + " slice: " + std::to_string(bad);
    else
        ex = drawplanes(prog, p, b, png, view, oriented, at, line);
    freeplanes(&p);
    closedata(&df);
    return ex;
}

int drawfilled(const char *prog, const hdrvals &hv, const double box[6], const char *png,
               const char *view, bool oriented, void (*fill)(planes *p, const void *ctx),
               const void *ctx, pictureat *at, std::string *line)
{
    boxvox b = boxvoxels(box);
    planes p;
    if (!newplanes(&p, hv, planesat(hv, b))) {
        *line = std::string(prog) + ": can't malloc planes";
        return -1;
    }
    fill(&p, ctx);
    int ex = drawplanes(prog, p, b, png, view, oriented, at, line);
    freeplanes(&p);
    return ex;
}
