// The listing's headers read in a child process.  GDCM asserts on some
// damaged files, and Debian builds it with its asserts on: an abort,
// which in the listing itself would end the whole run on one bad file of
// an archive (a file may also make it loop, or claim an element of
// gigabytes).  The child, forked once and let grow for each file by 64
// MiB and 16 times the file's size at most, answers path after path over
// a socket; a file on which it dies, or spends a minute, is a damaged
// DICOM file (where it has the mark), and the files after it go to a new
// child.
#include "listing.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Messages both ways: a length of 4 bytes (host order) and that many
// bytes: a path; "=" and a header's fields (hdrtext), or for a file that
// is no DICOM file GDCM reads "!" and what it is (whattext).
static std::string framed(const std::string &s)
{
    uint32_t n = (uint32_t)s.size();
    return std::string((const char *)&n, 4) + s;
}

static bool readall(int fd, void *buf, size_t n)
{
    char *p = (char *)buf;
    while (n > 0) {
        ssize_t k = read(fd, p, n);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        p += k;
        n -= (size_t)k;
    }
    return true;
}

// A sanitizer's hook at a process's death (a fuzzer's writes the input
// as a crash): the child's death is the listing's to handle.
extern "C" void __sanitizer_set_death_callback(void (*)(void)) __attribute__((weak));

[[noreturn]] static void serve(int fd)
{
    if (__sanitizer_set_death_callback)
        __sanitizer_set_death_callback(nullptr);
    // GDCM's own lines (an assert's among them) are not the listing's;
    // its end on a bad file is the plain one, whatever the parent would
    // have done with the signal.
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0)
        dup2(null, 2);
    // Set through the kernel itself: a sanitizer's or a fuzzer's handler,
    // inherited from the parent and guarded by their interceptors of
    // signal(), would report the child's end as a crash of the parent's.
    struct {
        void (*handler)(int);
        unsigned long flags;
        void (*restorer)();
        uint64_t mask;
    } dfl = {SIG_DFL, 0, nullptr, 0};
    for (int s : {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE})
        syscall(SYS_rt_sigaction, s, &dfl, nullptr, sizeof dfl.mask);
    for (;;) {
        uint32_t n;
        if (!readall(fd, &n, 4))
            _exit(0);
        std::string path(n, '\0');
        if (!readall(fd, &path[0], n))
            _exit(0);
        // A header is no larger than its file, and GDCM's elements cost it
        // a few times their size: growth past that is a damaged length,
        // refused at once rather than zero-filled.
        struct stat st;
        int64_t size = stat(path.c_str(), &st) == 0 ? (int64_t)st.st_size : 0;
        limitgrowth((64u << 20) + (size_t)std::min<int64_t>(size, 1LL << 36) * 16);
        dcmhdr h;
        std::string out = framed(readdicom(path, &h) ? "=" + hdrtext(h) : "!" + whattext(sniff(path)));
        for (size_t at = 0; at < out.size();) {
            ssize_t k = send(fd, out.data() + at, out.size() - at, MSG_NOSIGNAL);
            if (k < 0 && errno == EINTR)
                continue;
            if (k <= 0)
                _exit(0);
            at += (size_t)k;
        }
    }
}

void endchild(hdrchild *c)
{
    if (c->fd >= 0)
        close(c->fd);
    if (c->pid > 0) {
        // Told to end by the closed socket; killed when it hangs.
        kill(c->pid, SIGKILL);
        while (waitpid(c->pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    c->fd = -1;
    c->pid = -1;
}

static bool startchild(hdrchild *c)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return false;
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(0);
        close(sv[0]);
        serve(sv[1]);
    }
    close(sv[1]);
    if (pid < 0) {
        close(sv[0]);
        return false;
    }
    c->pid = pid;
    c->fd = sv[0];
    return true;
}

void readheaders(hdrchild *c, const std::vector<std::string> &paths, std::vector<char> *dicom,
                 std::vector<dcmhdr> *hs, std::vector<sniffed> *what)
{
    dicom->assign(paths.size(), 0);
    hs->assign(paths.size(), dcmhdr());
    what->assign(paths.size(), sniffed::none);
    size_t got = 0;
    while (got < paths.size()) {
        if (c->pid < 0 && !startchild(c)) {
            // No process to be had: read here, as the step's helper does.
            for (; got < paths.size(); got++)
                if (!((*dicom)[got] = readdicom(paths[got], &(*hs)[got])))
                    (*what)[got] = sniff(paths[got]);
            return;
        }
        // Every request from `got` on, written while the answers are read
        // (neither side waits on a full socket).
        std::string out, in;
        for (size_t k = got; k < paths.size(); k++)
            out += framed(paths[k]);
        size_t at = 0;
        bool dead = false;
        while (got < paths.size() && !dead) {
            pollfd p = {c->fd, (short)(POLLIN | (at < out.size() ? POLLOUT : 0)), 0};
            int r = poll(&p, 1, 60000);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0) {
                dead = true;
                break;
            }
            if (p.revents & POLLOUT) {
                ssize_t k = send(c->fd, out.data() + at, out.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (k > 0)
                    at += (size_t)k;
            }
            if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
                char buf[65536];
                ssize_t k = read(c->fd, buf, sizeof buf);
                if (k < 0 && (errno == EINTR || errno == EAGAIN))
                    continue;
                if (k <= 0) {
                    dead = true;
                    break;
                }
                in.append(buf, (size_t)k);
                // Whole answers, in the order asked.
                size_t used = 0;
                uint32_t n;
                while (in.size() - used >= 4 && (memcpy(&n, in.data() + used, 4), in.size() - used - 4 >= n)) {
                    std::string line = in.substr(used + 4, n);
                    used += 4 + n;
                    if (!line.empty() && line[0] == '!')
                        whatof(line.substr(1), &(*what)[got]);
                    else if (!line.empty() && line[0] == '=')
                        (*dicom)[got] = hdrof(fields(line.substr(1)), 0, &(*hs)[got]);
                    got++;
                }
                in.erase(0, used);
            }
        }
        if (dead) {
            // The file it was reading is a damaged DICOM file where it has
            // the mark (else no DICOM file); the rest go to a new child.
            endchild(c);
            (*what)[got] = sniff(paths[got]);
            got++;
        }
    }
}
