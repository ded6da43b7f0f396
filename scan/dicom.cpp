// A DICOM series through dcm2niix, into the private temporary folder.

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// (After dirent.h: the NIfTI header defines DT_UNKNOWN as a macro.)
#include "scan.h"
#include "scanlist.h"
#include "driver.h"
#include "niiread.h"

#include <algorithm>
#include <climits>
#include <cstdio>

// The environment of the programs the step runs: this one, with glibc's
// malloc told to ask for transparent huge pages for its large blocks
// (unless the user's GLIBC_TUNABLES says otherwise).  The converter
// holds a series's voxels in such blocks, and a page fault for each 2 MiB
// rather than each 4 KiB costs a fraction of its processor time (about a
// quarter as much on a 512 x 512 x 256 CT series).  Where the kernel
// grants no huge pages, or glibc knows no such setting, nothing changes;
// the program's output never does.
static std::vector<std::string> childenv()
{
    static const char key[] = "GLIBC_TUNABLES=", huge[] = "glibc.malloc.hugetlb=1";
    std::vector<std::string> env;
    bool set = false;
    for (char **e = environ; *e; e++) {
        std::string v = *e;
        if (v.compare(0, sizeof key - 1, key) == 0) {
            set = true;
            if (v.find("glibc.malloc.hugetlb=") == std::string::npos)
                v += std::string(v.size() > sizeof key - 1 ? ":" : "") + huge;
        }
        env.push_back(v);
    }
    if (!set)
        env.push_back(std::string(key) + huge);
    return env;
}

// Runs argv with its output (standard output and error) into *said;
// returns its exit status, or -1 when it could not run or was stopped.
static int runcapture(const std::vector<std::string> &args, std::string *said)
{
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0) {
        *said = std::string("can't run ") + args[0] + ": " + strerror(errno);
        return -1;
    }
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back((char *)a.c_str());
    argv.push_back(nullptr);
    std::vector<std::string> env = childenv();
    std::vector<char *> envp;
    for (const std::string &e : env)
        envp.push_back((char *)e.c_str());
    envp.push_back(nullptr);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // In the step's process group, so that a signal to the group
        // reaches it too; and gone when the step is killed outright.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        for (int s : {SIGINT, SIGTERM, SIGHUP})
            signal(s, SIG_DFL);
        int null = open("/dev/null", O_RDONLY);
        if (null >= 0)
            dup2(null, 0);
        dup2(pipefd[1], 1);
        dup2(pipefd[1], 2);
        execvpe(argv[0], argv.data(), envp.data());
        dprintf(1, "can't run %s: %s\n", argv[0], strerror(errno));
        _exit(127);
    }
    close(pipefd[1]);
    if (pid < 0) {
        close(pipefd[0]);
        *said = std::string("can't run ") + args[0] + ": " + strerror(errno);
        return -1;
    }
    childpid = pid;
    if (stopping)
        kill(pid, SIGTERM);
    char buf[65536];
    for (;;) {
        ssize_t n = read(pipefd[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // A chatty converter: its last megabyte is kept.
        said->append(buf, (size_t)n);
        if (said->size() > (2u << 20))
            said->erase(0, said->size() - (1u << 20));
    }
    close(pipefd[0]);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    childpid = 0;
    if (stopping)
        return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

static std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    size_t a = 0;
    while (a < text.size()) {
        size_t b = text.find('\n', a);
        if (b == std::string::npos)
            b = text.size();
        std::string l = text.substr(a, b - a);
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        out.push_back(l);
        a = b + 1;
    }
    return out;
}

// The converter's line that says why it failed: its last line naming an
// error, else its last line that is not blank.
static std::string whyfailed(const std::string &said)
{
    std::string last;
    for (const std::string &l : lines(said)) {
        if (strcasestr(l.c_str(), "error"))
            last = l;
    }
    if (!last.empty())
        return last;
    for (const std::string &l : lines(said))
        if (l.find_first_not_of(" \t") != std::string::npos)
            last = l;
    return last.empty() ? "dcm2niix failed" : last;
}

// The series' files: those the listing gave, or every regular file of
// the folder (lists of earlier releases).
static bool seriesfiles(const scanjob &j, std::vector<std::string> *files)
{
    if (!j.files.empty()) {
        *files = j.files;
        return true;
    }
    DIR *d = opendir(j.scan.c_str());
    if (!d)
        return false;
    while (struct dirent *e = readdir(d)) {
        std::string p = j.scan + "/" + e->d_name;
        struct stat st;
        if (e->d_name[0] != '.' && stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            files->push_back(p);
    }
    closedir(d);
    std::sort(files->begin(), files->end());
    return true;
}

// A folder made anew in the temporary folder.
static bool freshfolder(const std::string &path)
{
    removetree(path);
    return mkdir(path.c_str(), 0700) == 0;
}

static std::string shortname(size_t k)
{
    char b[24];
    snprintf(b, sizeof b, "%06zu", k);
    return b;
}

std::string helperpath()
{
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, (size_t)n) : "";
    dir = dir.substr(0, dir.rfind('/') + 1);
    struct stat st;
    for (const std::string &p : {dir + "quorral-dicom", dir + QUORRAL_HELPERDIR "/quorral-dicom"})
        if (!dir.empty() && stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            return p;
    return "quorral-dicom";
}

// quorral-dicom -f on files: what GDCM says of them (figures, with `ts`
// "" when the helper could not say), the helper's lines in the log.
static figures helperfigures(const std::vector<std::string> &files, std::string *log)
{
    figures f;
    std::vector<std::string> args = {helperpath(), "-f"};
    args.insert(args.end(), files.begin(), files.end());
    std::string said;
    if (runcapture(args, &said) != 0) {
        *log += said;
        return f;
    }
    if (!parsefigures(said, &f))
        return figures();
    return f;
}

// The converter on the folder `in`, its volumes into `nii`: its status,
// and the volumes' names.
static int convert(const std::string &in, const std::string &nii, const std::string &shownin,
                   const std::string &opts, std::string *said, std::string *log, std::vector<std::string> *vols)
{
    vols->clear();
    said->clear();
    if (!freshfolder(nii))
        return -1;
    std::vector<std::string> args = {"dcm2niix", "-b", "y", "-z", "n"};
    // The listing's options for the series (words split by spaces).
    for (size_t a = 0; a < opts.size();) {
        size_t b = opts.find(' ', a);
        if (b == std::string::npos)
            b = opts.size();
        if (b > a)
            args.push_back(opts.substr(a, b - a));
        a = b + 1;
    }
    for (const char *a : {"-f", "scan", "-o"})
        args.push_back(a);
    args.push_back(nii);
    args.push_back(in);
    *log += "$ dcm2niix -b y -z n " + (opts.empty() ? "" : opts + " ") + "-f scan -o TMP/nii " + shownin + "\n";
    int st = runcapture(args, said);
    *log += *said;
    if (!said->empty() && said->back() != '\n')
        *log += "\n";
    *log += "(status " + std::to_string(st) + ")\n";
    if (DIR *d = opendir(nii.c_str())) {
        while (struct dirent *e = readdir(d)) {
            size_t n = strlen(e->d_name);
            if (n > 4 && strcmp(e->d_name + n - 4, ".nii") == 0)
                vols->push_back(e->d_name);
        }
        closedir(d);
    }
    std::sort(vols->begin(), vols->end());
    return st;
}

// A series on its way through the converter: the step's temporary
// folder, the folder of links to its files, the converter's output
// folder, and its files (paths under DIR, or absolute).
struct conversion {
    std::string tmp, in, nii;
    std::vector<std::string> files;
};

// The series' own files as short links in a private folder: the
// converter sees no other file, and no long path.  False with the line
// why not.
static bool linkfiles(conversion *c, std::string *line)
{
    char cwd[PATH_MAX];
    c->in = c->tmp + "/in";
    c->nii = c->tmp + "/nii";
    if (!getcwd(cwd, sizeof cwd) || !freshfolder(c->in)) {
        *line = "quorral-scan: can't make a temporary folder";
        return false;
    }
    for (size_t k = 0; k < c->files.size(); k++) {
        const std::string &f = c->files[k];
        std::string to = f[0] == '/' ? f : std::string(cwd) + "/" + f;
        // The converter opens its files with a plain open, which a FIFO
        // would hold forever.
        struct stat st;
        if (stat(to.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            *line = f + ": missing or not a regular file";
            return false;
        }
        if (symlink(to.c_str(), (c->in + "/" + shortname(k)).c_str()) != 0) {
            *line = "quorral-scan: can't link the series' files in a temporary folder: " + std::string(strerror(errno));
            return false;
        }
    }
    return true;
}

// The converter on the linked files, and on GDCM's decoding of them where
// it can't read their encoding: its status (-1 with *line set when the
// decoding failed), what it said, and the volumes it made.
static int converted(const scanjob &j, const conversion &c, std::string *said, std::string *log, std::string *line,
                     std::vector<std::string> *vols)
{
    std::string shown = "TMP/in (" + std::to_string(c.files.size()) + " file" + (c.files.size() == 1 ? "" : "s") +
                        " of " + j.scan + ")";
    int st = convert(c.in, c.nii, shown, j.convert, said, log, vols);
    if (stopping || (st == 0 && !vols->empty()))
        return st;
    std::string ts = helperfigures({c.in + "/" + shortname(0)}, log).ts;
    if (plainsyntax(ts))
        return st;
    std::string raw = c.tmp + "/raw", got;
    std::vector<std::string> args = {helperpath(), "-d", raw};
    for (size_t k = 0; k < c.files.size(); k++)
        args.push_back(c.in + "/" + shortname(k));
    bool ok = freshfolder(raw) && runcapture(args, &got) == 0;
    *log += got;
    if (stopping)
        return -1;
    if (!ok) {
        *log += "GDCM can't decode " + encodingname(ts) + " (" + ts + ")\n";
        *line = j.scan + ": can't decode " + encodingname(ts) + " (" + ts + ")";
        return -1;
    }
    *log += "decoded from " + encodingname(ts) + " (" + ts + ") by GDCM\n";
    return convert(raw, c.nii, "TMP/raw (decoded)", j.convert, said, log, vols);
}

// The volume the scan is: the converter's corrected copy (a resliced
// tilt, equal slice gaps) where it made one, not the volume as acquired;
// of several volumes the first in its order, and its copies.
struct picked {
    std::string take, first;  // the volume taken; the first as acquired ("" none)
    size_t acquired = 0;      // volumes as acquired
};

static picked pickvolume(const std::vector<std::string> &vols)
{
    picked p;
    std::vector<std::string> plain;
    for (const std::string &v : vols)
        if (v.find("_Tilt") == std::string::npos && v.find("_Eq") == std::string::npos)
            plain.push_back(v);
    p.acquired = plain.size();
    p.first = plain.empty() ? "" : plain[0];
    // (Of several volumes, the first one's copies: their names begin
    // with its stem.)
    std::string stem = p.first.empty() ? "" : p.first.substr(0, p.first.size() - 4);
    std::string tilt, eq, both;
    for (const std::string &v : vols) {
        bool t = v.find("_Tilt") != std::string::npos, e = v.find("_Eq") != std::string::npos;
        bool ours = v.compare(0, stem.size(), stem) == 0 && v.compare(stem.size(), 1, "_") == 0;
        if (!(t || e) || (!stem.empty() && !ours))
            continue;
        std::string &into = t && e ? both : t ? tilt : eq;
        if (into.empty())
            into = v;
    }
    p.take = !both.empty() ? both : !tilt.empty() ? tilt : !eq.empty() ? eq : p.first;
    return p;
}

// The warnings of the volume taken: several volumes made, and the
// figures of a correction, from the series' headers.
static void volumewarnings(const conversion &c, const picked &p, std::string *log, std::vector<std::string> *warnings)
{
    // Volumes the listing can't tell apart (an enhanced object's echoes
    // or image types): the first is seeded, and the rows say so, rather
    // than the scan failing.
    if (p.acquired > 1)
        warnings->push_back(warnline(w_volumes, p.acquired));
    bool tilted = p.take.find("_Tilt") != std::string::npos, equalised = p.take.find("_Eq") != std::string::npos;
    figures fig;
    if (tilted || equalised) {
        std::vector<std::string> links;
        for (size_t k = 0; k < (equalised ? c.files.size() : 1); k++)
            links.push_back(c.in + "/" + shortname(k));
        fig = helperfigures(links, log);
    }
    if (tilted)
        warnings->push_back(fig.hastilt ? warnline(w_tilt, fig.tilt) : warnplain(w_tilt));
    if (equalised) {
        niihdr h;
        niifile f = {nullptr, -1, -1};
        bool ok = fig.hasgaps && readheader(c.nii + "/" + p.take, &h, &f) == nii_ok;
        closenii(&f);
        if (ok)
            warnings->push_back(warnline(w_uneven, fig.lo, fig.hi, h.pixdim[3]));
        else
            warnings->push_back(warnplain(w_uneven));
    }
    if (p.take != p.first)
        *log += "dcm2niix: " + p.take + " taken, the corrected copy\n";
}

std::string fromdicom(const scanjob &j, std::string *line, std::string *log, std::vector<std::string> *warnings,
                      std::string *modality)
{
    conversion c;
    c.tmp = tmpfolder();
    if (c.tmp.empty()) {
        *line = "quorral-scan: can't make a temporary folder";
        return "";
    }
    if (!seriesfiles(j, &c.files)) {
        *line = j.scan + ": not a folder";
        return "";
    }
    if (c.files.empty()) {
        *line = j.scan + ": no image series converted";
        return "";
    }
    if (!linkfiles(&c, line))
        return "";
    std::string said;
    std::vector<std::string> vols;
    int st = converted(j, c, &said, log, line, &vols);
    if (stopping || (st < 0 && !line->empty()))
        return "";
    if (st != 0) {
        // The temporary folder's name means nothing in the table.
        *line = whyfailed(said);
        for (size_t at; (at = line->find(c.tmp + "/")) != std::string::npos;)
            line->erase(at, c.tmp.size() + 1);
        return "";
    }
    if (vols.empty()) {
        *line = j.scan + ": no image series converted";
        return "";
    }
    picked p = pickvolume(vols);
    volumewarnings(c, p, log, warnings);
    // The sidecar says what the scanner was.
    std::string json = p.first.empty() ? "" : c.nii + "/" + p.first.substr(0, p.first.size() - 4) + ".json", text;
    if (!json.empty() && readtext(json, &text))
        *modality = modalityof(text);
    return c.nii + "/" + p.take;
}
