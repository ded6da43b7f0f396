// The pieces of one scan's step, shared by the files of quorral-scan: the
// image as the step holds it, what the steps found, and each part of the
// order (input, centre, side, record).
#ifndef QUORRAL_STEP_H
#define QUORRAL_STEP_H

#include "driver.h"
#include "heap.h"
#include "niiread.h"
#include "scan.h"
#include "seedpic.h"

#include <string>
#include <utility>
#include <vector>

// An image's voxels as stored: malloc'd, or (len not 0) within a mapping
// of the converter's private file that begins off bytes before them.
struct voxfreer {
    size_t off = 0, len = 0;
    void operator()(void *p) const;
};
using voxblock = std::unique_ptr<void, voxfreer>;

// A NIfTI image read into memory as stored, and how it is imported:
// the parts the search and the pictures need are imported when they are
// needed, so the imported image is never held whole.
struct niiview {
    niihdr h;
    voxblock data;  // the first volume as stored
    axismap m;
    bool mask = false;
    double add = 0;  // what the import added to every value (the pictures' window follows it)
    bool hu = false;  // CT in Hounsfield units made non-negative: a brain window (decided once, in input)
    hdrvals hv = {0, 0, 0, 0, 0};  // the imported image's header values
};

// What a scan's steps found, for its records and its log.
struct scanstate {
    bool failed = false;             // a step failed (fail): every side fails with it
    std::string failstep, failline;  // the first failure's step and line
    bool sized = false;              // the image's sizes are known
    hdrvals hv = {0, 0, 0, 0, 0};
    std::vector<std::string> warnings;
    std::string log;
};

// How a side ended: whole, or failed at a step (its record names the
// step and gives the step's own line).
enum sidestatus { side_ok, side_failed };

// A side's seed as its record gives it: the seed and its measure, the
// search centre, and for a seed set by hand what the search had found.
struct sideseed {
    std::string x, y, z, meas, cx, cy, cz, corrected;
};

// A side's pictures (names under OUT): the seed box over the image, its
// seed-centred view, CT's whole range, the region's outline; the view's
// geometry and the whole range's window.
struct sidepictures {
    std::string picture, view, full, outline, geometry, window;
};

// The region grown from a side's seed: VOXELS [ML], its flags, its mask
// file (a name under OUT).
struct sideregion {
    std::string size, flags, mask;
};

// One side's result, as its record holds it.
struct sideres {
    sidestatus status = side_ok;
    std::string step, line;  // side_failed: the step that failed, its line
    std::string add, voxel;  // what the import used and knew
    sideseed seed;
    sidepictures pics;
    sideregion region;
};

// The field that a side's region grows in: n voxels from lo along x, y
// and slices (from 0) of the imported image, its voxels, mask and region
// (x fastest).
struct regionfield {
    int32_t lo[3] = {0, 0, 0}, n[3] = {0, 0, 0};
    heaparray<int16_t> vox;
    heaparray<uint8_t> mask, region;
};

// The scan's input, as the order takes it: its files and kind, the
// image (a NIfTI image in memory, or an image pair read in place) and
// its mask.
struct scaninput {
    bool pair = false;
    std::string stem;      // an image pair's name without .hd
    std::string maskpair;  // a mask pair's name without .hd
    niiview img, mask;
};

void fail(scanstate *s, const std::string &step, const std::string &line);

// 1 and 2. The scan's files checked, a DICOM series converted, the image
// read; a failure is recorded in s.
void readinput(const scanopts &o, const scanjob &j, scanstate *s, scaninput *in);
// 3 and 4. The mask read and the search centre taken; false when there is
// no centre of the step's own (a failure recorded, or a pair's search
// takes its centre itself).
bool takecentre(const scanopts &o, const scanjob &j, scanstate *s, scaninput *in, triple *centre);
// What every side of a scan works on: the run's options (OUT: where the
// sides are made), the scan, what its steps found, its input, the search
// centre (`centred`: the step's own; else a pair's search takes it), and
// the search's window where the image is in memory, with where it lies.
struct scanwork {
    const scanopts *o;
    const scanjob *j;
    scanstate *s;
    scaninput *in;
    triple centre;
    bool centred;
    window *win;
    triple winat;
};
// One side to make: its letter and, for a seed set by hand, what the
// side's earlier record found (foundseed()).
struct sideask {
    char side;
    std::string earlier;
};
// 6. One side: the seed (found, or set by hand, which moves the window
// there), its seed box file, its region, its pictures.
sideres doside(scanwork *w, const sideask &a);
// What a side's region grows from: the side, its seed, the search
// centre, the voxel's size in mm (0: not known).
struct growfrom {
    char side;
    triple seed, centre;
    double voxel[3];
};
// The flags of a grown region (region.cpp): the word a record's
// regionflags holds, and how the report names and explains it (why is a
// printf format given the growth's reach in mm).
enum regionflag { rf_leak, rf_crosses, rf_small, rf_count };
struct regionflagkind {
    const char *word, *label, *why;
};
extern const regionflagkind regionflagkinds[rf_count];

// The region grown from the seed's box in a field around the seed
// (region.cpp): its size and flags in r; false with the failure's line.
bool growside(const scanwork &w, const growfrom &g, regionfield *f, sideregion *r, std::string *line);
// The region as a mask file at base + "-region" (regionfile.cpp): a NIfTI
// mask on the grid and affine of the scan's NIfTI image (.nii.gz), or a
// 1-byte image pair for a pair; its name (with suffix), or "" when it
// could not be written (errno saying why where the system said).
std::string writeregion(const scaninput &in, const hdrvals &hv, const regionfield &f, const std::string &base);
// The region's three planes through the picture's voxel `at`, for the
// outline (0 or 1 a voxel).
void regionplanes(const regionfield &f, planes *p);

// The side's record, through the one writer; its keys and values in
// their order (the keys -c declares).
std::vector<std::pair<const char *, std::string>> recordfields(const scanjob &j, char side,
                                                               const scanstate &s, const sideres &r);
bool putrecord(const std::string &res, const scanjob &j, char side, const scanstate &s,
               const sideres &r);
// What a corrected seed keeps of the seed that was found.
std::string foundseed(const std::string &res);

// -a auto (autoadd.cpp): the modality a JSON text names ("" none); that of
// a NIfTI file's BIDS sidecar; the add of an image read with add 0, from
// its modality ("" unknown) and values, set in v and told in s.
std::string sidecarof(const std::string &nii);
void chooseadd(const std::string &modality, scanstate *s, niiview *v);
// Whether an image read with a given add is CT in Hounsfield units made
// non-negative (an add of 1024 to values that reach -500 or below), the
// one decision of the brain window, set in v and told in s.  (-a auto
// decides it with the add.)
void decidehu(scanstate *s, niiview *v);

// A NIfTI file read as `nii2im [-m] [-a N] file` reads it, into memory;
// `name` is how its lines name it; own: the step's own file (the
// converter's), which no one else changes and which is mapped rather than
// copied where it can be.  False with the failure recorded.
bool readnii(const scanopts &o, const std::string &file, const std::string &name, bool mask,
             scanstate *s, niiview *v, bool own = false);
// The voxels clamped in the whole import of an image, among the warnings.
void countclamps(const niiview &v, const std::string &name, scanstate *s);
// The centroid of an imported mask; false when it has no voxel that is
// not 0, or no slice buffer could be had.
bool maskcentroid(const niiview &v, triple *centre);
// The search's window around the centre, imported.
void fillwindow(const niiview &v, volume *w);
// A picture's planes, imported (ctx: the niiview).
void fillplanes(planes *p, const void *ctx);
// The imported image written as a pair, slice by slice, as nii2im does.
bool keeppair(const niiview &v, const std::string &name);

#endif
