// The run of the tool, from its arguments to its exit status.
#ifndef QUORRAL_DRIVER_H
#define QUORRAL_DRIVER_H

#include "imagefiles.h"
#include "messages.h"
#include "seedsearch.h"
#include "volume.h"

#include <cstdint>
#include <string>

// The whole run; prints one line and returns the exit status.
int run(int argc, char **argv);

// The seed of the image pair `im` (its header values hv, 2 bytes a
// voxel) beside its middle, beside the centroid of the mask pair
// `roifile` (null: none) or beside the centre `given` (null: none), as
// the run finds it: the seed and the search centre, or the exit status
// of the failure with its line (no line end).
int seedfile(const char *prog, const char *im, const char *roifile, char side, const hdrvals &hv,
             const triple *given, seedres *r, triple *centre, std::string *line);
// The search centre from the mask pair `roifile` for the image `im` of
// header values img, as the run takes it: the exit status, with the
// failure's line (no line end).
int maskfile(const char *prog, const char *im, const char *roifile, const hdrvals &img,
             triple *centre, std::string *line);
// The measure at `at` of the image pair `im`, read as the search reads
// it: the exit status, with the failure's line (no line end).
int measfile(const char *im, const hdrvals &hv, triple at, double *m, std::string *line);
// A line formatted as printf would (a message of messages.h, say), as
// text without its line end.
std::string say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The seed line, without its line end.
std::string seedline(const char *prog, const seedres &r);

// The search reads only slices and rows near the search centre, so the
// volume holds just that window: at most 27 slices of 21 rows.  Obtain
// the block for the largest window the image allows; false when it
// cannot be had.
bool newvolume(volume *v, const hdrvals &hv);
void freevolume(volume *v);
// A volume given back by its owner on every path.
struct window {
    volume v = {0, 0, 0, 0, 0, 0, 0, nullptr};
    window() = default;
    window(const window &) = delete;
    window &operator=(const window &) = delete;
    ~window() { freevolume(&v); }
};
// Place the window around the search centre, clipped to the image.
void setwindow(volume *v, triple centre);
// Fill the window from the image's data file (opened for 2 bytes a
// voxel), one read per slice.  Returns 0, or the slice that could not be
// read.
int32_t loadwindow(volume *v, datafile *df);

// Middle of the image: the integer halves of the sizes.
triple middle(const hdrvals &hv);

// Sums of the coordinates of the mask's non-zero voxels, and their count.
struct masksums {
    int64_t sx, sy, sz, n;
};

// Add rows y0 .. y0 + nrows - 1 of mask slice z (columns bytes each).
void addmask(masksums *m, const uint8_t *rowsbuf, int32_t columns, int32_t y0, int32_t nrows,
             int32_t z);

// Count and sum of x of the non-zero bytes of one row, in vector steps of
// `vec` bytes: 32 (AVX2), 16 (SSE2) or 1; rowvector() is the widest this
// processor has.
int rowvector();
void rowsums(const uint8_t *row, int32_t columns, int vec, uint64_t *count, uint64_t *sumx);

// The truncated centroid; m.n must be at least 1.
triple centroid(const masksums &m);

#endif
