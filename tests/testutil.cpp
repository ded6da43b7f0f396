/*
 * Support for the tests: each test gets a private temporary folder, files are written and read
 * whole, images are laid out as a header plus a little-endian data file, and seed box text is
 * built. The program under test runs as a child process. Tests lay out inputs in tmpdir's dir with
 * putimage, putmask and putfile, then call runprog. runprog forks, enters that folder, can drop
 * root privileges, and executes the binary from a descriptor opened beforehand. It then collects
 * standard output, standard error, the exit status and peak memory. startprog and waitprog split a
 * run in two so a test can act while the child waits.
 */
#include "testutil.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

void tmpdir::SetUp()
{
    // TMPDIR is used when it is set and not empty, else /tmp. mkdtemp replaces the XXXXXX in
    // place, so it needs a writable, NUL-ended buffer.
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/quorral-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    ASSERT_NE(mkdtemp(buf.data()), nullptr) << strerror(errno);
    dir = buf.data();
}

void tmpdir::TearDown()
{
    // The folder of a failed test is kept and its path printed, so its files can be inspected.
    if (!dir.empty() && !HasFailure())
        std::system(("rm -rf '" + dir + "'").c_str());
    else if (!dir.empty())
        fprintf(stderr, "kept %s\n", dir.c_str());
}

void putfile(const std::string &path, const std::string &bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), (std::streamsize)bytes.size());
    // A fatal assertion in a void helper ends only the helper, and the calling test goes on.
    ASSERT_TRUE(f.good()) << path;
}

std::string getfile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    // An unreadable file gives "<missing>", which never equals an empty file's contents.
    if (!f)
        return "<missing>";
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool exists(const std::string &path)
{
    struct stat st;
    // lstat counts a link as present even when its target is missing.
    return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> listdir(const std::string &dir)
{
    std::vector<std::string> out;
    // A folder that cannot be opened gives an empty list. Names are sorted so comparisons do not
    // depend on directory order.
    DIR *d = opendir(dir.c_str());
    while (struct dirent *e = d ? readdir(d) : nullptr)
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, ".."))
            out.push_back(e->d_name);
    if (d)
        closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

std::string headertext(int bpp, int slices, int columns, int rows, int channels)
{
    return "Bytes per pixel=" + std::to_string(bpp) +
           "\nSize of dimension[0]=" + std::to_string(slices) +
           "\nSize of dimension[1]=" + std::to_string(columns) +
           "\nSize of dimension[2]=" + std::to_string(rows) +
           "\nNumber of channels=" + std::to_string(channels) + "\n";
}

image::image(int32_t c, int32_t r, int32_t s, int16_t fill)
    : columns(c), rows(r), slices(s), vox((size_t)c * r * s, fill)
{
}

volume wholeview(image &im)
{
    // The view points into im.vox, so it is valid only while im lives and its vector is not
    // resized.
    return volume{im.columns, im.rows, im.slices, 1, im.slices, 0, im.rows, im.vox.data()};
}

void checker(image &im)
{
    for (int z = 1; z <= im.slices; z++)
        for (int y = 0; y < im.rows; y++)
            for (int x = 0; x < im.columns; x++)
                im.at(x, y, z) = (x + y + z) % 2 ? 900 : 10;
}

image byhand()
{
    image im(40, 30, 30);
    checker(im);
    // The box is 7 x 7 x 13 = 637 voxels of 100. Two opposite corners are then set to 137 and 91,
    // leaving 635 at 100.
    for (int z = 9; z <= 21; z++)
        for (int y = 12; y <= 18; y++)
            for (int x = 24; x <= 30; x++)
                im.at(x, y, z) = 100;
    im.at(24, 12, 9) = 137;
    im.at(30, 18, 21) = 91;
    return im;
}

// n = 637, range 137 - 91 = 46, sum 635 * 100 + 137 + 91.
const double byhandmeas = (double)(46 * 637) / (635.0 * 100 + 137 + 91);

void randomfill(image &im, uint32_t seed, int lo, int span)
{
    for (int16_t &v : im.vox) {
        // A linear congruential step. The same seed always gives the same image, and each value
        // falls in lo to lo + span - 1; for example, 1000 with span 200 gives 1000 to 1199.
        seed = seed * 1103515245u + 12345u;
        v = (int16_t)(lo + (int)((seed >> 16) & 0x7fff) % span);
    }
}

void putimage(const std::string &base, const image &im)
{
    putfile(base + ".hd", headertext(2, im.slices, im.columns, im.rows));
    std::string bytes;
    for (int16_t v : im.vox) {
        // The bytes are written low first, whatever the host's byte order.
        bytes += (char)(v & 0xff);
        bytes += (char)((uint16_t)v >> 8);
    }
    putfile(base + ".im", bytes);
}

void putmask(const std::string &base, int32_t columns, int32_t rows, int32_t slices,
             const std::vector<uint8_t> &bytes)
{
    putfile(base + ".hd", headertext(1, slices, columns, rows));
    putfile(base + ".im", std::string(bytes.begin(), bytes.end()));
}

static std::string drain(int fd)
{
    std::string s;
    char buf[4096];
    ssize_t n;
    // Reading goes on through EINTR and stops at end of file or any other error.
    while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            s.append(buf, (size_t)n);
    close(fd);
    return s;
}

runres runprog(const std::string &bin, const std::string &name,
               const std::vector<std::string> &args, const std::string &cwd,
               const std::string &outpath, bool nobody)
{
    int out[2], err[2];
    // If a pipe cannot be made, no child runs and the status is -1.
    if (pipe(out) != 0 || pipe(err) != 0)
        return {"", "pipe failed", -1, 0};
    // Opened here and run by descriptor, and the folder entered before
    // privileges are dropped: user nobody need not reach the build tree or
    // the test folder's parents (a checkout under /root, say).
    int binfd = open(bin.c_str(), O_RDONLY | O_CLOEXEC);
    pid_t pid = fork();
    if (pid == 0) {
        // A run that blocks (on a FIFO, say) fails its test instead of
        // hanging the suite.
        alarm(120);
        // Exit code 126 marks a failure to prepare the child, and 127 a failure to start the
        // program.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        // Privileges are dropped to uid and gid 65534 only when running as root, so permission
        // failures still happen under root.
        if (nobody && getuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(126);
        if (!outpath.empty()) {
            int fd = open(outpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0)
                _exit(126);
            dup2(fd, 1);
        } else {
            dup2(out[1], 1);
        }
        // Every pipe end is closed in the child, so only stdout and stderr hold the write ends and
        // the parent sees end of file when the child exits.
        dup2(err[1], 2);
        close(out[0]);
        close(out[1]);
        close(err[0]);
        close(err[1]);
        std::vector<char *> av;
        av.push_back(const_cast<char *>(name.c_str()));
        for (const std::string &a : args)
            av.push_back(const_cast<char *>(a.c_str()));
        av.push_back(nullptr);
        std::vector<char *> env;
        for (char **e = environ; *e; e++)
            env.push_back(*e);
        env.push_back(nullptr);
        if (binfd >= 0)
            fexecve(binfd, av.data(), env.data());
        _exit(127);
    }
    if (binfd >= 0)
        close(binfd);
    // Without closing its write ends, the parent's drain would never see end of file.
    close(out[1]);
    close(err[1]);
    runres r;
    r.out = drain(out[0]);
    r.err = drain(err[0]);
    int st = 0;
    struct rusage ru = {};
    wait4(pid, &st, 0, &ru);
    r.maxrsskb = ru.ru_maxrss;
    // A child ended by a signal, such as the alarm, reports -1.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

pid_t startprog(const std::string &bin, const std::string &name,
                const std::vector<std::string> &args, const std::string &cwd, const int *hold)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    char c;
    // The child waits until the parent closes hold[1], when read returns 0. A byte written instead
    // makes read return 1, and the child exits with 126.
    if (hold)
        close(hold[1]);
    if ((hold && read(hold[0], &c, 1) != 0) || chdir(cwd.c_str()) != 0 ||
        !freopen("/dev/null", "w", stdout))
        _exit(126);
    std::vector<char *> av;
    av.push_back(const_cast<char *>(name.c_str()));
    for (const std::string &a : args)
        av.push_back(const_cast<char *>(a.c_str()));
    av.push_back(nullptr);
    // This runs bin by path, unlike runprog, and the call returns without waiting for the child.
    execv(bin.c_str(), av.data());
    _exit(127);
}

int waitprog(pid_t pid)
{
    int st = 0;
    if (waitpid(pid, &st, 0) != pid)
        return -1;
    // Both a failed wait and a death by signal give -1.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::vector<std::string> visiblenames(const std::string &dir)
{
    std::vector<std::string> v;
    for (const std::string &n : listdir(dir))
        if (n[0] != '.')
            v.push_back(n);
    return v;
}

std::string vroitext(int x, int y, int z)
{
    char buf[512];
    // The box runs from 2.5 below to 3.5 above x and y, and from 6.5 below to 5.5 above z. For
    // example, x = 10 gives x0=7.500000 and x1=13.500000.
    snprintf(buf, sizeof buf,
             "Number of ROIs=1\r\nRoi Label=seed\r\nt0=0\r\nt1=0\r\n"
             "x0=%.6f\r\nx1=%.6f\r\ny0=%.6f\r\ny1=%.6f\r\nz0=%.6f\r\nz1=%.6f\r\n",
             x - 2.5, x + 3.5, y - 2.5, y + 3.5, z - 6.5, z + 5.5);
    return buf;
}

std::map<std::string, std::string> record(const std::string &path)
{
    std::map<std::string, std::string> r;
    std::string text = getfile(path);
    size_t a = 0;
    while (a < text.size()) {
        // Each line is a key, a tab and a value. Parsing stops at the first line with no tab or at
        // a final line with no newline, and a repeated key keeps its last value.
        size_t b = text.find('\n', a), t = text.find('\t', a);
        if (b == std::string::npos || t > b)
            break;
        r[text.substr(a, t - a)] = text.substr(t + 1, b - t - 1);
        a = b + 1;
    }
    return r;
}
