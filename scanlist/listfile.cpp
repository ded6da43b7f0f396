// The list file: the scans as the listing hands them to the step.
#include "scanlist.h"

// Writes and reads the list file: one tab-separated line per scan, followed by one tab-led line
// per file of the scan. listtext writes it, and parselist checks every line and takes out a slice
// of the scans.
std::string listtext(const std::vector<scanentry> &scans)
{
    std::string t;
    for (const scanentry &e : scans) {
        // The conversion field is added only when it is not empty, so a line has four or five
        // fields.
        t += e.scan + "\t" + e.kind + "\t" + e.mask + "\t" + e.stamp + (e.convert.empty() ? "" : "\t" + e.convert) + "\n";
        for (const std::string &f : e.files)
            t += "\t" + f + "\n";
    }
    return t;
}

// A bad line anywhere fails the whole read, even outside the slice, and why gives its number from
// 1; an empty text gives true and no scans.
bool parselist(const std::string &text, long first, long count, std::vector<scanentry> *scans,
               std::string *why)
{
    long num = 0, entry = -1;
    bool take = false;
    for (size_t a = 0; a < text.size(); num++) {
        size_t b = text.find('\n', a);
        if (b == std::string::npos) {
            *why = "line " + std::to_string(num + 1) + " has no line end";
            return false;
        }
        std::string line = text.substr(a, b - a);
        a = b + 1;
        if (!line.empty() && line[0] == '\t') {
            // A file of the series above.
            if (entry < 0 || line.size() == 1 || line.find('\t', 1) != std::string::npos) {
                *why = "line " + std::to_string(num + 1) + " is not a file of a DICOM series above it";
                return false;
            }
            if (take) {
                if (scans->back().kind != "dicom") {
                    *why = "line " + std::to_string(num + 1) + " is not a file of a DICOM series above it";
                    return false;
                }
                scans->back().files.push_back(line.substr(1));
            }
            continue;
        }
        entry++;
        // Entries are counted from 0, leaving out file lines. With first 2 and count 3, entries 2,
        // 3 and 4 are taken; count 0 takes all.
        take = count == 0 || (entry >= first && entry < first + count);
        size_t t1 = line.find('\t'), t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
        size_t t3 = t2 == std::string::npos ? t2 : line.find('\t', t2 + 1);
        size_t t4 = t3 == std::string::npos ? t3 : line.find('\t', t3 + 1);
        // A kind of the three, a stamp, and for a DICOM series maybe its
        // conversion's options (which the step checks before it passes
        // them on).
        std::string kind = t2 == std::string::npos ? "" : line.substr(t1 + 1, t2 - t1 - 1);
        bool known = kind == "nifti" || kind == "pair" || kind == "dicom";
        bool convert = t4 != std::string::npos && kind == "dicom" && t4 + 1 < line.size() &&
                       line.find('\t', t4 + 1) == std::string::npos;
        // Refused: fewer than three tabs, an empty SCAN, an unknown kind, an empty STAMP, or a
        // fifth field that is empty, tabbed or not on a dicom line.
        if (t3 == std::string::npos || (t4 != std::string::npos && !convert) || t1 == 0 || !known ||
            t3 + 1 == (t4 == std::string::npos ? line.size() : t4)) {
            *why = "line " + std::to_string(num + 1) + " is not SCAN, KIND, MASK and STAMP separated by tabs";
            return false;
        }
        if (!take)
            continue;
        scanentry e;
        e.scan = line.substr(0, t1);
        e.kind = line.substr(t1 + 1, t2 - t1 - 1);
        e.mask = line.substr(t2 + 1, t3 - t2 - 1);
        e.stamp = line.substr(t3 + 1, t4 == std::string::npos ? t4 : t4 - t3 - 1);
        if (convert)
            e.convert = line.substr(t4 + 1);
        scans->push_back(e);
    }
    return true;
}
