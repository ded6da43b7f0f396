// The process's private temporary folder (for a DICOM series turned into
// NIfTI) and the reclaiming of those of processes that were killed.
#include "scan.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

static std::string tmpdir;

static std::string tmproot()
{
    const char *t = getenv("TMPDIR");
    struct stat st;
    if (t && *t && stat(t, &st) == 0 && S_ISDIR(st.st_mode))
        return t;
    return "/tmp";
}

// Each folder is locked (flock on the folder itself) while its maker
// lives.  The lock is inherited by the converter the maker starts (no
// close-on-exec), so a folder is not taken from a converter still writing
// into it.
std::string tmpfolder()
{
    if (!tmpdir.empty())
        return tmpdir;
    std::string t = tmproot() + "/quorral-scan-" + std::to_string(getpid()) + "-XXXXXX";
    std::vector<char> name(t.begin(), t.end());
    name.push_back(0);
    if (!mkdtemp(name.data()))
        return "";
    std::string dir = name.data();
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (fd >= 0)
            close(fd);
        removetree(dir);
        return "";
    }
    tmpdir = dir;
    return tmpdir;
}

void droptmp()
{
    if (!tmpdir.empty())
        removetree(tmpdir);
    tmpdir.clear();
}

bool removetree(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return unlink(path.c_str()) == 0;
    DIR *d = opendir(path.c_str());
    bool ok = d != nullptr;
    while (d) {
        struct dirent *e = readdir(d);
        if (!e)
            break;
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        ok = removetree(path + "/" + e->d_name) && ok;
    }
    if (d)
        closedir(d);
    return rmdir(path.c_str()) == 0 && ok;
}

// A folder of ours whose lock nobody holds: its maker, and any converter
// the maker started, are gone.
static bool abandoned(const std::string &dir)
{
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
}

void reclaimtmp()
{
    std::string root = tmproot();
    DIR *d = opendir(root.c_str());
    if (!d)
        return;
    std::vector<std::string> gone;
    while (struct dirent *e = readdir(d)) {
        if (strncmp(e->d_name, "quorral-scan-", 13) != 0)
            continue;
        std::string p = root + "/" + e->d_name;
        struct stat st;
        if (p == tmpdir || lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != geteuid())
            continue;
        if (abandoned(p))
            gone.push_back(p);
    }
    closedir(d);
    for (const std::string &p : gone)
        removetree(p);
}
