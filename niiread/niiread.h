// niiread: NIfTI files read and imported as the tool's images (nii2im and
// the cohort's step share it).
#ifndef QUORRAL_NIIREAD_H
#define QUORRAL_NIIREAD_H

#include <nifti2_io.h>
#include <zlib.h>

#include "imagefiles.h"

#include <cmath>
#include <cstdint>
#include <string>

// What the header says, in the host's byte order and in double.
struct niihdr {
    int version;        // 1 or 2
    bool swap;          // stored in the other byte order
    bool single;        // voxels in the header's file, else in the .img
    int64_t dim[8];
    int64_t n[3];       // the first three sizes (1 past dim[0]), once checked
    bool series;        // more than one volume
    int datatype, nbyper;
    double voxoffset;   // where the voxels start, bytes
    double slope, inter;
    int qcode, scode;
    double quatern[6];  // b, c, d, then the offsets x, y, z
    double pixdim[8];
    int units;          // of pixdim[1..3]: NIFTI_UNITS_METER, _MM, _MICRON or 0
    double srow[3][4];
};

// An open file, read through zlib (plain or gzip-compressed).
struct niifile {
    gzFile z;
    int64_t size;  // bytes on disk
    int fd;        // the file under z, for reading it whole
};

// Statuses of the reader, one for each failure line.  nii_open: a file
// that can't be opened (missing, a folder, not a regular file), errno
// saying why where the system said, as the reader leaves it.
enum { nii_ok, nii_read, nii_open, nii_notnifti, nii_sizes, nii_type, nii_memory };

// The header file of the name given: x.hdr for x.img, else the name.
std::string headername(const char *in);
// Reads and checks the header; f stays open for readvolume.  nii_open,
// nii_read (short, a code that names no type),
// nii_notnifti, nii_sizes (a size of the first three outside 1..maxsize,
// the number of dimensions outside 1..7) or nii_type.
int readheader(const std::string &hdr, niihdr *h, niifile *f);
// The first volume's voxels, in the host's byte order, malloc'd: from
// the same file, or from the pair's .img (or .img.gz).  nii_open,
// nii_read or nii_memory.
int readvolume(const std::string &hdr, const niihdr &h, niifile *f, void **data);
// The first volume of a plain single-file NIfTI in the host's byte order,
// mapped in place of readvolume's copy: *data points *off bytes into a
// private read-only mapping of the whole file, *len bytes long
// (munmap((char *)*data - *off, *len) gives it back).  Only for a file no
// other process changes, such as the converter's output in a private
// folder: a mapped file cut short ends the process.  False when the file
// is no such file or can't be mapped; readvolume then reads it.
bool mapvolume(const niihdr &h, const niifile *f, void **data, size_t *off, size_t *len);
void closenii(niifile *f);

// Where each output axis comes from: output x (toward the patient's
// left), y (toward the back) and slices (toward the head) are input axes
// axis[0..2] (0 i, 1 j, 2 k), read backwards where flip is set.
struct axismap {
    int axis[3];
    bool flip[3];
    bool oriented;  // false: no usable orientation, stored order kept
};
axismap orientation(const niihdr &h);

// Rounded to nearest and clamped to -32768..32767; *clamped counts the
// values that did not fit (NaN among them, written as 0; infinities
// become the nearest end).  Inline: it runs for every voxel.
inline int16_t toint16(double v, int64_t *clamped)
{
    if (std::isnan(v)) {
        ++*clamped;
        return 0;
    }
    // Rounded to nearest, halves to even, as nearbyint does in the
    // default rounding mode, without its call: adding and taking away
    // 1.5 * 2^52 leaves no bits below the point.  Larger values are
    // whole numbers already.
    double r = std::fabs(v) < 0x1p51 ? (v + 0x1.8p52) - 0x1.8p52 : v;
    if (r < -32768 || r > 32767) {
        ++*clamped;
        return r < 0 ? -32768 : 32767;
    }
    return (int16_t)r;
}

// The imported image's header values: x, y and slices as the axis map
// gives them; 1 byte a voxel for a mask, else 2.
hdrvals importsizes(const niihdr &h, const axismap &m, bool mask);
// The imported image's voxel size in mm along x, y and slices: the
// pixdim of the input axis that each takes (in metres or microns where
// the header says so, else mm); false when any is not a number above 0.
bool importvoxel(const niihdr &h, const axismap &m, double v[3]);
// Slice z (from 0) of the imported image into buf (columns x rows of
// int16, or of bytes for a mask: 1 where the value is not 0 and not
// NaN).  Values are scaled by scl_slope and scl_inter when the slope is
// set (for every type), `add` added, then rounded and clamped; *clamped
// grows by the values that did not fit.
void importslice(const niihdr &h, const void *data, const axismap &m, bool mask, double add,
                 int32_t z, void *buf, int64_t *clamped);
// Part of slice z (from 0) of the imported image: columns x0 .. x0 +
// nx - 1 of rows y0 .. y0 + ny - 1, as importslice gives them, into buf
// (ny rows of nx voxels).  So the image can be used without holding all
// of it imported.
void importrows(const niihdr &h, const void *data, const axismap &m, double add, int32_t z,
                int32_t x0, int32_t nx, int32_t y0, int32_t ny, int16_t *buf);
// The number of voxels that importslice would clamp over the whole
// image (not a mask), counted without importing it.
int64_t importclamps(const niihdr &h, const void *data, double add);
// Whether a value of the image (scaled, without -a) is `limit` or less.
bool importbelow(const niihdr &h, const void *data, double limit);
// The failure line for a reader status (not nii_ok), as nii2im prints it
// without its line end; for nii_open with the system's reason in errno,
// so nothing may come between the reader and this line.
std::string niiline(int st, const niihdr &h, const char *prog, const char *in);

#endif
