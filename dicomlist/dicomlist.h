// dicomlist: what the scans of a cohort folder are, with DICOM headers
// read by GDCM: the folder walked (each folder once, by device and inode),
// DICOM files grouped into series by their headers, each image volume a
// scan, the scans' names, what is skipped and why, the header cache in
// OUT; and what the step asks GDCM of a series (its encoding, the tilt and
// slice gaps of a corrected copy, its decoding).  Built into quorral-dicom
// alone, so that quorral-scan does not load GDCM; the cohort's scripts
// read the listing from `quorral-scan -L` and decide none of it.
#ifndef QUORRAL_DICOMLIST_H
#define QUORRAL_DICOMLIST_H

#include "scanlist.h"

#include <cstdint>
#include <string>
#include <vector>

// A listing: the scans sorted by name, the lines to show (in order), the
// skipped names with their reasons (each also among the lines), and the
// text of OUT's header cache when it changed ("" when it did not, or
// without OUT).  The listing only reads OUT: the caller writes the cache
// once it holds OUT's lock (a plan or a dry run writes nothing).
struct listing {
    std::vector<scanentry> scans;
    std::vector<std::string> lines;
    std::vector<skipentry> skips;
    std::string cache;
};

// Lists the folder `top` (absolute).  False when top itself cannot be
// read (the line in l->lines).  With o.out, reads OUT's header cache.
bool listdir(const std::string &top, const listopts &o, listing *l);

// DICOM headers, through GDCM.
struct dcmhdr {
    std::string sopclass, series, ts, modality, desc, imagetype;
    std::string sopuid;   // SOPInstanceUID
    std::string maker;    // Manufacturer
    std::string orient;   // ImageOrientationPatient, as written
    std::string te;       // EchoTime, as written
    std::string acqtime;  // AcquisitionTime (AcquisitionDateTime of enhanced objects)
    // The distinct slice positions of its frames, each "x,y,z" in mm to
    // two decimals, space-separated ("" unknown).
    std::string positions;
    int number = -1;    // SeriesNumber, -1 none
    int instance = -1;  // InstanceNumber, -1 none
    int echo = 0;       // EchoNumbers, 0 none
    int frames = 1;     // NumberOfFrames
    int samples = 1;    // SamplesPerPixel
    int rows = 0, columns = 0;
    int mosaic = 0;     // slices tiled in each image of a mosaic, 0 none
    bool pixels = false;
};
// The header of a regular file up to the pixel data (dicomheader,
// dicomread.h); false when it is no DICOM file, GDCM cannot read it or
// it is no object of an export.
bool readdicom(const std::string &path, dcmhdr *h);
// What a file's first bytes say it is (sniff.cpp), without GDCM: a DICOM
// file, or one that must be unpacked before it is listed.
enum class sniffed { none, dicom, gzdicom, zip, tar, gztar };
sniffed sniff(const std::string &path);
bool dicommark(const unsigned char *b, size_t n);
// The reason a file of that kind is skipped when GDCM can't read it as a
// DICOM file ("damaged DICOM file" for sniffed::dicom; "" for none).
const char *sniffreason(sniffed k);
// GDCM's messages on standard error turned off (once, before reading).
void quietgdcm();
// GDCM believes an element's length: a damaged one of gigabytes would be
// allocated and zero-filled.  A process that only reads headers lets its
// address space grow by `bytes` at most, so that the allocation fails at
// once (GDCM's exception: a file it can't read).  Sets the bound anew
// each call (within the hard limit).
void limitgrowth(size_t bytes);

// The cache of file headers in OUT (OUT/dicom.cache): by path under DIR,
// device, inode, size and the change and modification times.
struct fileid {
    uint64_t dev = 0, ino = 0;
    int64_t size = 0, mtime = 0, ctime = 0;  // ns
};
struct cachedhdr {
    fileid id;
    bool dicom = false;
    dcmhdr h;
    sniffed what = sniffed::none;  // of a file that is no DICOM file GDCM reads
};
void readcache(const std::string &out, std::vector<std::pair<std::string, cachedhdr>> *c);
// The text of OUT/dicom.cache for these headers.
std::string cachetext(const std::vector<std::pair<std::string, cachedhdr>> &c);

// What the step asks of a series's files (paths): the first file's
// transfer syntax UID ("" when unreadable) and gantry tilt in degrees
// (false when it has none it can tell), and the least and greatest gap
// between the slices of all of them, in mm (false when there is none).
figures figuresof(const std::vector<std::string> &paths);
// A file decoded by GDCM into a plain little-endian one.
bool decodefile(const std::string &in, const std::string &out);

#endif
