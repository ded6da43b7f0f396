// quorral-scan: the per-scan step of a cohort.  Each scan (a NIfTI file,
// an image pair or a folder of one DICOM series) is imported in memory
// through nii2im's code, searched on each side through quorral's, drawn
// through seedpng's; every file goes through the one writer.
#ifndef QUORRAL_SCAN_H
#define QUORRAL_SCAN_H

#include "warnings.h"

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "scanlist.h"

// The options of a run, the same for all its scans.
struct scanopts {
    double add;                // -a N
    bool hasadd;
    bool autoadd;              // -a auto: the step decides for each scan
    std::vector<char> sides;   // -s: 'l', 'r' or both, in order
    bool keep;                 // -k: keep the imported pairs
    std::string out;           // OUT, absolute
    bool fix;                  // -f given: only the sides set, and -s's
    bool fixed[2];             // -f: the seed of side l (0) or r (1) set...
    int32_t fixat[2][3];       // ...to this point
    bool sidesgiven;           // -s given
};

// One scan as the listing gives it (scanlist.h), the stamp copied into
// its results.
using scanjob = scanentry;

// quorral-scan -L and -t (listmode.cpp).
int listmain(int argc, char **argv);

// The contract with the cohort's scripts, printed by -c: its version,
// the result record's keys in order (recordfields, step.h), the steps a
// failed row names (a null-ended list), the kinds of warnings (the table
// of warnings.h), the search's figures and the region's flag words.
extern const char *const stepnames[];
void printcontract();

// Processes one scan in the current folder (DIR) and writes its results
// under OUT/scans/SCAN: 0, 2 when they could not all be written (*why
// holds the system's reason of the first write that failed, or nothing
// when it gave none, as a stop), or 1 when the seed that -f sets lies
// outside the image (*why says so; nothing is written).
int onescan(const scanopts &o, const scanjob &j, std::string *why);

// The private temporary folder of this process, under TMPDIR, made on
// first use; held by a lock while the process (or a program it started)
// lives.  Empty when it cannot be made.
std::string tmpfolder();
// Removes the temporary folder and what it holds.
void droptmp();
// Removes the temporary folders of processes that are gone.
void reclaimtmp();
// Empties a folder (not following links) and removes it; false when
// something stays.
bool removetree(const std::string &path);

// DICOM: converts a series (its files, or every file of the folder
// `scan`) into one NIfTI file in the temporary folder, the converter's
// corrected copy where it made one.  Its path, or "" with the failure's
// line; the converter's output in *log, what was done with the image in
// *warnings, the modality its sidecar names in *modality.
std::string fromdicom(const scanjob &j, std::string *line, std::string *log,
                      std::vector<std::string> *warnings, std::string *modality);

// The modality that a JSON sidecar names ("" none; autoadd.cpp).
std::string modalityof(const std::string &json);

// quorral-dicom, the helper that reads DICOM headers with GDCM (the
// listing, a series's figures, decoding): beside this program (a build
// folder), else in its libexec folder (an install).
std::string helperpath();

// Stopping: set by SIGINT, SIGTERM and SIGHUP, which also stop a running
// converter.
extern volatile sig_atomic_t stopping;
void catchstops();
// The converter while it runs, so that a stop ends it.
extern volatile sig_atomic_t childpid;
// For the tests, which must reach narrow moments without waiting: when
// QUORRAL_TESTSTOP names `point` ("POINT" or "POINT:SIG", SIG one of INT,
// TERM, HUP, KILL, the last the default), the process sends itself that
// signal there.  The points: "side", after each side of a scan is made.
void teststop(const char *point);

// The whole of an open file (standard input: 0), or of the regular file
// at path, up to 1 GiB; false when it cannot be read (readtext: errno
// says why where the system said, 0 where it did not).
bool slurp(int fd, std::string *text);
bool readtext(const std::string &path, std::string *text);

// Removes the hidden temporary files that killed writers left under OUT,
// and the folders where killed steps made a scan's sides (the writer's
// names: "." NAME "." and six characters).  Returns the number removed.
int64_t sweepout(const std::string &out);
// The names of the regular files in a folder (links are not followed).
std::vector<std::string> filesin(const std::string &dir);

#endif
