// scanlist: what the scans of a cohort folder are.  The folder walked
// (each folder once, by device and inode), the file-name and suffix
// rules, DICOM files grouped into series by their headers (read by GDCM),
// the scans' names, what is skipped and why, the stamps that tell a rerun
// whether a result is still current, and the list file that hands the
// scans to the step.  The cohort's scripts read all of it from
// `quorral-scan -L` and never decide any of it themselves.
#ifndef QUORRAL_SCANLIST_H
#define QUORRAL_SCANLIST_H

#include <cstdint>
#include <string>
#include <vector>

// What a listing depends on.
struct listopts {
    std::string add;     // "" (none), a whole number, or "auto": as stamps hold it
    std::string mask;    // the masks' suffix ("" none)
    std::string series;  // a case-blind extended regular expression on the series
                         // description ("" every series)
    std::string out;     // OUT, absolute: left out of the walk, holds the cache ("" none)
};

// One scan: its name (a path under DIR for a NIfTI file or an image
// pair), its kind ("nifti", "pair" or "dicom"), its mask's path under DIR
// ("" none), its stamp, and for a DICOM series its files (paths under
// DIR; none: every file of the folder `scan`, as lists of earlier
// releases meant).  modality: what the headers or a sidecar say (for
// the listing's --add column; "" unknown).
struct scanentry {
    std::string scan, kind, mask, stamp;
    std::vector<std::string> files;
    std::string modality;
};

struct skipentry {
    std::string name, reason;
};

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

// A scan's stamp: a short hash of the options that change a result (add
// and mask), the scan's kind, name and mask, and the names, sizes,
// modification times and types of its files (a series's own files only),
// its mask's, and with add "auto" a NIfTI file's sidecar's.
std::string stampof(const std::string &top, const scanentry &e, const std::string &add, const std::string &mask);

// The list file (OUT/scans.list, a task's list, the step's standard
// input): a line "SCAN<TAB>KIND<TAB>MASK<TAB>STAMP" for each scan, and
// after a DICOM series's line one line "<TAB>PATH" for each of its files.
std::string listtext(const std::vector<scanentry> &scans);
// The entries of such a text (those numbered first .. first + count - 1
// from 0 when count is not 0); false with the line why not.
bool parselist(const std::string &text, long first, long count, std::vector<scanentry> *scans,
               std::string *why);

// The rules of names, shared with the step.
// A name the table can hold: UTF-8, no tab or line end.
bool fine(const std::string &name);
// A name as Python's ascii() shows it, for names that are not fine.
std::string shown(const std::string &name);
// The stem a mask's suffix is added to, and the files of a mask name (a
// NIfTI file, or an image pair's two files).
std::string stemof(const std::string &scan, const std::string &kind);
std::vector<std::string> maskfiles(const std::string &mask);
bool ismask(const std::string &name, const std::string &masksuffix);
// A NIfTI file's BIDS sidecar: its stem and ".json" ("" for a name that
// is no NIfTI file's).
std::string sidecarname(const std::string &nii);

// DICOM headers, through GDCM.
struct dcmhdr {
    std::string sopclass, series, ts, modality, desc, imagetype;
    int number = -1;   // SeriesNumber, -1 none
    int echo = 0;      // EchoNumbers, 0 none
    int frames = 1;    // NumberOfFrames
    int samples = 1;   // SamplesPerPixel
    int rows = 0, columns = 0;
    bool pixels = false;
};
// A regular file that may be DICOM: the mark after the preamble, or a
// first element of group 0002 or 0008 (files without the preamble).
// Opened without blocking.
bool dicomsniff(const std::string &path);
// The header up to the pixel data; false when GDCM cannot read it or it
// is no object of an export.
bool readdicom(const std::string &path, dcmhdr *h);
// GDCM's messages on standard error turned off (once, before reading).
void quietgdcm();
// A short name for a transfer syntax, for lines ("JPEG-LS"), or the UID.
std::string encodingname(const std::string &ts);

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
};
void readcache(const std::string &out, std::vector<std::pair<std::string, cachedhdr>> *c);
// The text of OUT/dicom.cache for these headers.
std::string cachetext(const std::vector<std::pair<std::string, cachedhdr>> &c);

#endif
