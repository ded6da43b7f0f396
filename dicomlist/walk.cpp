// The listing of a cohort folder: each folder visited once by device and
// inode (a link back up the tree is named, not followed), hidden names
// and OUT left out, NIfTI files, image pairs and masks told by their
// names, DICOM files by their headers, and every other name that is not
// taken given a line saying why.  The DICOM files are grouped into
// series afterwards (series.cpp).
#include "dicomlist.h"
#include "listing.h"
#include "imagefiles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

// The suffix of a path's last name, in lower case ("" for none).
static std::string suffixof(const std::string &name)
{
    size_t s = name.rfind('/');
    std::string base = s == std::string::npos ? name : name.substr(s + 1);
    size_t i = base.rfind('.');
    if (i == std::string::npos || i == 0)
        return "";
    std::string suf = base.substr(i);
    for (char &c : suf)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return suf;
}

static fileid idof(const struct stat &st)
{
    fileid i;
    i.dev = st.st_dev;
    i.ino = st.st_ino;
    i.size = st.st_size;
    i.mtime = (int64_t)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    i.ctime = (int64_t)st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec;
    return i;
}

static bool sameid(const fileid &a, const fileid &b)
{
    return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtime == b.mtime && a.ctime == b.ctime;
}

void walker::skip(const std::string &name, const std::string &reason)
{
    l->lines.push_back("skipped " + name + ": " + reason);
    l->skips.push_back({name, reason});
}

void walker::take(const std::string &scan, const std::string &kind)
{
    scanentry e;
    e.scan = scan;
    e.kind = kind;
    if (!o.mask.empty())
        e.mask = stemof(scan, kind) + o.mask;
    l->scans.push_back(e);
}

void walker::dicom(const std::vector<std::string> &paths, const std::vector<std::string> &rels,
                   std::vector<char> *isdicom, std::vector<dcmhdr> *h, std::vector<sniffed> *what)
{
    isdicom->assign(paths.size(), 0);
    h->assign(paths.size(), dcmhdr());
    what->assign(paths.size(), sniffed::none);
    std::vector<cachedhdr> c(paths.size());
    std::vector<size_t> ask;
    std::vector<char> regular(paths.size(), 0);
    for (size_t k = 0; k < paths.size(); k++) {
        struct stat st;
        if (stat(paths[k].c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        regular[k] = 1;
        c[k].id = idof(st);
        auto hit = cached.find(rels[k]);
        if (hit != cached.end() && sameid(hit->second.id, c[k].id))
            c[k] = hit->second;
        else
            ask.push_back(k);
    }
    // The headers not in the cache, in one go.
    if (!ask.empty()) {
        std::vector<std::string> p;
        for (size_t k : ask)
            p.push_back(paths[k]);
        std::vector<char> yes;
        std::vector<dcmhdr> got;
        std::vector<sniffed> kinds;
        readheaders(&child, p, &yes, &got, &kinds);
        for (size_t i = 0; i < ask.size(); i++) {
            c[ask[i]].dicom = yes[i];
            c[ask[i]].h = got[i];
            c[ask[i]].what = kinds[i];
        }
        changed = true;
    }
    for (size_t k = 0; k < paths.size(); k++) {
        if (!regular[k])
            continue;
        // (A damaged file is read again next time: the child may have
        // died of a passing cause, a slow disk or a kill.)
        if (c[k].dicom || c[k].what != sniffed::dicom)
            fresh.emplace_back(rels[k], c[k]);
        (*isdicom)[k] = c[k].dicom;
        (*h)[k] = c[k].h;
        (*what)[k] = c[k].what;
    }
}


// A folder's entries, hidden names left out, in the order names are
// sorted in, split into files and folders (a link by what it leads to);
// false, with the line why, when it can't be read or is empty.
bool walker::entries(const std::string &folder, const std::string &rel, std::vector<entry> *all,
                     std::vector<const entry *> *files, std::vector<const entry *> *folders)
{
    DIR *d = opendir(folder.c_str());
    if (!d) {
        std::string why = std::string("can't read the folder: ") + strerror(errno);
        skip((rel.empty() ? std::string(".") : rel) + "/", why);
        return false;
    }
    while (struct dirent *de = readdir(d))
        if (de->d_name[0] != '.')
            all->push_back({de->d_name, codepoints(de->d_name), de->d_type});
    closedir(d);
    std::sort(all->begin(), all->end(), [](const entry &a, const entry &b) { return a.key < b.key; });
    if (all->empty()) {
        if (!rel.empty())
            skip(rel + "/", "an empty folder");
        return false;
    }
    std::vector<std::string> bad;
    for (const entry &e : *all) {
        std::string r = rel.empty() ? e.name : rel + "/" + e.name;
        if (!fine(r)) {
            bad.push_back(r);
            continue;
        }
        bool isdir = e.type == DT_DIR;
        if (e.type == DT_LNK || e.type == DT_UNKNOWN) {
            struct stat st;
            isdir = stat((folder + "/" + e.name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        (isdir ? folders : files)->push_back(&e);
    }
    for (const std::string &r : bad)
        skip(pyascii(r), "tabs, line ends and names that are not UTF-8 can't stand in the table");
    return true;
}

// The files the name rules take (NIfTI files, image pairs; masks and
// sidecars as parts of their scans) or refuse; the others' paths, for
// their headers to say: the number of scans taken.
int walker::bynames(const std::string &folder, const std::string &rel, const std::vector<const entry *> &files,
                    std::vector<std::string> *askpaths, std::vector<std::string> *askrels)
{
    std::vector<std::string> names;
    for (const entry *e : files)
        names.push_back(e->name);
    std::sort(names.begin(), names.end());
    auto has = [&](const std::string &n) { return std::binary_search(names.begin(), names.end(), n); };
    // The BIDS sidecars of the folder's NIfTI files: part of their scans.
    std::set<std::string> sidecars;
    for (const std::string &n : names)
        if (niisuffix(n))
            sidecars.insert(sidecarname(n));
    int n = 0;
    for (const entry *e : files) {
        const std::string &name = e->name;
        std::string r = rel.empty() ? name : rel + "/" + name, path = folder + "/" + name;
        std::string suf = suffixof(name);
        struct stat st;
        if (ismask(name, o.mask))
            continue;
        if (niisuffix(name)) {
            take(r, "nifti");
            n++;
        } else if (endswith(name, ".hd")) {
            if (has(name.substr(0, name.size() - 3) + ".im")) {
                take(r, "pair");
                n++;
            } else {
                skip(r, "no " + name.substr(0, name.size() - 3) + ".im beside it");
            }
        } else if (endswith(name, ".im")) {
            if (!has(name.substr(0, name.size() - 3) + ".hd"))
                skip(r, "no " + name.substr(0, name.size() - 3) + ".hd beside it");
        } else if (suf == ".hd" || suf == ".im") {
            skip(r, "an image pair's names end in .hd and .im, in lower case");
        } else if (sidecars.count(name)) {
            continue;
        } else if (e->type == DT_LNK && stat(path.c_str(), &st) != 0) {
            skip(r, "a link to nothing");
        } else {
            askpaths->push_back(path);
            askrels->push_back(r);
        }
    }
    return n;
}

// The files whose headers say they are DICOM files (or damaged or packed
// ones, each named); the rest into `left`.  True when the folder holds
// DICOM files.
bool walker::byheaders(const std::string &rel, const std::vector<std::string> &paths,
                       const std::vector<std::string> &rels, std::vector<std::string> *left)
{
    std::vector<char> isdicom;
    std::vector<dcmhdr> hs;
    std::vector<sniffed> what;
    dicom(paths, rels, &isdicom, &hs, &what);
    bool hasdicom = false;
    for (size_t k = 0; k < rels.size(); k++) {
        if (isdicom[k]) {
            hasdicom = true;
            dfiles.push_back({rels[k], rel, hs[k]});
        } else if (what[k] != sniffed::none) {
            // A DICOM file GDCM can't read, or one packed: named, so that
            // nothing of an export goes missing without a word.
            hasdicom = hasdicom || what[k] == sniffed::dicom;
            skip(rels[k], sniffreason(what[k]));
        } else {
            left->push_back(rels[k]);
        }
    }
    return hasdicom;
}

// The folders within, each once (a link back up the tree, a second way
// into one folder and OUT named or left out): the scans taken in them.
int walker::subfolders(const std::string &folder, const std::string &rel, const std::vector<const entry *> &folders)
{
    int n = 0;
    for (const entry *e : folders) {
        std::string r = rel.empty() ? e->name : rel + "/" + e->name, path = folder + "/" + e->name;
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
            skip(r + "/", strerror(errno));
            continue;
        }
        std::pair<uint64_t, uint64_t> key(st.st_dev, st.st_ino);
        if (skipids.count(key))
            continue;
        auto a = ancestors.find(key);
        if (a != ancestors.end()) {
            skip(r, "a link loop back to " + (a->second.empty() ? std::string("the top folder") : a->second));
            continue;
        }
        auto s = seen.find(key);
        if (s != seen.end()) {
            skip(r, "the same folder as " + s->second + ", listed once");
            continue;
        }
        seen[key] = r;
        ancestors[key] = r;
        n += walk(path, r);
        ancestors.erase(key);
    }
    return n;
}

int walker::walk(const std::string &folder, const std::string &rel)
{
    std::vector<entry> all;
    std::vector<const entry *> files, folders;
    if (!entries(folder, rel, &all, &files, &folders))
        return 0;
    std::vector<std::string> askpaths, askrels, left;
    int n = bynames(folder, rel, files, &askpaths, &askrels);
    bool hasdicom = byheaders(rel, askpaths, askrels, &left);
    n += subfolders(folder, rel, folders);
    // A folder of DICOM files: its other files are the export's own
    // (notes, viewers), not scans that went astray; counted in one line.
    if (hasdicom) {
        beside.insert(beside.end(), left.begin(), left.end());
    } else if (!rel.empty() && n == 0 && folders.empty() && !left.empty()) {
        std::string many = left.size() == 1 ? "" : "s";
        skip(rel + "/", "no scan and no DICOM file among its " + std::to_string(left.size()) + " file" + many);
    } else {
        for (const std::string &r : left)
            unknown[suffixof(r)].push_back(r);
    }
    return n;
}

bool listdir(const std::string &top, const listopts &o, listing *l)
{
    walker w;
    w.o = o;
    w.l = l;
    if (!o.series.empty() && !seriespattern(o.series, &w.pattern)) {
        l->lines.push_back(badpattern(o.series));
        return false;
    }
    w.select = !o.series.empty();
    struct stat st;
    if (!o.out.empty() && stat(o.out.c_str(), &st) == 0)
        w.skipids.insert({st.st_dev, st.st_ino});
    if (stat(top.c_str(), &st) != 0) {
        l->lines.push_back("can't read " + top + ": " + strerror(errno));
        if (w.select)
            regfree(&w.pattern);
        return false;
    }
    std::pair<uint64_t, uint64_t> key(st.st_dev, st.st_ino);
    w.ancestors[key] = "";
    w.seen[key] = "the top folder";
    if (!o.out.empty()) {
        std::vector<std::pair<std::string, cachedhdr>> c;
        readcache(o.out, &c);
        for (auto &e : c)
            w.cached.emplace(std::move(e.first), e.second);
    }
    w.walk(top, "");
    endchild(&w.child);
    w.series();
    if (w.select)
        regfree(&w.pattern);
    // The files no rule takes, by suffix.
    for (const auto &u : w.unknown) {
        const std::string &suf = u.first;
        const std::vector<std::string> &names = u.second;
        std::string what = suf.empty() ? "no suffix" : "unknown suffix " + suf;
        if (names.size() == 1) {
            w.skip(names[0], "not a scan (" + what + ")");
            continue;
        }
        std::string line = "skipped " + std::to_string(names.size()) + " files with " + what + ", not scans: ";
        for (size_t i = 0; i < names.size() && i < 3; i++)
            line += (i ? ", " : "") + names[i];
        l->lines.push_back(line + (names.size() > 3 ? ", ..." : ""));
        for (const std::string &n : names)
            l->skips.push_back({n, "not a scan (" + what + ")"});
    }
    // The files beside DICOM series that are no images: the last line,
    // which accounts for what no other line names.
    std::sort(w.beside.begin(), w.beside.end());
    if (!w.beside.empty()) {
        size_t k = w.beside.size();
        std::string line = "skipped " + std::to_string(k) + (k == 1 ? " file" : " files") +
                           " beside DICOM series, not images: ";
        for (size_t i = 0; i < k && i < 3; i++)
            line += (i ? ", " : "") + w.beside[i];
        l->lines.push_back(line + (k > 3 ? ", ..." : ""));
        for (const std::string &n : w.beside)
            l->skips.push_back({n, "beside DICOM series, not an image"});
    }
    std::sort(l->scans.begin(), l->scans.end(), [](const scanentry &a, const scanentry &b) {
        return a.scan != b.scan ? a.scan < b.scan : a.kind != b.kind ? a.kind < b.kind : a.mask < b.mask;
    });
    for (scanentry &e : l->scans)
        e.stamp = stampof(top, e, o.add, o.mask);
    if (!o.out.empty() && (w.changed || w.fresh.size() != w.cached.size()))
        l->cache = cachetext(w.fresh);
    return true;
}
