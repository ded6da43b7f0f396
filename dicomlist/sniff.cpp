// What a file's first bytes say it is, without GDCM: a DICOM file (the
// mark after the preamble, or a first element of group 0002 or 0008), or
// something a user must unpack before it can be listed (gzip, zip, tar).
// The listing names such files rather than pass them over as no scans.
#include "dicomlist.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

bool dicommark(const unsigned char *b, size_t n)
{
    if (n < 132)
        return false;
    if (memcmp(b + 128, "DICM", 4) == 0)
        return true;
    return (b[0] == 2 || b[0] == 8) && b[1] == 0;
}

// What the first n bytes b of a file are, after no decompression.
static sniffed plainkind(const unsigned char *b, size_t n)
{
    if (dicommark(b, n))
        return sniffed::dicom;
    if (n >= 4 && memcmp(b, "PK\3\4", 4) == 0)
        return sniffed::zip;
    if (n >= 262 && memcmp(b + 257, "ustar", 5) == 0)
        return sniffed::tar;
    return sniffed::none;
}

// The first bytes of a gzip stream, inflated (at most n).
static size_t inflated(const unsigned char *in, size_t len, unsigned char *out, size_t n)
{
    z_stream z;
    memset(&z, 0, sizeof z);
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
        return 0;
    z.next_in = (Bytef *)in;
    z.avail_in = (uInt)len;
    z.next_out = out;
    z.avail_out = (uInt)n;
    int r;
    do
        r = inflate(&z, Z_NO_FLUSH);
    while (r == Z_OK && z.avail_out > 0 && z.avail_in > 0);
    size_t got = n - z.avail_out;
    inflateEnd(&z);
    return got;
}

sniffed sniff(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return sniffed::none;
    struct stat st;
    unsigned char b[8192];
    ssize_t n = 0;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        while ((n = pread(fd, b, sizeof b, 0)) < 0 && errno == EINTR) {
        }
    close(fd);
    if (n <= 0)
        return sniffed::none;
    if (n < 2 || b[0] != 0x1f || b[1] != 0x8b)
        return plainkind(b, (size_t)n);
    unsigned char in[1024];
    size_t got = inflated(b, (size_t)n, in, sizeof in);
    sniffed k = plainkind(in, got);
    return k == sniffed::dicom ? sniffed::gzdicom : k == sniffed::tar ? sniffed::gztar : sniffed::none;
}

const char *sniffreason(sniffed k)
{
    switch (k) {
    case sniffed::dicom:
        return "damaged DICOM file";
    case sniffed::gzdicom:
        return "a gzip-compressed DICOM file: unpack it (gunzip) to list it";
    case sniffed::zip:
        return "a zip archive: unpack it to list the scans in it";
    case sniffed::tar:
    case sniffed::gztar:
        return "a tar archive: unpack it to list the scans in it";
    case sniffed::none:
        break;
    }
    return "";
}
