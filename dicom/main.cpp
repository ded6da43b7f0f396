// quorral-dicom: quorral-scan's helper for what needs DICOM headers,
// read by GDCM.  A program of its own so that quorral-scan, which runs
// once for every scan and every file the scripts write, never loads GDCM
// (some forty milliseconds a process).  Not for users: quorral-scan runs
// it, found beside itself or in its libexec folder.
//
//   quorral-dicom -L [-a N|auto] [-m SUFFIX] [-e PATTERN] [-o OUT] DIR
//
// the listing of a cohort folder, which `quorral-scan -L` hands on:
// "say<TAB>LINE" for each line to show; "skip<TAB>NAME<TAB>REASON" for
// each name skipped; "scan<TAB>SCAN<TAB>ADD<TAB>SERIES" for each scan,
// with the add it would get and what a user tells its series by (seriesof);
// an empty line; then the list file of the scans
// (listtext).  With OUT, OUT is left out of the walk and its header cache
// read; where the cache changed, an empty line and its new text follow,
// for the caller to write once it holds OUT's lock.
//
//   quorral-dicom -f FILE...
//
// one line of a series's figures: the first file's transfer syntax UID,
// its gantry tilt in degrees, and the least and greatest gap between the
// slices of all the files, in mm, tab-separated (empty where unknown).
//
//   quorral-dicom -d FOLDER FILE...
//
// each file decoded into a plain little-endian one of its name in FOLDER;
// status 1 with a line at the first that can't be.
#include "dicomlist.h"
#include "niiread.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

static const char *usage =
    " usage: quorral-dicom -L [-a N|auto] [-m SUFFIX] [-e PATTERN] [-o OUT] DIR\n"
    "        quorral-dicom -f FILE... | -d FOLDER FILE... | --version\n";

// The add a scan would get, as the listing shows it.
static std::string addshown(const listopts &o, const scanentry &e)
{
    if (e.kind == "pair" || o.add.empty())
        return "0";
    if (o.add != "auto")
        return o.add;
    return e.modality.empty() ? "auto" : "auto " + e.modality;
}

// A DICOM series as a user finds it on the console: its number, modality,
// SLICES[xVOLUMES] and description, tab-separated (empty for other scans).
static std::string seriesof(const scanentry &e)
{
    if (e.kind != "dicom")
        return "\t\t\t";
    std::string size = std::to_string(e.slices) + (e.volumes > 1 ? "x" + std::to_string(e.volumes) : "");
    return (e.number >= 0 ? std::to_string(e.number) : "") + "\t" + e.modality + "\t" + size + "\t" + e.desc;
}

static int put(const std::string &text)
{
    if (fwrite(text.data(), 1, text.size(), stdout) != text.size() || fflush(stdout) != 0)
        return 2;
    return 0;
}

static int listmain(int argc, char **argv)
{
    listopts o;
    int i = listoptions(argc, argv, true, &o);
    if (i < 0)
        return 1;
    if (i + 1 != argc) {
        printf("%s", usage);
        return 1;
    }
    regex_t re;
    if (!o.series.empty()) {
        if (!seriespattern(o.series, &re)) {
            printf("quorral-scan: %s\n", badpattern(o.series).c_str());
            return 1;
        }
        regfree(&re);
    }
    listing l;
    listdir(abspath(argv[i]), o, &l);
    std::string text;
    for (const std::string &line : l.lines)
        text += "say\t" + line + "\n";
    for (const skipentry &s : l.skips)
        text += "skip\t" + s.name + "\t" + s.reason + "\n";
    for (const scanentry &e : l.scans)
        text += "scan\t" + e.scan + "\t" + addshown(o, e) + "\t" + seriesof(e) + "\n";
    text += "\n" + listtext(l.scans);
    if (!l.cache.empty())
        text += "\n" + l.cache;
    return put(text);
}

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printf("quorral-dicom %s\n%s\n", QUORRAL_VERSION, QUORRAL_LICENCE);
        return 0;
    }
    quietgdcm();
    if (argc > 1 && strcmp(argv[1], "-L") == 0)
        return listmain(argc, argv);
    if (argc > 2 && strcmp(argv[1], "-f") == 0) {
        limitgrowth(256u << 20);
        return put(figurestext(figuresof(std::vector<std::string>(argv + 2, argv + argc))));
    }
    if (argc > 3 && strcmp(argv[1], "-d") == 0) {
        for (int i = 3; i < argc; i++) {
            const char *base = strrchr(argv[i], '/');
            if (!decodefile(argv[i], std::string(argv[2]) + "/" + (base ? base + 1 : argv[i]))) {
                printf("quorral-dicom: can't decode %s\n", argv[i]);
                return 1;
            }
        }
        return 0;
    }
    printf("%s", usage);
    return 1;
}
