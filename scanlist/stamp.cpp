// Stamps: what a scan's result depends on, as a short hash.  The formula
// is that of every earlier release, so that results and reviews carry
// over: the options, kind, name and mask, then each file's name, size,
// modification time (ns) and type.
#include "scanlist.h"

#include <algorithm>
#include <blake2.h>
#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>


static void put(blake2b_state *h, const std::string &s)
{
    blake2b_update(h, (const uint8_t *)s.data(), s.size());
}

// One file, named `name` in the stamp.
static void addfile(blake2b_state *h, const std::string &path, const std::string &name)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        put(h, "missing\n");
        return;
    }
    char buf[96];
    snprintf(buf, sizeof buf, " %lld %lld %o\n", (long long)st.st_size,
             (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec, (unsigned)(st.st_mode & S_IFMT));
    put(h, name + buf);
}

static std::string base(const std::string &path)
{
    size_t s = path.rfind('/');
    return s == std::string::npos ? path : path.substr(s + 1);
}

std::string stampof(const std::string &top, const scanentry &e, const std::string &add, const std::string &mask)
{
    blake2b_state h;
    blake2b_init(&h, 8);
    put(&h, "add=" + add + " mask=" + mask + "\t" + e.kind + "\t" + e.scan + "\t" + e.mask + "\n");
    // (A conversion's options, where a series needs any: its results of
    // a conversion without them are not current.)
    if (!e.convert.empty())
        put(&h, "convert " + e.convert + "\n");
    std::string p = top + "/" + e.scan;
    if (e.kind == "dicom" && !e.files.empty()) {
        // A series's own files, named from the folder that holds them all.
        std::string pre = e.files[0].substr(0, e.files[0].rfind('/') + 1);
        for (const std::string &f : e.files)
            while (!pre.empty() && f.compare(0, pre.size(), pre) != 0) {
                pre.pop_back();
                pre = pre.substr(0, pre.rfind('/') + 1);
            }
        std::vector<std::string> files = e.files;
        std::sort(files.begin(), files.end());
        for (const std::string &f : files)
            addfile(&h, top + "/" + f, f.substr(pre.size()));
    } else if (e.kind == "dicom") {
        // A folder of one series: every name in it.
        std::vector<std::string> names;
        DIR *d = opendir(p.c_str());
        if (!d) {
            put(&h, "unreadable\n");
        } else {
            while (struct dirent *de = readdir(d))
                if (de->d_name[0] != '.')
                    names.push_back(de->d_name);
            closedir(d);
            std::sort(names.begin(), names.end());
            for (const std::string &n : names)
                addfile(&h, p + "/" + n, n);
        }
    } else if (e.kind == "pair") {
        addfile(&h, p, base(p));
        std::string im = p.substr(0, p.size() - 3) + ".im";
        addfile(&h, im, base(im));
    } else {
        addfile(&h, p, base(p));
        // -a auto reads what the sidecar says the scan is.
        if (add == "auto")
            addfile(&h, top + "/" + sidecarname(e.scan), base(sidecarname(e.scan)));
    }
    if (!e.mask.empty())
        for (const std::string &m : maskfiles(e.mask))
            addfile(&h, top + "/" + m, base(m));
    unsigned char out[8];
    blake2b_final(&h, out, sizeof out);
    char hex[17];
    for (int i = 0; i < 8; i++)
        snprintf(hex + 2 * i, 3, "%02x", out[i]);
    return hex;
}
