// The one way every program writes an output file: into an exclusive,
// hidden temporary file beside the destination, synced, then renamed over
// it.  A run that fails or is killed leaves the destination as it was, and
// runs that share an output name each leave one whole file.
#include "imagefiles.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Length of the folder part of `path`, its last slash included (0: the
// current folder).
static size_t folderlen(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

// The folder part of `path` as a name of its own ("." for none).
static std::string folderof(const std::string &path)
{
    size_t k = folderlen(path);
    return k ? path.substr(0, k) : ".";
}

// A name under /proc or /dev/fd stands for a descriptor (/dev/stdout,
// say): what it leads to is not a file to be replaced.
static bool magicname(const std::string &p)
{
    return p.compare(0, 6, "/proc/") == 0 || p.compare(0, 8, "/dev/fd/") == 0;
}

// Whether the kernel would refuse to follow this link for us: a link in
// a sticky folder that anyone may write, owned neither by us nor by the
// folder's owner (one planted in /tmp, say).
static bool plantedlink(const std::string &link, const struct stat &ls)
{
    struct stat fs;
    return stat(folderof(link).c_str(), &fs) == 0 && (fs.st_mode & S_ISVTX) &&
           (fs.st_mode & S_IWOTH) && ls.st_uid != geteuid() && ls.st_uid != fs.st_uid;
}

// The file that a write to `path` lands in: `path` itself, or the end of
// its chain of symbolic links (which need not exist yet).  False on a
// loop, a planted link or a failed read.  *magic: the chain passes
// through a descriptor's name.
static bool finaltarget(const std::string &path, bool *magic, std::string *target)
{
    *magic = magicname(path);
    std::string cur = path;
    for (int hops = 0; hops < 40; hops++) {
        struct stat st;
        if (lstat(cur.c_str(), &st) != 0) {
            if (errno != ENOENT)
                return false;
            *target = cur;
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            *target = cur;
            return true;
        }
        char link[4096];
        ssize_t n = readlink(cur.c_str(), link, sizeof link);
        if (n <= 0 || (size_t)n >= sizeof link || plantedlink(cur, st))
            return false;
        std::string next(link, (size_t)n);
        cur = next[0] == '/' ? next : cur.substr(0, folderlen(cur)) + next;
        *magic = *magic || magicname(cur);
    }
    return false;
}

std::string tempname(const std::string &dest)
{
    size_t k = folderlen(dest);
    return dest.substr(0, k) + "." + dest.substr(k, 100) + ".XXXXXX";
}

bool istempname(const char *name)
{
    size_t n = strlen(name);
    if (n < 9 || name[0] != '.' || name[n - 7] != '.')
        return false;
    for (size_t i = n - 6; i < n; i++)
        if (!isalnum((unsigned char)name[i]))
            return false;
    return true;
}

// A new temporary file beside `dest`, by the rule of tempname: its
// descriptor, and its name in *tmp; -1 when none can be made.
static int maketemp(const std::string &dest, std::string *tmp)
{
    std::string t = tempname(dest);
    int fd = mkostemp(&t[0], O_CLOEXEC);
    *tmp = fd >= 0 ? t : "";
    return fd;
}

// Devices and FIFOs are written as they are.  A descriptor's name is
// appended to, so that what went there before (the seed line on
// standard output, say) stays.
static int opendirect(const char *path, bool append, outfile *o)
{
    o->fd = open(path, O_WRONLY | (append ? O_APPEND : O_TRUNC) | O_NOCTTY | O_CLOEXEC);
    return o->fd >= 0 ? st_ok : st_open;
}

int openout(const char *path, outfile *o)
{
    *o = outfile();
    struct stat st;
    bool existed = stat(path, &st) == 0;
    if (!existed && errno != ENOENT)
        return st_open;
    if (existed) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return st_open;
        }
        if (!S_ISREG(st.st_mode))
            return opendirect(path, false, o);
        // A file that may not be written stays as it is; one gone since
        // (moved aside by a run placing its own) is made anew.
        if (access(path, W_OK) != 0) {
            if (errno != ENOENT)
                return st_open;
            existed = false;
        }
    }
    mode_t mode = existed ? st.st_mode & 07777 : 0;
    if (!existed) {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    bool magic = false;
    if (!finaltarget(path, &magic, &o->dest))
        return st_open;
    if (magic) {
        o->dest.clear();
        return opendirect(path, true, o);
    }
    o->fd = maketemp(o->dest, &o->tmp);
    // A file we may write in a folder we may not: rewritten in place, as a
    // plain write would, since no temporary file can stand beside it; its
    // bytes are held until the end (see rewrite).
    if (o->fd < 0 && existed && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        o->fd = open(o->dest.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        o->inplace = o->fd >= 0;
        if (o->inplace)
            return st_ok;
    }
    if (o->fd < 0 || fchmod(o->fd, mode) != 0) {
        int e = errno;
        dropout(o);
        errno = e;
        return st_open;
    }
    return st_ok;
}

// Bytes held for a file rewritten in place; false when memory cannot be had.
static bool hold(outfile *o, const void *buf, int64_t bytes)
{
    if (o->heldbytes + bytes > o->heldroom) {
        int64_t room = std::max<int64_t>({o->heldroom * 2, o->heldbytes + bytes, 4096});
        void *p = realloc(o->held.get(), (size_t)room);
        if (!p)
            return false;
        o->held.release();
        o->held.reset(p);
        o->heldroom = room;
    }
    if (bytes > 0)
        memcpy((char *)o->held.get() + o->heldbytes, buf, (size_t)bytes);
    o->heldbytes += bytes;
    return true;
}

int writeout(outfile *o, const void *buf, int64_t bytes)
{
    if (o->inplace)
        return hold(o, buf, bytes) ? st_ok : st_bad;
    const char *p = (const char *)buf;
    while (bytes > 0) {
        ssize_t n = write(o->fd, p, (size_t)bytes);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return st_bad;
        p += n;
        bytes -= n;
    }
    return st_ok;
}

static bool pwriteall(int fd, const char *p, int64_t bytes, int64_t pos)
{
    while (bytes > 0) {
        ssize_t n = pwrite(fd, p, (size_t)bytes, (off_t)pos);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        pos += n;
        bytes -= n;
    }
    return true;
}

// The held bytes over the older file in place: first the part beyond the
// older file's end, which needs new room (when it cannot be had, the file
// is cut back and the older bytes are whole), then the rest over the
// older bytes, then the file cut to its new length.
static bool rewrite(outfile *o)
{
    struct stat st;
    if (fstat(o->fd, &st) != 0)
        return false;
    int64_t old = (int64_t)st.st_size, n = o->heldbytes;
    const char *p = (const char *)o->held.get();
    if (n > old && !pwriteall(o->fd, p + old, n - old, old)) {
        int cut = ftruncate(o->fd, (off_t)old);  // what was added, if anything
        (void)cut;
        return false;
    }
    if (!pwriteall(o->fd, p, std::min(n, old), 0))
        return false;
    if (n < old && ftruncate(o->fd, (off_t)n) != 0)
        return false;
    return fsync(o->fd) == 0;
}

// Sync and close: st_ok or st_bad.
static int finishout(outfile *o)
{
    // Synced before the rename: after a crash the name holds either the
    // old file or the whole new one.
    bool ok = o->fd >= 0;
    if (ok && o->inplace)
        ok = rewrite(o);
    else if (ok && !o->tmp.empty())
        ok = fsync(o->fd) == 0;
    if (o->fd >= 0)
        ok = close(o->fd) == 0 && ok;
    o->fd = -1;
    o->held.reset();
    o->heldbytes = o->heldroom = 0;
    return ok ? st_ok : st_bad;
}

// Rename into place: st_ok or st_bad.
static int placeout(outfile *o)
{
    if (o->tmp.empty())
        return st_ok;
    if (rename(o->tmp.c_str(), o->dest.c_str()) != 0)
        return st_bad;
    o->tmp.clear();
    return st_ok;
}

void dropout(outfile *o)
{
    if (o->fd >= 0)
        close(o->fd);
    if (!o->tmp.empty())
        unlink(o->tmp.c_str());
    *o = outfile();
}

int commitout(outfile *o)
{
    int st = finishout(o);
    if (st == st_ok)
        st = placeout(o);
    // (What the system said of a failure outlives the clean-up.)
    int e = errno;
    dropout(o);
    if (st != st_ok)
        errno = e;
    return st;
}

int writefile(const char *path, const void *buf, int64_t bytes)
{
    errno = 0;
    outfile o;
    int st = openout(path, &o);
    if (st != st_ok)
        return st;
    if (writeout(&o, buf, bytes) != st_ok) {
        int e = errno;
        dropout(&o);
        errno = e;
        return st_bad;
    }
    return commitout(&o);
}

// Moves the regular file at `dest` aside to a hidden name beside it, to
// be put back or removed: that name, or "" when there is no such file.
// *failed: there is one and it could not be moved.
static std::string moveaside(const std::string &dest, bool *failed)
{
    struct stat st;
    *failed = false;
    if (lstat(dest.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return "";
    std::string t;
    int fd = maketemp(dest, &t);
    if (fd >= 0) {
        close(fd);
        if (rename(dest.c_str(), t.c_str()) == 0)
            return t;
        unlink(t.c_str());
    }
    *failed = true;
    return "";
}

// The older file moved aside: back in its place after a failure, else
// removed.
static void putback(const std::string &aside, const std::string &dest, bool back)
{
    if (aside.empty())
        return;
    if (back)
        rename(aside.c_str(), dest.c_str());
    else
        unlink(aside.c_str());
}

int newfile(const char *path, mode_t mode)
{
    std::string t;
    int fd = maketemp(path, &t);
    int st = fd >= 0 && fchmod(fd, mode) == 0 && fsync(fd) == 0 ? st_ok : st_bad;
    if (st == st_ok && link(t.c_str(), path) != 0)
        st = errno == EEXIST ? st_open : st_bad;
    // (What the system said of a failure outlives the clean-up.)
    int e = errno;
    if (fd >= 0) {
        close(fd);
        unlink(t.c_str());
    }
    if (st != st_ok)
        errno = e;
    return st;
}

// Pairs are placed one at a time in a folder, so that runs writing the
// same pair side by side never leave one's header with the other's data.
// The lock is an fcntl lock on a hidden file in the folder, open for
// writing: the kind that NFS carries between machines (there flock is
// emulated with fcntl locks, and a folder cannot be opened for writing).
// The file is made once and never removed, since a run may hold it: a
// run that finds it gone would lock a file that the others do not.  It
// is made writable for whoever may write the folder, umask aside, so
// that every user placing pairs there can lock it.
static const char lockname[] = ".quorral-lock";

// The lock file of the folder, open for reading and writing; -1 when
// there is none and none can be made (a folder that may not be written,
// say), or it is not a regular file.
static int openlockfile(const std::string &dest)
{
    std::string name = dest.substr(0, folderlen(dest)) + lockname;
    const int how = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // An existing file is opened without O_CREAT, which a sticky folder
    // refuses for another user's file; a missing one is made by newfile,
    // with its mode, and one run's file wins.
    int fd = open(name.c_str(), how);
    for (int tries = 0; fd < 0 && errno == ENOENT && tries < 10; tries++) {
        struct stat fs;
        mode_t mode = stat(folderof(dest).c_str(), &fs) == 0 ? 0600 | (fs.st_mode & 0066) : 0600;
        int st = newfile(name.c_str(), mode);
        if (st != st_ok && st != st_open)
            break;
        fd = open(name.c_str(), how);
    }
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// Waits for the folder's lock and returns the descriptor that holds it
// (closing it lets go); -1 without a lock (no lock file, or a file system
// that has no locks), and the pair is then placed all the same.  An
// open-file lock is held by this descriptor, not by the process, so
// threads exclude each other too; a kernel without one takes a process's
// lock.
static int lockfolder(const std::string &dest)
{
    int fd = openlockfile(dest);
    if (fd < 0)
        return -1;
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    int cmd = F_SETLKW;
#ifdef F_OFD_SETLKW
    cmd = F_OFD_SETLKW;
#endif
    while (fcntl(fd, cmd, &fl) != 0) {
        if (errno == EINTR)
            continue;
#ifdef F_OFD_SETLKW
        if (errno == EINVAL && cmd == F_OFD_SETLKW) {
            cmd = F_SETLKW;
            continue;
        }
#endif
        close(fd);
        return -1;
    }
    return fd;
}

int placepair(outfile *first, outfile *second)
{
    int st = finishout(first);
    if (st == st_ok)
        st = finishout(second);
    // Both destinations must still take a file before either is replaced.
    auto isdir = [](const std::string &p) {
        struct stat s;
        return stat(p.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
    };
    if (st == st_ok && ((!first->tmp.empty() && isdir(first->dest)) ||
                        (!second->tmp.empty() && isdir(second->dest)))) {
        st = st_bad;
        errno = EISDIR;
    }
    // The lock of the folder where a file is renamed into place; none
    // when both are written where they are.
    const std::string &where = !first->tmp.empty() ? first->dest : second->dest;
    bool renames = !first->tmp.empty() || !second->tmp.empty();
    int lock = st == st_ok && renames ? lockfolder(where) : -1;
    // Both older files go aside, the second's first: a run killed between
    // the renames then leaves a pair without its second file, which fails
    // loudly, never the new first file beside the old second.
    bool failed = false;
    std::string aside2 = st == st_ok && !second->tmp.empty() ? moveaside(second->dest, &failed) : "";
    std::string aside1 =
        st == st_ok && !failed && !first->tmp.empty() ? moveaside(first->dest, &failed) : "";
    if (failed)
        st = st_bad;
    bool renamed = st == st_ok && !first->tmp.empty();
    if (st == st_ok)
        st = placeout(first);
    if (st == st_ok && placeout(second) != st_ok) {
        st = st_bad;
        if (renamed)
            unlink(first->dest.c_str());
    }
    // (What the system said of a failure outlives the clean-up.)
    int e = errno;
    putback(aside1, first->dest, st != st_ok);
    putback(aside2, second->dest, st != st_ok);
    if (lock >= 0)
        close(lock);
    dropout(first);
    dropout(second);
    if (st != st_ok)
        errno = e;
    return st;
}
