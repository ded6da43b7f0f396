// OUT/dicom.cache: what the headers of DIR's files said, by path and
// file identity, so that a rerun reads no header of a file that did not
// change.  Only a speed-up: a missing or unreadable cache reads every
// header again.  The listing only reads it and hands the new text to its
// caller, who writes it through the one writer under OUT's lock.
#include "dicomlist.h"
#include "imagefiles.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// (Caches of another version are read as none: each header is read
// again once.)
static const char *cachehead = "# quorral-scan header cache 2\n";
// The fields of a header (hdrtext): 11 texts, 8 whole numbers, the
// positions and whether it has pixels.
static const size_t nfields = 21;

std::vector<std::string> fields(const std::string &line)
{
    std::vector<std::string> f;
    for (size_t a = 0;;) {
        size_t b = line.find('\t', a);
        f.push_back(line.substr(a, b == std::string::npos ? b : b - a));
        if (b == std::string::npos)
            return f;
        a = b + 1;
    }
}

// A whole number as cachetext writes it, within lo .. hi.
static bool whole(const std::string &s, long long lo, long long hi, long long *v)
{
    if (s.empty() || !(s[0] == '-' || (s[0] >= '0' && s[0] <= '9')))
        return false;
    char *end;
    errno = 0;
    *v = strtoll(s.c_str(), &end, 10);
    return !*end && errno != ERANGE && *v >= lo && *v <= hi;
}

// A device or inode number: unsigned, 64 bits.
static bool unsig(const std::string &s, uint64_t *v)
{
    if (s.empty() || s[0] < '0' || s[0] > '9')
        return false;
    char *end;
    errno = 0;
    *v = strtoull(s.c_str(), &end, 10);
    return !*end && errno != ERANGE;
}

std::string hdrtext(const dcmhdr &h)
{
    std::string t;
    for (const std::string *v : {&h.sopclass, &h.series, &h.ts, &h.modality, &h.desc, &h.imagetype, &h.sopuid,
                                 &h.maker, &h.orient, &h.te, &h.acqtime})
        t += *v + "\t";
    for (int v : {h.number, h.instance, h.echo, h.frames, h.samples, h.rows, h.columns, h.mosaic})
        t += std::to_string(v) + "\t";
    return t + h.positions + "\t" + (h.pixels ? "1" : "0");
}

bool hdrof(const std::vector<std::string> &f, size_t at, dcmhdr *h)
{
    long long v[9];
    if (f.size() != at + nfields)
        return false;
    for (size_t i = 0; i < 8; i++)
        if (!whole(f[at + 11 + i], INT32_MIN, INT32_MAX, &v[i]))
            return false;
    if (!whole(f[at + 20], 0, 1, &v[8]))
        return false;
    std::string *text[] = {&h->sopclass, &h->series, &h->ts, &h->modality, &h->desc, &h->imagetype, &h->sopuid,
                           &h->maker, &h->orient, &h->te, &h->acqtime};
    for (size_t i = 0; i < 11; i++)
        *text[i] = f[at + i];
    int *num[] = {&h->number, &h->instance, &h->echo, &h->frames, &h->samples, &h->rows, &h->columns, &h->mosaic};
    for (size_t i = 0; i < 8; i++)
        *num[i] = (int)v[i];
    h->positions = f[at + 19];
    h->pixels = v[8] != 0;
    return true;
}

// A file that is no DICOM file GDCM reads, as the cache and the header
// child write it: "-", or what its first bytes say it is instead.
static const char *const whatwords[] = {"-", "damaged", "gzdicom", "zip", "tar", "gztar"};

std::string whattext(sniffed k)
{
    return whatwords[(int)k];
}

bool whatof(const std::string &s, sniffed *k)
{
    for (int i = 0; i < 6; i++)
        if (s == whatwords[i]) {
            *k = (sniffed)i;
            return true;
        }
    return false;
}

void readcache(const std::string &out, std::vector<std::pair<std::string, cachedhdr>> *c)
{
    std::string path = out + "/dicom.cache", text;
    int64_t size;
    int fd = openin(path.c_str(), &size);
    if (fd < 0)
        return;
    if (size > 0 && size < (1LL << 31)) {
        text.resize((size_t)size);
        ssize_t n = pread(fd, &text[0], (size_t)size, 0);
        text.resize(n > 0 ? (size_t)n : 0);
    }
    close(fd);
    if (text.compare(0, strlen(cachehead), cachehead) != 0)
        return;
    for (size_t a = strlen(cachehead); a < text.size();) {
        size_t b = text.find('\n', a);
        if (b == std::string::npos)
            break;
        std::vector<std::string> f = fields(text.substr(a, b - a));
        a = b + 1;
        long long v[5] = {0};
        uint64_t dev, ino;
        cachedhdr h;
        if ((f.size() != 7 && f.size() != 6 + nfields) || f[0].empty() || (f.size() == 7 && !whatof(f[6], &h.what)))
            continue;
        bool ok = unsig(f[1], &dev) && unsig(f[2], &ino);
        for (int i = 2; i < 5; i++)
            ok = ok && whole(f[1 + i], INT64_MIN, INT64_MAX, &v[i]);
        if (!ok)
            continue;
        h.id = {dev, ino, v[2], v[3], v[4]};
        h.dicom = f.size() == 6 + nfields;
        if (h.dicom && !hdrof(f, 6, &h.h))
            continue;
        c->emplace_back(f[0], h);
    }
}

std::string cachetext(const std::vector<std::pair<std::string, cachedhdr>> &c)
{
    std::string t = cachehead;
    for (const auto &e : c) {
        const fileid &i = e.second.id;
        t += e.first + "\t" + std::to_string(i.dev) + "\t" + std::to_string(i.ino) + "\t" +
             std::to_string(i.size) + "\t" + std::to_string(i.mtime) + "\t" + std::to_string(i.ctime);
        if (!e.second.dicom) {
            t += "\t" + whattext(e.second.what) + "\n";
            continue;
        }
        t += "\t" + hdrtext(e.second.h) + "\n";
    }
    return t;
}
