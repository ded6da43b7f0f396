// OUT/dicom.cache: what the headers of DIR's files said, by path and
// file identity, so that a rerun reads no header of a file that did not
// change.  Only a speed-up: a missing or unreadable cache reads every
// header again.  The listing only reads it and hands the new text to its
// caller, who writes it through the one writer under OUT's lock.
#include "dicomlist.h"
#include "imagefiles.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

static const char *cachehead = "# quorral-scan header cache 1\n";

static std::vector<std::string> fields(const std::string &line)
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

static bool whole(const std::string &s, long long *v)
{
    char *end;
    *v = strtoll(s.c_str(), &end, 10);
    return !s.empty() && !*end;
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
        long long v[13] = {0};
        if ((f.size() != 7 && f.size() != 19) || f[0].empty())
            continue;
        bool ok = true;
        for (int i = 0; i < 5; i++)
            ok = ok && whole(f[1 + i], &v[i]);
        if (f.size() == 19)
            for (int i = 0; i < 7; i++)
                ok = ok && whole(f[12 + i], &v[5 + i]);
        if (!ok)
            continue;
        cachedhdr h;
        h.id = {(uint64_t)v[0], (uint64_t)v[1], v[2], v[3], v[4]};
        h.dicom = f.size() == 19;
        if (h.dicom) {
            h.h.sopclass = f[6];
            h.h.series = f[7];
            h.h.ts = f[8];
            h.h.modality = f[9];
            h.h.desc = f[10];
            h.h.imagetype = f[11];
            h.h.number = (int)v[5];
            h.h.echo = (int)v[6];
            h.h.frames = (int)v[7];
            h.h.samples = (int)v[8];
            h.h.rows = (int)v[9];
            h.h.columns = (int)v[10];
            h.h.pixels = v[11] != 0;
        }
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
            t += "\t-\n";
            continue;
        }
        const dcmhdr &h = e.second.h;
        t += "\t" + h.sopclass + "\t" + h.series + "\t" + h.ts + "\t" + h.modality + "\t" + h.desc + "\t" +
             h.imagetype + "\t" + std::to_string(h.number) + "\t" + std::to_string(h.echo) + "\t" +
             std::to_string(h.frames) + "\t" + std::to_string(h.samples) + "\t" + std::to_string(h.rows) +
             "\t" + std::to_string(h.columns) + "\t" + (h.pixels ? "1" : "0") + "\n";
    }
    return t;
}
