// The picture of a seed box over an image, from its data file (seedpng)
// or from the image in memory (quorral-scan): the same planes, the same
// picture, the same lines.
#include "seedpic.h"

#include <cerrno>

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

// The picture's name: png, completed to ".png" when it does not end in
// it.  The picture, then the view, then the picture without its window.
static int drawplanes(const char *prog, const planes &p, const boxvox &b, const drawjob &job,
                      std::string *line)
{
    std::string name = suffixed(job.png, ".png", nullptr);
    picture pic = layout(p, b, job.opts);
    if (job.at) {
        pictureat &at = *job.at;
        at = pictureat{{0, 0, 0}, pic.width, pic.height, {pic.ax[0], pic.ax[1], pic.ax[2]}};
        panelstarts(pic, at.x);
    }
    if (!writepng(name.c_str(), pic)) {
        *line = join(prog, ": can't write picture ", name.c_str()) + because(errno);
        return -1;
    }
    // The region's planes through the same voxel, for its outline.
    planes rp;
    if (job.outline) {
        hdrvals hv = {1, p.slices, p.columns, p.rows, 1};
        int32_t bad = 0;
        if (!newplanes(&rp, hv, p.at)) {
            *line = std::string(prog) + ": can't malloc planes";
            return -1;
        }
        if (job.region) {
            job.region(&rp, job.regionctx);
        } else if ((bad = readmaskplanes(&rp, job.regionpair)) != 0) {
            *line = join(prog, ": can't read region mask ", job.regionpair) + " slice: " + std::to_string(bad);
            return -1;
        }
    }
    if (job.view && !writeview(job.view, pic, job.oriented, job.outline ? &rp : nullptr)) {
        *line = join(prog, ": can't write picture ", job.view) + because(errno);
        return -1;
    }
    if (job.full && job.opts.width > 0) {
        setgreys(&pic, greylevels(p));
        if (!writepng(job.full, pic)) {
            *line = join(prog, ": can't write picture ", job.full) + because(errno);
            return -1;
        }
    }
    if (job.outline) {
        if (!outlinepng(job.outline, pic, rp)) {
            *line = join(prog, ": can't write picture ", job.outline) + because(errno);
            return -1;
        }
    }
    return 0;
}

int drawfile(const char *prog, const char *im, const hdrvals &hv, const double box[6],
             const drawjob &job, std::string *line)
{
    datafile df;
    int32_t bad = opencheck(im, hv, &df);
    boxvox b = boxvoxels(box);
    planes p;
    int ex = -1;
    if (bad)
        *line = join(prog, ": can't read image ", im) + " slice: " + std::to_string(bad);
    else if (!newplanes(&p, hv, planesat(hv, b)))
        *line = std::string(prog) + ": can't malloc planes";
    else if ((bad = readplanes(&p, &df)) != 0)
        *line = join(prog, ": can't read image ", im) + " slice: " + std::to_string(bad);
    else
        ex = drawplanes(prog, p, b, job, line);
    closedata(&df);
    return ex;
}

int drawfilled(const char *prog, const hdrvals &hv, const double box[6], const drawjob &job,
               void (*fill)(planes *p, const void *ctx), const void *ctx, std::string *line)
{
    boxvox b = boxvoxels(box);
    planes p;
    if (!newplanes(&p, hv, planesat(hv, b))) {
        *line = std::string(prog) + ": can't malloc planes";
        return -1;
    }
    fill(&p, ctx);
    return drawplanes(prog, p, b, job, line);
}
