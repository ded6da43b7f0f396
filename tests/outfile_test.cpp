// The writer that every output goes through: whole files or none, the
// destination untouched on failure, pairs placed together.
#include "testutil.h"
#include "imagefiles.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/file.h>
#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class outfiles : public tmpdir {
protected:
    // Opens `name` and writes `text` to it, unplaced.
    void start(const std::string &name, const std::string &text, outfile *o)
    {
        ASSERT_EQ(openout(path(name).c_str(), o), st_ok) << name;
        ASSERT_EQ(writeout(o, text.data(), (int64_t)text.size()), st_ok) << name;
    }
};

mode_t modeof(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST_F(outfiles, wholeornothing)
{
    // A new file takes the usual mode; a replaced one keeps its own.
    mode_t mask = umask(022);
    ASSERT_EQ(writefile(path("new").c_str(), "abc", 3), st_ok);
    EXPECT_EQ(modeof(path("new")), 0644u);
    putfile(path("own"), "old");
    ASSERT_EQ(chmod(path("own").c_str(), 0600), 0);
    ASSERT_EQ(writefile(path("own").c_str(), "newer", 5), st_ok);
    EXPECT_EQ(getfile(path("own")), "newer");
    EXPECT_EQ(modeof(path("own")), 0600u);
    umask(mask);

    // Dropped before it is placed: the old file stays, no file is left.
    outfile o;
    start("own", "never", &o);
    dropout(&o);
    EXPECT_EQ(getfile(path("own")), "newer");
    EXPECT_EQ(listdir(dir), (std::vector<std::string>{"new", "own"}));

    // What cannot take a file.
    ASSERT_EQ(mkdir(path("folder").c_str(), 0755), 0);
    EXPECT_EQ(writefile(path("folder").c_str(), "x", 1), st_open);
    EXPECT_EQ(writefile(path("no/such/file").c_str(), "x", 1), st_open);
    EXPECT_EQ(listdir(dir), (std::vector<std::string>{"folder", "new", "own"}));
}

TEST_F(outfiles, pairs)
{
    // Both new, then both replaced.
    outfile a, b;
    start("p.im", "data1", &a);
    start("p.hd", "head1", &b);
    ASSERT_EQ(placepair(&a, &b), st_ok);
    start("p.im", "data2", &a);
    start("p.hd", "head2", &b);
    ASSERT_EQ(placepair(&a, &b), st_ok);
    EXPECT_EQ(getfile(path("p.im")), "data2");
    EXPECT_EQ(getfile(path("p.hd")), "head2");

    // The second cannot be placed (its temporary file is gone): the first
    // is put back as it was.
    start("p.im", "data3", &a);
    start("p.hd", "head3", &b);
    ASSERT_EQ(unlink(b.tmp.c_str()), 0);
    EXPECT_EQ(placepair(&a, &b), st_bad);
    EXPECT_EQ(getfile(path("p.im")), "data2");
    EXPECT_EQ(getfile(path("p.hd")), "head2");

    // The same for a pair that did not exist: nothing is left.
    start("q.im", "data", &a);
    start("q.hd", "head", &b);
    ASSERT_EQ(unlink(b.tmp.c_str()), 0);
    EXPECT_EQ(placepair(&a, &b), st_bad);

    // The second's name became a folder: neither is replaced.
    start("p.im", "data4", &a);
    start("p.hd", "head4", &b);
    ASSERT_EQ(rename(path("p.hd").c_str(), path("saved").c_str()), 0);
    ASSERT_EQ(mkdir(path("p.hd").c_str(), 0755), 0);
    EXPECT_EQ(placepair(&a, &b), st_bad);
    EXPECT_EQ(getfile(path("p.im")), "data2");
    EXPECT_EQ(listdir(dir), (std::vector<std::string>{".quorral-lock", "p.hd", "p.im", "saved"}));
}

// The image pair writer: a pair that cannot be written whole leaves the
// older pair as it was.
TEST_F(outfiles, imagepair)
{
    hdrvals hv = {2, 1, 2, 1, 1};
    const int16_t vox[2] = {7, -7};
    ASSERT_EQ(writeimage(path("img").c_str(), &hv, vox, 4), st_ok);
    EXPECT_EQ(getfile(path("img.hd")), headertext(2, 1, 2, 1));
    EXPECT_EQ(getfile(path("img.im")), std::string("\x07\x00\xf9\xff", 4));
    const std::string hd = getfile(path("img.hd")), im = getfile(path("img.im"));
    ASSERT_EQ(rename(path("img.hd").c_str(), path("keep").c_str()), 0);
    ASSERT_EQ(mkdir(path("img.hd").c_str(), 0755), 0);
    hdrvals other = {2, 1, 1, 1, 1};
    EXPECT_EQ(writeimage(path("img").c_str(), &other, vox, 2), st_open);
    EXPECT_EQ(getfile(path("img.im")), im);
    EXPECT_EQ(listdir(dir), (std::vector<std::string>{".quorral-lock", "img.hd", "img.im", "keep"}));
}

// From here on flock fails in this process as it does on NFS for a
// descriptor not open for writing (the folder's, say).
bool noflock()
{
    struct sock_filter f[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_flock, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EBADF),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog prog = {(unsigned short)(sizeof f / sizeof f[0]), f};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0 &&
           flock(0, LOCK_SH) != 0 && errno == EBADF;
}

// The temporary names: made beside the file, hidden, a long name cut
// short; recognised (by the sweep of what killed writers left) once
// mkstemp has filled them, and nothing else is.
TEST_F(outfiles, tempnames)
{
    EXPECT_EQ(tempname("a/b/s.vroi"), "a/b/.s.vroi.XXXXXX");
    EXPECT_EQ(tempname("s.vroi"), ".s.vroi.XXXXXX");
    EXPECT_EQ(tempname("/x/" + std::string(300, 'n')), "/x/." + std::string(100, 'n') + ".XXXXXX");
    struct {
        const char *name;
        bool temp;
    } rows[] = {
        {".s.vroi.Ab12Cd", true}, {".results.tsv.000000", true}, {".a.zzzzzz", true},
        {".s.vroi.XXXXX", false}, {".s.vroi.Ab1-Cd", false}, {"s.vroi.Ab12Cd", false},
        {"..abcdef", false}, {".seedreport", false}, {".quorral-lock", false}, {"l.png", false},
    };
    for (const auto &r : rows)
        EXPECT_EQ(istempname(r.name), r.temp) << r.name;
    outfile o;
    ASSERT_EQ(openout(path("t.png").c_str(), &o), st_ok);
    EXPECT_EQ(o.tmp.substr(0, dir.size() + 8), dir + "/.t.png.");
    EXPECT_TRUE(istempname(o.tmp.c_str() + dir.size() + 1)) << o.tmp;
    dropout(&o);
    EXPECT_EQ(listdir(dir), std::vector<std::string>{});
}

// From here on no file can be made exclusively (O_EXCL) in this
// process, as in a folder that may not be written: the writer has no
// temporary file and rewrites a file in place.
bool noexcl()
{
    struct sock_filter f[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_EXCL, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EACCES),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog prog = {(unsigned short)(sizeof f / sizeof f[0]), f};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// A file rewritten in place never loses the older file to a write that
// cannot be finished (here a file size limit, as a full disk): the new
// bytes wait until the end, and what lies beyond the older file's end is
// written first.
TEST_F(outfiles, inplace)
{
    const std::string old(100, 'o');
    putfile(path("f"), old);
    pid_t kid = fork();
    ASSERT_GE(kid, 0);
    if (kid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {150, 150};
        if (!noexcl() || setrlimit(RLIMIT_FSIZE, &rl) != 0)
            _exit(10);
        const std::string big(200, 'n'), fits(140, 'a');
        std::string name = path("f");
        if (writefile(name.c_str(), big.data(), 200) != st_bad || getfile(name) != old)
            _exit(11);
        if (writefile(name.c_str(), fits.data(), 140) != st_ok || getfile(name) != fits)
            _exit(12);
        if (writefile(name.c_str(), "short", 5) != st_ok || getfile(name) != "short")
            _exit(13);
        // Written by pieces, held until the end; dropped, nothing changes.
        outfile o;
        if (openout(name.c_str(), &o) != st_ok || !o.inplace || writeout(&o, "ab", 2) != st_ok ||
            writeout(&o, "cd", 2) != st_ok || getfile(name) != "short")
            _exit(14);
        dropout(&o);
        if (getfile(name) != "short" || writefile(path("new").c_str(), "x", 1) != st_open)
            _exit(15);
        _exit(0);
    }
    int status;
    ASSERT_EQ(waitpid(kid, &status, 0), kid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "step " << WEXITSTATUS(status);
    EXPECT_EQ(listdir(dir), (std::vector<std::string>{"f"}));
}

// Locks that processes wait for on the file with inode `ino`, from
// /proc/locks (a waiter's line has "->").
int waiters(ino_t ino)
{
    std::ifstream f("/proc/locks");
    std::string line, at = ":" + std::to_string(ino) + " ";
    int n = 0;
    while (std::getline(f, line))
        n += line.find("->") != std::string::npos && line.find(at) != std::string::npos;
    return n;
}

// Pairs are placed under an fcntl lock on a hidden file in their folder,
// open for writing: the lock that NFS carries between machines.  Another
// process holding that lock (as a run on another machine would) holds
// back two writers for whom flock fails; let go, they place their pairs
// one after the other, and the header describes the data beside it.
TEST_F(outfiles, pairlock)
{
    // Two files written where they are (devices here) are renamed nowhere:
    // no lock, no lock file, in their folder or the current one.
    ASSERT_EQ(symlink("/dev/null", path("n.im").c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", path("n.hd").c_str()), 0);
    pid_t direct = fork();
    ASSERT_GE(direct, 0);
    if (direct == 0) {
        outfile a, b;
        bool ok = chdir(dir.c_str()) == 0 && openout("n.im", &a) == st_ok &&
                  openout("n.hd", &b) == st_ok && a.tmp.empty() && b.tmp.empty() &&
                  placepair(&a, &b) == st_ok;
        _exit(ok ? 0 : 1);
    }
    int status;
    ASSERT_EQ(waitpid(direct, &status, 0), direct);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(listdir(dir), (std::vector<std::string>{"n.hd", "n.im"}));
    for (const char *n : {"n.hd", "n.im"})
        ASSERT_EQ(unlink(path(n).c_str()), 0);

    // The lock file is made writable for whoever may write the folder,
    // whatever the umask.
    ASSERT_EQ(chmod(dir.c_str(), 0770), 0);
    mode_t mask = umask(077);
    hdrvals hv = {2, 1, 1, 1, 1};
    ASSERT_EQ(writeimage(path("p").c_str(), &hv, "\x01\x00", 2), st_ok);
    umask(mask);
    const std::string lock = path(".quorral-lock");
    struct stat st;
    ASSERT_EQ(lstat(lock.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(st.st_size, 0);

    int go[2], held[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(held), 0);
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        close(go[1]);
        int fd = open(lock.c_str(), O_RDWR);
        struct flock fl;
        memset(&fl, 0, sizeof fl);
        fl.l_type = F_WRLCK;
        char c = 0;
        bool ok = fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0 && write(held[1], "x", 1) == 1;
        ssize_t n = read(go[0], &c, 1);
        _exit(ok && n == 0 ? 0 : 1);
    }
    close(go[0]);
    close(held[1]);
    char c;
    ASSERT_EQ(read(held[0], &c, 1), 1);
    close(held[0]);

    // Two writers: a large pair and a small one.
    const int64_t big = 64 * 64 * 32;
    const hdrvals sizes[2] = {{2, 32, 64, 64, 1}, {2, 2, 2, 2, 1}};
    pid_t writer[2];
    for (int w = 0; w < 2; w++) {
        writer[w] = fork();
        ASSERT_GE(writer[w], 0);
        if (writer[w] == 0) {
            close(go[1]);
            std::vector<int16_t> vox((size_t)big, (int16_t)(w + 5));
            int64_t n = (int64_t)sizes[w].slices * sizes[w].columns * sizes[w].rows;
            _exit(!noflock() ? 2 : writeimage(path("p").c_str(), &sizes[w], vox.data(), 2 * n));
        }
    }
    for (int i = 0; i < 2000 && waiters(st.st_ino) < 2; i++)
        usleep(10000);
    EXPECT_EQ(waiters(st.st_ino), 2);
    // Waiting, they have moved nothing: the older pair is in place.
    EXPECT_EQ(getfile(path("p.hd")), headertext(2, 1, 1, 1));
    EXPECT_EQ(getfile(path("p.im")), std::string("\x01\x00", 2));

    close(go[1]);
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    EXPECT_EQ(status, 0);
    for (pid_t w : writer) {
        ASSERT_EQ(waitpid(w, &status, 0), w);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == st_ok) << status;
    }
    // Whichever placed last, its header over its own data.
    auto data = [](int w, int64_t n) {
        std::string b;
        for (int64_t i = 0; i < n; i++)
            b += std::string{(char)(w + 5), 0};
        return b;
    };
    std::string hd = getfile(path("p.hd")), im = getfile(path("p.im"));
    EXPECT_TRUE((hd == headertext(2, 32, 64, 64) && im == data(0, big)) ||
                (hd == headertext(2, 2, 2, 2) && im == data(1, 8)))
        << im.size() << " bytes under " << hd;
    EXPECT_EQ(listdir(dir), (std::vector<std::string>{".quorral-lock", "p.hd", "p.im"}));
}

} // namespace
