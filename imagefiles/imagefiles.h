// The image pair (header file and data file) and the seed box file.
#ifndef QUORRAL_IMAGEFILES_H
#define QUORRAL_IMAGEFILES_H

#include "heap.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/types.h>

// Data files hold 16-bit voxels low byte first, which is their order in
// memory here: slices are read and written straight, unconverted.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "data files are read in memory order; this host is not little-endian"
#endif

// Status codes of the file operations.  These numbers reach the user in
// the tool's messages, so they never change.
enum {
    st_ok = 0,     // done
    st_open = 1,   // file cannot be opened or created
    st_bad = 2,    // header invalid; data file ends early or read fails;
                   // seed box file could not be written whole
    st_width = 3,  // bytes per pixel is not the reader's width
    st_seek = 5    // data file cannot be positioned at the slice
};

// The end of a line that keeps the system's reason for a failed file
// operation: ": " and strerror(e), or "" for 0 (the system said nothing,
// as of a file's content).  Take e from errno right after the failing
// operation: the operations keep it through their own clean-up.  (Not
// for the tool's own messages, which are fixed.)
inline std::string because(int e)
{
    return e ? std::string(": ") + strerror(e) : "";
}

// Header values, in the order of the header keys.
struct hdrvals {
    int32_t bpp;       // "Bytes per pixel": 1, 2 or 8
    int32_t slices;    // "Size of dimension[0]": 1..maxsize
    int32_t columns;   // "Size of dimension[1]": 1..maxsize
    int32_t rows;      // "Size of dimension[2]": 1..maxsize
    int32_t channels;  // "Number of channels": 1, 3 or 4
};

// The sizes an image may have, in a header and wherever an image is read
// or made (a NIfTI file's first three sizes, the sample makers'): 1 to
// maxsize each.
enum { maxsize = 10000 };
inline bool sizeok(int64_t s)
{
    return s >= 1 && s <= maxsize;
}

// The file name that an operation opens: `name` with `own` suffix,
// replacing a final `replaced` suffix (may be null).
std::string suffixed(const std::string &name, const char *own, const char *replaced);

// The file-name rule of the NIfTI files that the tools and the cohort
// take: the length of the suffix ".nii" or ".nii.gz", in any case, that
// ends `name`, or 0 when it ends in neither (or is nothing but it).  An
// image pair's names are those of suffixed(): ".hd" and ".im", in lower
// case.
size_t niisuffix(const std::string &name);
// Whether s ends in suf, in the same case.
bool endswith(const std::string &s, const std::string &suf);
// An image pair's name without its ".hd" (the name itself without one).
std::string pairstem(const std::string &name);

// Open a file for reading without blocking (a FIFO with no writer would
// hold a plain open forever); -1 when it cannot be opened.  *size: its
// bytes when it is a regular file, else -1.
int openin(const char *path, int64_t *size);
// Open a text file so: st_ok, st_open (cannot be opened) or st_bad (not a
// regular file, the only kind read as text).
int opentext(const char *path, FILE **f);

// Read and validate the header file of `name`.  Anything but a regular
// file reads as empty, so it is invalid.  The values are set to
// their presets first; st_ok, st_open or st_bad.
int getheader(const char *name, hdrvals *hv);

// An open data file, whose slices are read with one open: a run reads
// parts of many slices, and opening the file for each cost more than
// the reads.
struct datafile {
    int fd = -1;
    int32_t width = 0;     // bytes a voxel, as opened
    bool regular = false;  // a regular file, whose size is known
    int64_t size = 0;      // bytes, when regular
};
// st_width (bpp is not `width`; nothing opened), st_open, st_seek (the
// file cannot be positioned, as a pipe) or st_ok.
int opendata(const char *name, int32_t bpp, int32_t width, datafile *df);
// Read rows y0 .. y0 + nrows - 1 of slice `slice` (from 1) of a data file
// of `columns` x `rows` voxels a slice into buf: signed 16-bit voxels
// (getslice2) or bytes (getslice1); a whole slice is rows 0 .. rows - 1.
// st_width when the file was not opened for the reader's width, st_seek
// for a slice before the first (buf untouched), st_bad when the file ends
// first or reading fails.  Positions are 64-bit: slices past 2 GiB are
// read, not wrapped.
int getslice2(datafile *df, int32_t columns, int32_t rows, int32_t slice, int32_t y0,
              int32_t nrows, int16_t *buf);
int getslice1(datafile *df, int32_t columns, int32_t rows, int32_t slice, int32_t y0,
              int32_t nrows, uint8_t *buf);
// Read `bytes` bytes from byte `pos`; st_bad when the file ends first or
// reading fails.
int preaddata(datafile *df, int64_t pos, void *buf, int64_t bytes);
// The same on any open descriptor (a file read otherwise as well).
int preadfd(int fd, int64_t pos, void *buf, int64_t bytes);
void closedata(datafile *df);

// Open the image data file of `name` (2 bytes a voxel, sizes from hv)
// and find the first slice that it cannot hold whole: 1 when it cannot
// be opened or is not a regular file, 0 when it holds every slice.
int32_t opencheck(const char *name, const hdrvals &hv, datafile *df);

// The writer's temporary name for a file at `dest`, as mkstemp takes it:
// in the same folder, "." + the file's name (cut to 100 bytes, so that a
// long name still fits) + "." + "XXXXXX".  No output glob (*.hd, *.im,
// *.vroi, *.png) matches it.  istempname: a name (without its folder)
// that the rule makes, six letters or digits in place of the X's; only
// the writer and what killed writers left bear one.
std::string tempname(const std::string &dest);
bool istempname(const char *name);

// An output file written whole or not at all: bytes go to an exclusive,
// hidden temporary file beside the destination (a link's final target;
// the link stays), synced and then renamed over it; a failure at any
// step leaves the destination as it was and removes the temporary file.
// A device or a FIFO is written directly.  A file that may be written in
// a folder that may not (where no temporary file can stand) is rewritten
// in place: its new bytes are held in memory until the end, then the
// part beyond the older file's end is written first, so that a full disk
// or a size limit leaves the older file as it was; only a kill or an I/O
// error while its older bytes are overwritten leaves it part old, part
// new.
struct outfile {
    int fd = -1;
    std::string dest;  // the file that is replaced
    std::string tmp;   // the temporary file; empty when written where it is
    bool inplace = false;  // rewritten in place, its bytes in `held`
    heapblock held;
    int64_t heldbytes = 0, heldroom = 0;
};
// st_ok, or st_open: the destination is a folder or a file that may not
// be written, or no temporary file can be made beside it.
int openout(const char *path, outfile *o);
// st_ok or st_bad.
int writeout(outfile *o, const void *buf, int64_t bytes);
// dropout removes what is left; any state.
void dropout(outfile *o);
// Synced, closed and renamed into place (or written in place); then
// dropped: st_ok or st_bad.
int commitout(outfile *o);
// The whole file at once: st_ok, st_open or st_bad; on a failure errno
// says why where the system said (0 where it did not), as after
// openout's and commitout's.
int writefile(const char *path, const void *buf, int64_t bytes);
// A new empty file at `path` with exactly `mode`, made under a temporary
// name and linked to its name: it never appears with another mode, and a
// file that stands there is never replaced (a lock file that others may
// hold, say).  st_ok, st_open when a file stands there already, st_bad
// (errno says why).
int newfile(const char *path, mode_t mode);
// Two files that belong together: both synced and checked before either
// is renamed; when the second cannot be placed the first is put back as
// it was.  Both are dropped; st_ok or st_bad.
int placepair(outfile *first, outfile *second);

// Write the seed box file of `name` (".vroi" appended when missing).
// st_ok, st_open (cannot be created) or st_bad (a write or the sync
// failed); on failure an existing file is left as it was.
int writevroi(const char *name, double x0, double x1, double y0, double y1,
              double z0, double z1);

// Read the seed box file of `name` (".vroi" appended when missing): the
// ten lines that writevroi writes, CR LF or LF, into x0, x1, y0, y1, z0,
// z1.  st_ok, st_open (cannot be opened: errno says why), or st_bad for
// any other content (or a file that is not a regular file).
int getvroi(const char *name, double box[6]);

// Write an image pair, for the tool's helper programs: the header file
// of `name` from hv at once, then the data file's bytes in order, then
// both placed together (the data file first, so that a header in place
// always has its data).  st_ok, st_open or st_bad; a failed pair leaves
// an existing pair as it was, and errno says why where the system said.
struct pairout {
    outfile hd, im;
};
int openpair(const char *name, const hdrvals *hv, pairout *p);
int putvoxels(pairout *p, const void *buf, int64_t bytes);
int placeimage(pairout *p);
void droppair(pairout *p);
// All of it at once: `bytes` bytes of voxels.
int writeimage(const char *name, const hdrvals *hv, const void *data, int64_t bytes);

#endif
