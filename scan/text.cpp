// Whole files read as text, never waiting on a FIFO.
#include "scan.h"
#include "imagefiles.h"

#include <cerrno>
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
    int64_t size;
    int fd = openin(path.c_str(), &size);
    bool ok = fd >= 0 && size >= 0 && slurp(fd, text);
    if (fd >= 0)
        close(fd);
    return ok;
}
