// quorral-scan's modes: its command line read once into a plain struct,
// and a table of the modes, each in a file of its own, that main()
// dispatches on.
#ifndef QUORRAL_MODES_H
#define QUORRAL_MODES_H

#include "scan.h"

// The command line as read: the options of a run, the other modes'
// arguments (null when not given), and the arguments after the options.
struct stepargs {
    scanopts o;
    bool check = false;
    const char *list = nullptr, *range = nullptr, *put = nullptr, *sweep = nullptr, *make = nullptr,
               *pattern = nullptr;
    char **rest = nullptr;  // the arguments after the options
    int nrest = 0;
};

extern const char *const stepusage;

// Reads argv into *a (args.cpp): 0, or the status to end with once the
// usage or the line that refuses an option is printed.
int readargs(int argc, char **argv, stepargs *a);
// The line of a bad command line or list: "quorral-scan: LINE", status 1.
int refuse(const std::string &line);
// The usage, status 1.
int usage();

// A mode: whether the command line asks for it, and its run, which
// returns the program's status.
struct stepmode {
    bool (*chosen)(const stepargs &a);
    int (*run)(const stepargs &a);
};
// The modes in the order they are tried; the last, the scans, is chosen
// by any command line the others are not.
extern const stepmode stepmodes[];

int checkmode(const stepargs &a);  // -c: the options checked, the contract printed (check.cpp)
int makemode(const stepargs &a);   // -n FILE: a lock file made (make.cpp)
int putmode(const stepargs &a);    // -w FILE: standard input written whole (put.cpp)
int sweepmode(const stepargs &a);  // -x OUT: what killed runs left reclaimed (sweep.cpp)
int scansmode(const stepargs &a);  // the scans of the command line or a list (scans.cpp)

#endif
