// What a file's first bytes say it is, without GDCM: a DICOM file (the
// mark after the preamble, or a first element of group 0002 or 0008), or
// something a user must unpack before it can be listed (gzip, zip, tar).
// The listing names such files rather than pass them over as no scans.
#include "dicomlist.h"

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <strings.h>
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
    // Without the preamble: a first element of group 0002 or 0008 whose
    // VR is two capitals (explicit) or whose length is small (implicit),
    // not any file that happens to begin with those two bytes.
    if (!((b[0] == 2 || b[0] == 8) && b[1] == 0))
        return false;
    bool vr = b[4] >= 'A' && b[4] <= 'Z' && b[5] >= 'A' && b[5] <= 'Z';
    uint32_t len = b[4] | b[5] << 8 | (uint32_t)b[6] << 16 | (uint32_t)b[7] << 24;
    return vr || len <= 1024;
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

// Whether a name ends in one of the suffixes given (any case).
static bool named(const std::string &path, std::initializer_list<const char *> suffixes)
{
    for (const char *suf : suffixes) {
        size_t n = strlen(suf);
        if (path.size() >= n && strcasecmp(path.c_str() + path.size() - n, suf) == 0)
            return true;
    }
    return false;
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
    sniffed k;
    if (n < 2 || b[0] != 0x1f || b[1] != 0x8b) {
        k = plainkind(b, (size_t)n);
    } else {
        unsigned char in[1024];
        size_t got = inflated(b, (size_t)n, in, sizeof in);
        k = plainkind(in, got);
        k = k == sniffed::dicom ? sniffed::gzdicom : k == sniffed::tar ? sniffed::gztar : sniffed::none;
    }
    // An archive by its name as well: an office document or a viewer's
    // jar is a zip file too.
    if (k == sniffed::zip && !named(path, {".zip"}))
        return sniffed::none;
    if ((k == sniffed::tar || k == sniffed::gztar) && !named(path, {".tar", ".tgz", ".tar.gz", ".taz"}))
        return sniffed::none;
    return k;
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
