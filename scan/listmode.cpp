// quorral-scan -L and -t: the listing of a cohort folder, and the stamps
// of listed scans, for the cohort's scripts (which decide none of it).
//
//   quorral-scan -L [-a N|auto] [-m SUFFIX] [-e PATTERN] [-o OUT] DIR
//
// is quorral-dicom -L (dicom/main.cpp: what it prints), which reads the
// DICOM headers with GDCM.
//
//   quorral-scan -t [-a N|auto] [-m SUFFIX] DIR <LIST
//
// prints the current stamp of each scan of the list on standard input,
// one a line.
#include "scan.h"
#include "scanlist.h"
#include "niiread.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

static const char *listusage =
    " usage: quorral-scan -L [-a N|auto] [-m SUFFIX] [-e PATTERN] [-o OUT] DIR\n"
    "        quorral-scan -t [-a N|auto] [-m SUFFIX] DIR <LIST\n";

int listmain(int argc, char **argv)
{
    bool list = strcmp(argv[1], "-L") == 0;
    listopts o;
    int i = listoptions(argc, argv, list, &o);
    if (i < 0)
        return 1;
    if (i + 1 != argc) {
        printf("%s", listusage);
        return 1;
    }
    if (list) {
        std::string helper = helperpath();
        argv[0] = (char *)helper.c_str();
        execv(argv[0], argv);
        printf("quorral-scan: can't run %s: %s\n", helper.c_str(), strerror(errno));
        return 1;
    }
    std::string top = abspath(argv[i]);
    std::string text, why;
    std::vector<scanentry> scans;
    if (!slurp(0, &text) || !parselist(text, 0, 0, &scans, &why)) {
        printf("quorral-scan: standard input: %s\n", why.empty() ? "can't read it" : why.c_str());
        return 1;
    }
    std::string out;
    for (const scanentry &e : scans)
        out += stampof(top, e, o.add, o.mask) + "\n";
    if (fwrite(out.data(), 1, out.size(), stdout) != out.size() || fflush(stdout) != 0)
        return 2;
    return 0;
}
