// seedpic: the picture of where the seed landed, for quality control
// (seedpng and the cohort's step share it).
#ifndef QUORRAL_SEEDPIC_H
#define QUORRAL_SEEDPIC_H

#include "heap.h"
#include "imagefiles.h"
#include "volume.h"

#include <cstdint>
#include <string>
#include <vector>

// The three planes through a voxel of the image: the slice at its z
// (rows x columns), the plane at its row (slices x columns) and the plane
// at its column (slices x rows), each row after row; and a buffer of
// bufrows whole rows for reading them.  The planes own their memory.
struct planes {
    int32_t columns = 0, rows = 0, slices = 0;
    triple at = {0, 0, 0};  // inside the image
    heaparray<int16_t> axial, coronal, sagittal;
    heaparray<char> buf;
    int64_t bufrows = 0;
};

// Obtain the planes' memory; false when it cannot be had.
bool newplanes(planes *p, const hdrvals &hv, triple at);
// Read the planes from the data file, in order through the buffer.
// Returns 0, or the first slice that could not be read.
int32_t readplanes(planes *p, datafile *df);

// The voxels that a seed box names, as inclusive ranges, and the seed at
// its middle.  Not clipped to the image.
struct boxvox {
    int32_t xa, xb, ya, yb, za, zb;
    triple seed;
};
boxvox boxvoxels(const double box[6]);

// What a picture is drawn with besides the image: the voxel's size in mm
// along x, y and z (all 0: not known, each voxel drawn square), and a
// window of grey levels, its centre and width in the image's values
// (width 0: the picture's own rule, greylevels).
struct drawopts {
    double voxel[3] = {0, 0, 0};
    double centre = 0, width = 0;
};

// Grey levels: values at or below lo are black, at or above hi white.
struct greywin {
    double lo, hi;
};
// Over the voxels of the three planes: a soft-tissue window (level 40,
// width 400) when the values look like Hounsfield units (the 1st
// percentile is -500 or lower, so that a few stray voxels do not decide),
// else the 1st to 99th percentile.
greywin greylevels(const planes &p);
uint8_t grey(const greywin &w, int32_t v);
// The palette entry of that grey.
uint8_t greypen(uint8_t g);

// The picture's palette: grey levels by their own number, but for two
// entries that show the marks drawn over the grey (greys 1 and 254 are
// drawn as 0 and 255: one byte a pixel instead of three, a third of the
// work for the compressor).
enum : uint8_t { boxpen = 1, seedpen = 254, letterpen = 253 };
enum : uint32_t { boxcolour = 0xff0000, seedcolour = 0x00ff00, lettercolour = 0xffff00 };
uint32_t penrgb(int pen);

// Along one axis of the picture, pixel p (counted from a panel's first
// column, or from row 0) shows voxel floor(p * n / d); voxel v covers
// pixel positions v * d / n up to (v + 1) * d / n.
struct axisscale {
    int32_t n, d;
};

// The picture: the three panels side by side with a gap between them,
// the slice planes head up (the last slice at the top), each axis drawn
// at its own scale (ax: x, y, slices) so that a millimetre is as wide as
// high wherever the voxel's size is known.  The finest axis is drawn
// `zoom` pixels a voxel, or `skip` voxels a pixel, whichever is not 1:
// small images are scaled up until every panel is at least 256 pixels
// high, but no picture is wider or higher than maxside; a large one is
// scaled down to fit.  Without voxel sizes every axis is the finest.
// A voxel is drawn at most maxstretch times as long as the finest.
enum { maxside = 4096, minpanel = 256, maxstretch = 1000 };
// The pixels of a panel that show one voxel, for the pixel columns of
// an axis: pixel columns first .. the next run's first - 1 show voxel v.
struct pixelrun {
    int32_t v, first;
};
struct picture {
    const planes *p = nullptr;
    boxvox box = {0, 0, 0, 0, 0, 0, {0, 0, 0}};
    greywin win = {0, 0};
    heaparray<uint8_t> greys;  // pen of every value from -32768 on; null: worked out each time
    double voxel[3] = {0, 0, 0};  // as drawopts gave them
    int32_t zoom = 1, skip = 1, gap = 4, width = 0, height = 0;
    axisscale ax[3] = {{1, 1}, {1, 1}, {1, 1}};
    // The voxels shown along x and y, each with its first pixel column,
    // and after them the end of the panel.
    std::vector<pixelrun> runs[2];
};
picture layout(const planes &p, const boxvox &box, const drawopts &o);
// The grey levels, and the table of their pens.
void setgreys(picture *pic, const greywin &w);
// Pixels that n voxels take along an axis of that scale.
int64_t pixels(const axisscale &a, int32_t n);
// One row of the picture as palette entries (width bytes).
void picturerow(const picture &pic, int32_t py, uint8_t *row);

// One panel: across (h) and down (v) in voxels, their scales, its voxels
// row after row (from the last row up when flip is set), the box's
// outline there (the box clipped to the panel; drawn only when the
// panel's plane cuts the box and the clipped box is not empty), and the
// seed's place, all in panel coordinates.
struct panel {
    const int16_t *vox;
    int32_t across, down;
    int ah, av;  // the axes across and down: 0 x, 1 y, 2 slices
    bool flip;
    bool drawn;
    int32_t ha, hb, va, vb;
    int32_t sh, sv;
};
// The picture's three panels: the slice, the row plane, the column plane.
void panelsof(const picture &pic, panel out[3]);
// The pixel column where each panel begins.
void panelstarts(const picture &pic, int32_t x[3]);

// Any palette picture as PNG: its sizes, its palette (0xRRGGBB), and its
// rows (width palette entries each) from row(ctx, y, out).
struct pngrows {
    int32_t width, height;
    uint32_t palette[256];
    void (*row)(const void *ctx, int32_t y, uint8_t *out);
    const void *ctx;
    bool clear0 = false;  // palette entry 0 wholly transparent (an overlay)
};
// False on any failure, errno saying why (0 where the system did not).
bool writepngrows(const char *path, const pngrows &pic);

// The seed-centred view of a picture, as PNG: its three panels cut to a
// square of viewside pixels around the seed, the box and seed marked as
// in the picture (cells outside the image black), and when `oriented`
// the patient's directions (R L A P S I, in yellow: pen 253, whose grey
// shows as 252) at the panel edges; with a region's planes, the cells of
// the region beside a cell outside it in regioncolour (pen 2, whose grey
// then shows as 3).  With the voxel's size known each
// square covers viewfield mm; without, viewreach voxels either way of
// the seed, each voxel viewzoom pixels wide.
enum { viewreach = 32, viewzoom = 2, viewgap = 4, viewside = (2 * viewreach + 1) * viewzoom, viewfield = 64 };
bool writeview(const char *path, const picture &pic, bool oriented, const planes *region = nullptr);

// Write a picture to `path` as PNG through a temporary file in the same
// folder, renamed into place only when whole.  False on any failure, with
// no file left behind.
bool writepng(const char *path, const picture &pic);

// Where the picture's panels lie, for a viewer that maps its pixels back
// to voxels: panel k from pixel column x[k] on, the picture width x
// height, and each axis's scale.
struct pictureat {
    int32_t x[3], width, height;
    axisscale ax[3];
};

// What to draw: the picture (".png" appended when missing), with `view`
// not null also the seed-centred view, with `full` not null and a window
// in `opts` also the picture drawn without the window; with `at` not
// null, where the picture's panels lie.
struct drawjob {
    const char *png;
    const char *view;
    const char *full;
    bool oriented;
    drawopts opts;
    pictureat *at;
    // With `outline` not null, a region's outline as an overlay of the
    // picture (outlinepng): the region from `region` (its planes filled
    // by the caller, ctx passed on), else from the mask pair `regionpair`.
    const char *outline = nullptr;
    void (*region)(planes *p, const void *ctx) = nullptr;
    const void *regionctx = nullptr;
    const char *regionpair = nullptr;
};

// A region's outline over a picture: a PNG of the picture's size, clear
// but for the pixels of the region's edge in each panel (a pixel of the
// region beside one that is not), in regioncolour.  rp: the region's
// planes through the picture's voxel, 0 or 1 a voxel.
enum : uint32_t { regioncolour = 0x00e5ff };
bool outlinepng(const char *path, const picture &pic, const planes &rp);
// The picture's layout over other planes of the same sizes (a region's),
// without greys.
picture samelayout(const picture &pic, const planes &rp);
// The seed-centred view draws a region's outline (with its planes) in
// this pen; a grey of its number is drawn as the next.
enum : uint8_t { regionpen = 2 };
// The planes of a 1-byte mask pair (1 where not 0); 0, or the first
// slice that could not be read.
int32_t readmaskplanes(planes *p, const char *name);

// The picture of the seed box `box` (as the seed box file holds it) over
// the image, from the image's data file.  Returns the exit status, 0 or
// -1 with the failure's line in *line.
int drawfile(const char *prog, const char *im, const hdrvals &hv, const double box[6],
             const drawjob &job, std::string *line);

// As drawfile, from planes that `fill` gives (from an image held some
// other way; ctx is passed on).
int drawfilled(const char *prog, const hdrvals &hv, const double box[6], const drawjob &job,
               void (*fill)(planes *p, const void *ctx), const void *ctx, std::string *line);

#endif
