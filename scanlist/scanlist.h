// scanlist: the rules of a cohort's scans that the listing (dicomlist,
// quorral-dicom -L) and the step (quorral-scan) share: the scans as the
// list file holds them, the file-name and suffix rules, and the stamps
// that tell a rerun whether a result is still current.  No GDCM here: the
// step starts as fast as it did before DICOM headers were read.
#ifndef QUORRAL_SCANLIST_H
#define QUORRAL_SCANLIST_H

#include <cstdint>
#include <regex.h>
#include <string>
#include <vector>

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
    // A DICOM series's number (-1 none), description, slices and volumes
    // (for the listing's lines), and the options its conversion needs
    // ("" none; part of its stamp and of its line in the list file).
    int number = -1;
    std::string desc;
    int slices = 0, volumes = 0;
    std::string convert;
};

struct skipentry {
    std::string name, reason;
};

// A scan's stamp: a short hash of the options that change a result (add
// and mask), the scan's kind, name and mask, and the names, sizes,
// modification times and types of its files (a series's own files only),
// its mask's, and with add "auto" a NIfTI file's sidecar's.
std::string stampof(const std::string &top, const scanentry &e, const std::string &add, const std::string &mask);

// The list file (OUT/scans.list, a task's list, the step's standard
// input): a line "SCAN<TAB>KIND<TAB>MASK<TAB>STAMP" for each scan (a
// DICOM series whose conversion needs options: "<TAB>OPTIONS" after it),
// and after a DICOM series's line one line "<TAB>PATH" for each of its
// files.
std::string listtext(const std::vector<scanentry> &scans);
// The one option set the step passes to a conversion: the values a
// Philips scanner stored rather than its floating-point scaling.
const char *const storedvalues = "-p n";
// The entries of such a text (those numbered first .. first + count - 1
// from 0 when count is not 0); false with the line why not.
bool parselist(const std::string &text, long first, long count, std::vector<scanentry> *scans,
               std::string *why);

// The rules of names, shared with the step.
// A name the table can hold: UTF-8, no tab or line end.
bool fine(const std::string &name);
// A name as Python's ascii() writes it (quoted, escaped), for names that
// are not fine: how a skip line names them.
std::string pyascii(const std::string &name);
// A name's code points as Python reads file names: bytes that are not
// UTF-8 stand for U+DC80..U+DCFF (the order names are sorted in).
std::vector<uint32_t> codepoints(const std::string &name);
// The stem a mask's suffix is added to, and the files of a mask name (a
// NIfTI file, or an image pair's two files).
std::string stemof(const std::string &scan, const std::string &kind);
std::vector<std::string> maskfiles(const std::string &mask);
bool ismask(const std::string &name, const std::string &masksuffix);
// A NIfTI file's BIDS sidecar: its stem and ".json" ("" for a name that
// is no NIfTI file's).
std::string sidecarname(const std::string &nii);

// A folder's path made absolute from the current folder, without a
// trailing slash or "." parts at its end, as the scripts' os.path.abspath
// gives it (links not resolved).
std::string abspath(const std::string &p);

// --series: a case-blind extended regular expression on the series
// description, compiled into re (regfree it); false when it is none.
bool seriespattern(const std::string &p, regex_t *re);
// The line that refuses a pattern.
std::string badpattern(const std::string &p);

// What a listing depends on.
struct listopts {
    std::string add;     // "" (none), a whole number, or "auto": as stamps hold it
    std::string mask;    // the masks' suffix ("" none)
    std::string series;  // a case-blind extended regular expression on the series
                         // description ("" every series)
    std::string out;     // OUT, absolute: left out of the walk, holds the cache ("" none)
};
// The options of quorral-scan -L (list: -a, -m, -e, -o) or -t (-a, -m)
// from argv[2] on: the index of the first argument that is none, or -1
// once the line that refuses -a's value is printed.
int listoptions(int argc, char **argv, bool list, listopts *o);

// A DICOM series's figures, as GDCM reads them in quorral-dicom -f: the
// first file's transfer syntax UID, the gantry tilt in degrees, the least
// and greatest gap between slices in mm; the helper's line of them, and
// that line read back (false: not one).
struct figures {
    std::string ts;
    bool hastilt = false, hasgaps = false;
    double tilt = 0, lo = 0, hi = 0;
};
std::string figurestext(const figures &f);
bool parsefigures(const std::string &line, figures *f);

// The transfer syntaxes (syntaxes.cpp, one table): whether the converter
// reads one as it is, uncompressed ("" is read as implicit little
// endian); the rank of a copy of an image in that syntax (the most
// plainly read first: explicit little endian 0, implicit 1, big endian 2,
// one that must be decoded 3); a short name for an encoding, for lines
// ("JPEG-LS"), or the UID.
bool plainsyntax(const std::string &ts);
int syntaxrank(const std::string &ts);
std::string encodingname(const std::string &ts);

#endif
