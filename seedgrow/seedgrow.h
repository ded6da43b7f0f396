// seedgrow: the region that grows from a seed box, by ITK's
// confidence-connected filter.  ITK lives only in the module
// (grow.cpp, built as a shared module that nothing links); programs call
// growregion (load.cpp), which loads the module the first time a region
// is grown, so that a process that grows none never loads ITK.  The
// module's one entry point takes plain structs and returns a status: no
// exception and no C++ type crosses it.
#ifndef QUORRAL_SEEDGROW_H
#define QUORRAL_SEEDGROW_H

#include <cstdint>
#include <string>

// The growth's fixed parameters, the same for every scan (docs/method.md
// says how they were chosen): the interval is the region's mean, this
// many standard deviations either way; it is taken anew from the region
// this many times; the first interval comes from the seed box's own
// voxels (neighbourhood radius 0: the box is the neighbourhood).
constexpr double growmultiplier = 2.5;
constexpr int32_t growiterations = 1;
constexpr int32_t growradius = 0;
// The growth limit: a field reaching this many mm from the seed box's
// middle along each axis (voxels of 1 mm where the voxel's size is not
// known; at least 7 voxels, the seed box's reach), clipped to the image.
// A region that reaches the field's edge (the image's edge or this
// limit) has leaked.
constexpr double growreach = 30;

extern "C" {

// The field the region grows in: n[0] x n[1] x n[2] voxels, x fastest,
// then y, then z; the seeds: every voxel of the box (inclusive field
// coordinates, inside the field) that the mask, when given, holds.
struct growfield {
    const int16_t *vox;
    const uint8_t *mask;  // null: none; else not 0 where growth may go
    int32_t n[3];
    int32_t box[6];       // x0 x1 y0 y1 z0 z1
    double multiplier;
    int32_t iterations, radius;
};

enum { grow_ok = 0, grow_memory = 1, grow_failed = 2 };

// The module's entry point: the region into `region` (n[0] x n[1] x
// n[2] bytes, 1 inside, 0 outside); grow_ok, grow_memory, or grow_failed
// with ITK's words in why (whylen bytes, ended by a null).
typedef int (*growfn)(const growfield *f, uint8_t *region, char *why, int32_t whylen);
int quorral_seedgrow(const growfield *f, uint8_t *region, char *why, int32_t whylen);
}

// The module's name, and where it lies: beside the program (a build
// folder), else in the folder `libexec` relative to it (an install).
#define SEEDGROW_MODULE "quorral-seedgrow.so"

// Loads the module (once) and grows the region; grow_ok, else a status
// with the line that says why (the module missing or not loadable is
// grow_failed).
int growregion(const growfield &f, uint8_t *region, const std::string &libexec, std::string *why);

#endif
