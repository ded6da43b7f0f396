// The listing's walk and its DICOM series, shared by walk.cpp and
// series.cpp.
#ifndef QUORRAL_LISTING_H
#define QUORRAL_LISTING_H

#include "dicomlist.h"

#include <map>
#include <regex.h>
#include <set>
#include <sys/types.h>
#include <unordered_map>

// A header as one line of tab-separated fields, and back (cache.cpp): the
// header cache's format and the header child's.
std::vector<std::string> fields(const std::string &line);
std::string hdrtext(const dcmhdr &h);
bool hdrof(const std::vector<std::string> &f, size_t at, dcmhdr *h);
// What a file that is no DICOM file GDCM reads is, as one word ("-" for
// nothing of note), and back.
std::string whattext(sniffed k);
bool whatof(const std::string &s, sniffed *k);

// The process that reads the listing's headers (isolate.cpp): for each
// path, whether it is a DICOM file and its header, else what its first
// bytes say it is; a file on which GDCM aborts or hangs is a damaged
// DICOM file where it has the mark.
struct hdrchild {
    pid_t pid = -1;
    int fd = -1;
};
void readheaders(hdrchild *c, const std::vector<std::string> &paths, std::vector<char> *dicom,
                 std::vector<dcmhdr> *h, std::vector<sniffed> *what);
void endchild(hdrchild *c);

// A DICOM file found: its path under DIR, its folder's, its header.
struct dfile {
    std::string rel, folder;
    dcmhdr h;
};

// A folder's entry: its name, the name's code points (the order names
// are sorted in) and its type as the folder gives it.
struct entry {
    std::string name;
    std::vector<uint32_t> key;
    unsigned char type;
};

struct walker {
    listopts o;
    listing *l = nullptr;
    std::set<std::pair<uint64_t, uint64_t>> skipids;
    std::map<std::pair<uint64_t, uint64_t>, std::string> seen, ancestors;
    std::map<std::string, std::vector<std::string>> unknown;  // suffix -> names, in order
    std::vector<dfile> dfiles;
    // Files beside DICOM series that are no images (notes, a DICOMDIR):
    // counted in one line after the rest.
    std::vector<std::string> beside;
    std::unordered_map<std::string, cachedhdr> cached;
    std::vector<std::pair<std::string, cachedhdr>> fresh;
    bool changed = false;
    bool select = false;
    regex_t pattern;
    hdrchild child;

    void skip(const std::string &name, const std::string &reason);
    void take(const std::string &scan, const std::string &kind);
    // Which of a folder's files (paths, and under DIR) are DICOM, with
    // their headers: from the cache where a file did not change.
    void dicom(const std::vector<std::string> &paths, const std::vector<std::string> &rels,
               std::vector<char> *isdicom, std::vector<dcmhdr> *h, std::vector<sniffed> *what);
    // A folder and all within it (walk.cpp, and its parts): the number
    // of scans its names take.
    int walk(const std::string &folder, const std::string &rel);
    bool entries(const std::string &folder, const std::string &rel, std::vector<entry> *all,
                 std::vector<const entry *> *files, std::vector<const entry *> *folders);
    int bynames(const std::string &folder, const std::string &rel, const std::vector<const entry *> &files,
                std::vector<std::string> *askpaths, std::vector<std::string> *askrels);
    bool byheaders(const std::string &rel, const std::vector<std::string> &paths,
                   const std::vector<std::string> &rels, std::vector<std::string> *left);
    int subfolders(const std::string &folder, const std::string &rel, const std::vector<const entry *> &folders);
    // The DICOM files grouped into series, each image volume a scan
    // (series.cpp, and its parts).
    void series();
    std::string whynot(const struct volgroup &g) const;
    void imageseries(const struct seriesinfo &s, const std::string &base, std::vector<struct pending> *out);
    void emit(std::vector<struct pending> *out);
};

#endif
