// The listing's walk and its DICOM series, shared by walk.cpp and
// series.cpp.
#ifndef QUORRAL_LISTING_H
#define QUORRAL_LISTING_H

#include "dicomlist.h"

#include <map>
#include <regex.h>
#include <set>
#include <unordered_map>

// A DICOM file found: its path under DIR, its folder's, its header.
struct dfile {
    std::string rel, folder;
    dcmhdr h;
};

struct walker {
    std::string top;
    listopts o;
    listing *l = nullptr;
    std::set<std::pair<uint64_t, uint64_t>> skipids;
    std::map<std::pair<uint64_t, uint64_t>, std::string> seen, ancestors;
    std::map<std::string, std::vector<std::string>> unknown;  // suffix -> names
    std::vector<std::string> suffixes;
    std::vector<dfile> dfiles;
    std::unordered_map<std::string, cachedhdr> cached;
    std::vector<std::pair<std::string, cachedhdr>> fresh;
    bool changed = false;
    bool select = false;
    regex_t pattern;

    void skip(const std::string &name, const std::string &reason);
    void take(const std::string &scan, const std::string &kind);
    bool dicom(const std::string &path, const std::string &rel, dcmhdr *h);
    int walk(const std::string &folder, const std::string &rel);
    // The DICOM files grouped into series, each image volume a scan.
    void series();
};

#endif
