// Whole files read as text, never waiting on a FIFO.
#include "scan.h"
#include "imagefiles.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

bool slurp(int fd, std::string *text)
{
    char buf[1 << 16];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        text->append(buf, (size_t)n);
        if (text->size() > (1u << 30))
            return false;
    }
}

bool readtext(const std::string &path, std::string *text)
{
    errno = 0;
    int64_t size;
    int fd = openin(path.c_str(), &size);
    bool ok = fd >= 0 && size >= 0 && slurp(fd, text);
    // Why not, as the system says it: a folder is one; another kind of
    // file that is not regular has no reason of the system's.
    struct stat st;
    int e = ok ? 0 : fd < 0 || size >= 0 ? errno : fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (fd >= 0)
        close(fd);
    errno = e;
    return ok;
}
