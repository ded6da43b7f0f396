// What killed writers leave behind: the one writer's hidden temporary
// files (named by imagefiles' tempname rule), the older files of a pair
// moved aside under such names, and the folders where a step makes a
// scan's sides (named by the same rule).  Only a run that holds the
// output folder may remove them; the cohort command does it under its
// lock before it starts a step.
#include "scan.h"
#include "imagefiles.h"

#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

// Each folder is entered once: links are not followed, and a folder is
// known by its device and inode.
static void sweep(const std::string &dir, std::vector<std::pair<dev_t, ino_t>> *seen,
                  int64_t *removed)
{
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    for (const auto &s : *seen)
        if (s.first == st.st_dev && s.second == st.st_ino)
            return;
    seen->push_back({st.st_dev, st.st_ino});
    DIR *d = opendir(dir.c_str());
    if (!d)
        return;
    std::vector<std::string> sub;
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        std::string p = dir + "/" + e->d_name;
        struct stat es;
        if (lstat(p.c_str(), &es) != 0)
            continue;
        bool temp = istempname(e->d_name);
        if (S_ISDIR(es.st_mode) && temp && removetree(p))
            ++*removed;
        else if (S_ISDIR(es.st_mode) && !temp)
            sub.push_back(p);
        else if (S_ISREG(es.st_mode) && temp && unlink(p.c_str()) == 0)
            ++*removed;
    }
    closedir(d);
    for (const std::string &p : sub)
        sweep(p, seen, removed);
}

std::vector<std::string> filesin(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return names;
    while (struct dirent *e = readdir(d)) {
        struct stat st;
        if (lstat((dir + "/" + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            names.push_back(e->d_name);
    }
    closedir(d);
    return names;
}

int64_t sweepout(const std::string &out)
{
    std::vector<std::pair<dev_t, ino_t>> seen;
    int64_t removed = 0;
    sweep(out, &seen, &removed);
    return removed;
}
