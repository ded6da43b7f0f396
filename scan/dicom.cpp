// A DICOM series through dcm2niix, into the private temporary folder.
#include "scan.h"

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
        execvp(argv[0], argv.data());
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

std::string fromdicom(const std::string &scan, std::string *line, std::string *log)
{
    std::string tmp = tmpfolder();
    if (tmp.empty()) {
        *line = "quorral-scan: can't make a temporary folder";
        return "";
    }
    std::string nii = tmp + "/nii";
    removetree(nii);
    if (mkdir(nii.c_str(), 0700) != 0) {
        *line = "quorral-scan: can't make a temporary folder";
        return "";
    }
    // A name that begins with - must not read as an option.
    std::string src = scan[0] == '-' ? "./" + scan : scan;
    std::vector<std::string> args = {"dcm2niix", "-b", "n", "-z", "n", "-f", "scan", "-o", nii, src};
    std::string said;
    *log += "$ dcm2niix -b n -z n -f scan -o TMP " + src + "\n";
    int st = runcapture(args, &said);
    *log += said;
    if (!said.empty() && said.back() != '\n')
        *log += "\n";
    *log += "(status " + std::to_string(st) + ")\n";
    if (st != 0) {
        // The temporary folder's name means nothing in the table.
        *line = whyfailed(said);
        for (size_t at; (at = line->find(tmp + "/")) != std::string::npos;)
            line->erase(at, tmp.size() + 1);
        return "";
    }
    std::vector<std::string> vols;
    if (DIR *d = opendir(nii.c_str())) {
        while (struct dirent *e = readdir(d)) {
            size_t n = strlen(e->d_name);
            if (n > 4 && strcmp(e->d_name + n - 4, ".nii") == 0)
                vols.push_back(nii + "/" + e->d_name);
        }
        closedir(d);
    }
    if (vols.empty()) {
        *line = scan + ": no image series converted";
        return "";
    }
    if (vols.size() > 1) {
        *line = scan + ": holds " + std::to_string(vols.size()) + " volumes, not one series";
        return "";
    }
    return vols[0];
}
