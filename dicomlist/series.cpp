// DICOM files into series and scans.  A series is the files of one
// SeriesInstanceUID wherever they lie under DIR; each image volume in it
// (an echo, a matrix size) is a scan.  Objects without pixels (DICOMDIR,
// reports) make no scan; localizers, secondary captures, colour images,
// volumes of fewer than 3 slices and series --series does not select
// are skipped with their reason.
//
// Names: a folder that holds one image series and nothing of another is
// named by the folder, as earlier releases named it (and so is a report
// alone in its folder); other series are
// FOLDER/NUMBER_DESCRIPTION, characters a file name or the table can't
// hold replaced.  A name that two scans would share gets a short hash of
// its series UID, never a counter, so names stay the same across reruns.
#include "listing.h"

#include <algorithm>
#include <blake2.h>
#include <climits>
#include <cstdio>
#include <cstring>
#include <strings.h>

static bool startswith(const std::string &s, const char *p)
{
    return s.compare(0, strlen(p), p) == 0;
}

// A series number and description as a name: letters, digits and . + -
// kept, runs of anything else one _.
static std::string label(const dcmhdr &h)
{
    std::string raw = h.number >= 0 ? std::to_string(h.number) : "";
    if (!h.desc.empty())
        raw += (raw.empty() ? "" : "_") + h.desc;
    std::string out;
    for (char c : raw) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '+' || c == '-';
        if (keep)
            out += c;
        else if (!out.empty() && out.back() != '_')
            out += '_';
    }
    while (!out.empty() && (out.back() == '_' || out.back() == '.'))
        out.pop_back();
    while (!out.empty() && out[0] == '.')
        out.erase(0, 1);
    return out.empty() ? "series" : out;
}

static std::string shorthash(const std::string &s)
{
    unsigned char out[4];
    blake2b(out, s.data(), nullptr, sizeof out, s.size(), 0);
    char hex[9];
    for (int i = 0; i < 4; i++)
        snprintf(hex + 2 * i, 3, "%02x", out[i]);
    return hex;
}

// Whether an ImageType value (parts split by backslashes) names a
// localizer.
static bool localizer(const std::string &type)
{
    std::string t = type;
    for (char &c : t)
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 'a' + 'A');
    for (size_t a = 0; a <= t.size();) {
        size_t b = t.find('\\', a);
        if (b == std::string::npos)
            b = t.size();
        std::string part = t.substr(a, b - a);
        while (!part.empty() && part.back() == ' ')
            part.pop_back();
        if (part == "LOCALIZER" || part == "SCOUT")
            return true;
        a = b + 1;
    }
    return false;
}

// What an object without pixels is, by its SOP class (and the part of
// its image type that marks a scanner's protocol).
static std::string nonimage(const dcmhdr &h)
{
    const std::string &c = h.sopclass;
    if (startswith(c, "1.2.840.10008.5.1.4.1.1.88."))
        return h.imagetype.find("CSA REPORT") != std::string::npos ? "protocol document" : "structured report";
    if (c == "1.2.840.10008.5.1.4.1.1.66")
        return "raw data";
    if (startswith(c, "1.2.840.10008.5.1.4.1.1.11."))
        return "presentation state";
    if (startswith(c, "1.2.840.10008.5.1.4.1.1.104."))
        return "encapsulated document";
    if (c == "1.3.46.670589.11.0.0.12.4")
        return "exam card";
    if (!c.empty() && !startswith(c, "1.2.840.10008."))
        return "the scanner's private data";
    return "no pixel data";
}

// Whether an ImageType's first value says the image is derived (a map
// computed from others: ADC, trace) rather than acquired.
static bool derivedtype(const std::string &type)
{
    return type.compare(0, 7, "DERIVED") == 0 && (type.size() == 7 || type[7] == '\\');
}

// The positions of an image's frames, as a list.
static void addpositions(const std::string &p, std::set<std::string> *to)
{
    for (size_t a = 0; a < p.size();) {
        size_t b = p.find(' ', a);
        if (b == std::string::npos)
            b = p.size();
        to->insert(p.substr(a, b - a));
        a = b + 1;
    }
}

// One image volume of a series: an echo at one matrix size, acquired or
// derived.
struct volgroup {
    int echo, rows, columns;
    bool derived;
    std::vector<const dfile *> files;
    int slices = 0, volumes = 0;
    std::string suffix;
};

// Its slices and volumes: a mosaic's images each hold a volume of its
// slices; other images are counted by their distinct positions (frames,
// where no image says where it lies).
static void countslices(volgroup *g)
{
    std::set<std::string> at;
    long images = 0, mosaic = 0, files = 0;
    bool unknown = false;
    for (const dfile *f : g->files) {
        files++;
        images += f->h.frames > 1 ? f->h.frames : 1;
        mosaic = std::max(mosaic, (long)f->h.mosaic);
        if (f->h.positions.empty())
            unknown = true;
        else
            addpositions(f->h.positions, &at);
    }
    if (mosaic > 0) {
        g->slices = (int)mosaic;
        g->volumes = (int)files;
    } else if (!unknown && !at.empty()) {
        g->slices = (int)at.size();
        g->volumes = (int)std::max(1L, images / (long)at.size());
    } else {
        g->slices = (int)std::min(images, (long)INT32_MAX);
        g->volumes = 1;
    }
}

// The images of a series that copy others (the same SOP instance, or the
// same place, orientation, echo, acquisition time and instance number:
// one series exported twice, or written in several encodings; the
// instance number keeps apart the volumes of a series whose acquisition
// time is given to the second, as in a GE fMRI run),
// each with the image it copies; the rest are kept, in `kept`.
static void findcopies(const std::vector<const dfile *> &images, std::vector<const dfile *> *kept,
                       std::vector<std::pair<const dfile *, const dfile *>> *copies)
{
    std::vector<const dfile *> order = images;
    std::stable_sort(order.begin(), order.end(), [](const dfile *a, const dfile *b) {
        // The copy the converter reads most plainly, then one it must decode.
        int ra = syntaxrank(a->h.ts), rb = syntaxrank(b->h.ts);
        return ra != rb ? ra < rb : a->rel < b->rel;
    });
    std::map<std::string, const dfile *> byuid, byplace;
    for (const dfile *f : order) {
        const dcmhdr &h = f->h;
        std::string place = h.positions.empty() ? ""
                                                : h.positions + "|" + h.orient + "|" + h.te + "|" + h.acqtime + "|" +
                                                      std::to_string(h.echo) + "|" + std::to_string(h.instance) +
                                                      "|" + std::to_string(h.frames);
        auto u = h.sopuid.empty() ? byuid.end() : byuid.find(h.sopuid);
        auto p = place.empty() ? byplace.end() : byplace.find(place);
        if (u != byuid.end() || p != byplace.end()) {
            copies->push_back({f, u != byuid.end() ? u->second : p->second});
            continue;
        }
        if (!h.sopuid.empty())
            byuid[h.sopuid] = f;
        if (!place.empty())
            byplace[place] = f;
        kept->push_back(f);
    }
}

// An enhanced object beside the classic images of the same slices (one
// series stored both ways): the enhanced files copy the classic ones.
static void enhancedcopies(volgroup *g, std::vector<std::pair<const dfile *, const dfile *>> *copies)
{
    std::set<std::string> multi, single;
    long nmulti = 0, nsingle = 0;
    for (const dfile *f : g->files) {
        if (f->h.positions.empty())
            return;
        addpositions(f->h.positions, f->h.frames > 1 ? &multi : &single);
        (f->h.frames > 1 ? nmulti : nsingle) += f->h.frames > 1 ? f->h.frames : 1;
    }
    if (multi.empty() || single.empty() || multi != single || nmulti != nsingle)
        return;
    std::vector<const dfile *> keep;
    for (const dfile *f : g->files)
        if (f->h.frames > 1)
            copies->push_back({f, nullptr});
        else
            keep.push_back(f);
    g->files = keep;
}

struct seriesinfo {
    std::string uid, folder, name;
    std::vector<const dfile *> files;
    bool pixels = false, onefolder = true;
    bool marks = false;  // a series of its own: not a DICOMDIR, a series UID
};

// A scan or a skip the series give, before names are made unique.
struct pending {
    std::string name, uid, kind;  // kind "" for a scan, else the skip reason
    std::vector<std::string> files;
    const dcmhdr *h;
    int slices, volumes;
    std::vector<std::string> copies;  // files that copy its images
};

// The DICOM files by series UID (files without one: one series a
// folder), each with the folder that holds all its files.
static std::map<std::string, seriesinfo> byseries(const std::vector<dfile> &dfiles)
{
    std::map<std::string, seriesinfo> byuid;
    for (const dfile &f : dfiles) {
        std::string key = f.h.series.empty() ? "folder " + f.folder : f.h.series;
        seriesinfo &s = byuid[key];
        s.uid = key;
        s.files.push_back(&f);
        s.pixels = s.pixels || f.h.pixels;
    }
    for (auto &kv : byuid) {
        seriesinfo &s = kv.second;
        std::string pre = s.files[0]->folder;
        for (const dfile *f : s.files) {
            s.onefolder = s.onefolder && f->folder == s.files[0]->folder;
            while (!pre.empty() && !(f->folder == pre || startswith(f->folder, (pre + "/").c_str()))) {
                size_t cut = pre.rfind('/');
                pre = cut == std::string::npos ? "" : pre.substr(0, cut);
            }
        }
        s.folder = pre;
        // (A DICOMDIR, and objects of no series, mark nothing.)
        const dcmhdr &h0 = s.files[0]->h;
        s.marks = !h0.series.empty() && h0.sopclass != "1.2.840.10008.1.3.10";
    }
    return byuid;
}

// The image series, and the series without pixels that mark something,
// of each folder (by UID).
struct infolders {
    std::map<std::string, std::set<std::string>> images, reports;
};

static infolders foldersof(const std::map<std::string, seriesinfo> &byuid)
{
    infolders in;
    for (const auto &kv : byuid) {
        const seriesinfo &s = kv.second;
        if (s.pixels || s.marks)
            for (const dfile *f : s.files)
                (s.pixels ? in.images : in.reports)[f->folder].insert(s.uid);
    }
    return in;
}

// A series's name before clashes: its folder's where that folder holds
// this image series alone (or this report alone, so that one beside an
// image series changes no name), else FOLDER/NUMBER_DESCRIPTION.
static std::string basename(const infolders &in, const seriesinfo &s)
{
    auto count = [](const std::map<std::string, std::set<std::string>> &m, const std::string &folder) {
        auto i = m.find(folder);
        return i == m.end() ? (size_t)0 : i->second.size();
    };
    size_t images = count(in.images, s.folder), reports = count(in.reports, s.folder);
    bool own = s.onefolder && !s.folder.empty() && (s.pixels ? images == 1 : images == 0 && reports == 1);
    return own ? s.folder : (s.folder.empty() ? "" : s.folder + "/") + label(s.files[0]->h);
}

// The image volumes of a series's images: an echo at one matrix size,
// acquired or derived (derived only beside acquired images).
static std::vector<volgroup> volumesof(const std::vector<const dfile *> &images)
{
    bool original = false;
    for (const dfile *f : images)
        original = original || !derivedtype(f->h.imagetype);
    std::vector<volgroup> groups;
    for (const dfile *f : images) {
        bool derived = original && derivedtype(f->h.imagetype);
        auto g = std::find_if(groups.begin(), groups.end(), [&](const volgroup &v) {
            return v.echo == f->h.echo && v.rows == f->h.rows && v.columns == f->h.columns && v.derived == derived;
        });
        if (g == groups.end()) {
            groups.push_back({f->h.echo, f->h.rows, f->h.columns, derived, {}, 0, 0, ""});
            g = groups.end() - 1;
        }
        g->files.push_back(f);
    }
    // The acquired images first; the first echo keeps the name, the
    // others _e2 and so on; within an echo the matrix size of most files
    // keeps it, others _COLSxROWS; derived maps _derived.
    std::sort(groups.begin(), groups.end(), [](const volgroup &a, const volgroup &b) {
        if (a.derived != b.derived)
            return b.derived;
        if (a.echo != b.echo)
            return a.echo < b.echo;
        if (a.files.size() != b.files.size())
            return a.files.size() > b.files.size();
        return a.rows != b.rows ? a.rows < b.rows : a.columns < b.columns;
    });
    for (size_t i = 0; i < groups.size(); i++) {
        volgroup &g = groups[i];
        if (g.derived)
            g.suffix = "_derived";
        if (g.echo != groups[0].echo)
            g.suffix += "_e" + std::to_string(g.echo);
        bool firstofecho = i == 0 || groups[i - 1].echo != g.echo || groups[i - 1].derived != g.derived;
        if (!firstofecho)
            g.suffix += "_" + std::to_string(g.columns) + "x" + std::to_string(g.rows);
    }
    return groups;
}

// Why a volume is no scan ("" when it is one).
std::string walker::whynot(const volgroup &g) const
{
    const dcmhdr &h = g.files[0]->h;
    if (localizer(h.imagetype))
        return "localizer";
    if (h.sopclass == "1.2.840.10008.5.1.4.1.1.7" || startswith(h.sopclass, "1.2.840.10008.5.1.4.1.1.7."))
        return "secondary capture";
    if (h.samples > 1)
        return "colour image";
    if (g.derived)
        return "derived map";
    if (g.slices < 3)
        return "fewer than 3 slices";
    if (select && regexec(&pattern, h.desc.c_str(), 0, nullptr, 0) != 0)
        return "not selected";
    return "";
}

// The scans and skips of one image series, named from base, its copies
// each with the volume of the image it copies (an enhanced copy: the
// first volume).
void walker::imageseries(const seriesinfo &s, const std::string &base, std::vector<pending> *out)
{
    std::vector<const dfile *> images, kept;
    std::vector<std::pair<const dfile *, const dfile *>> copies;
    // (Objects without pixels in an image series: the export's own.)
    for (const dfile *f : s.files)
        if (f->h.pixels)
            images.push_back(f);
        else
            beside.push_back(f->rel);
    findcopies(images, &kept, &copies);
    std::vector<volgroup> groups = volumesof(kept);
    size_t first = out->size();
    for (volgroup &g : groups) {
        enhancedcopies(&g, &copies);
        countslices(&g);
        std::vector<std::string> files;
        for (const dfile *f : g.files)
            files.push_back(f->rel);
        std::sort(files.begin(), files.end());
        out->push_back({base + g.suffix, s.uid, whynot(g), files, &g.files[0]->h, g.slices, g.volumes, {}});
    }
    for (const auto &c : copies) {
        size_t at = first;
        for (size_t i = first; c.second && i < out->size(); i++)
            if (std::binary_search((*out)[i].files.begin(), (*out)[i].files.end(), c.second->rel))
                at = i;
        if (at < out->size())
            (*out)[at].copies.push_back(c.first->rel);
    }
}

// The scans and skips, their names made unique (a name two scans would
// share, or a scan and a file, gets the hash of its series UID), into
// the listing.
void walker::emit(std::vector<pending> *out)
{
    std::map<std::string, int> uses;
    for (const scanentry &e : l->scans)
        uses[e.scan] += 2;
    for (const pending &p : *out)
        uses[p.name]++;
    for (pending &p : *out)
        if (uses[p.name] > 1)
            p.name += "_" + shorthash(p.uid);
    std::sort(out->begin(), out->end(), [](const pending &a, const pending &b) { return a.name < b.name; });
    for (pending &p : *out) {
        if (p.kind.empty()) {
            take(p.name, "dicom");
            scanentry &e = l->scans.back();
            e.files = p.files;
            e.modality = p.h->modality;
            e.number = p.h->number;
            e.desc = p.h->desc;
            e.slices = p.slices;
            e.volumes = p.volumes;
            // The values a Philips scanner stored, not its floating-point
            // scaling, which passes 16 bits.
            if (strcasestr(p.h->maker.c_str(), "philips"))
                e.convert = storedvalues;
        } else {
            skip(p.name, p.kind);
        }
        if (!p.copies.empty()) {
            size_t n = p.copies.size();
            std::sort(p.copies.begin(), p.copies.end());
            l->lines.push_back(std::to_string(n) + (n == 1 ? " file is a copy of an image in " : " files are copies of images in ") +
                               p.name + ": ignored");
            for (const std::string &c : p.copies)
                l->skips.push_back({c, "a copy of an image in " + p.name});
        }
    }
}

void walker::series()
{
    std::map<std::string, seriesinfo> byuid = byseries(dfiles);
    infolders in = foldersof(byuid);
    std::vector<pending> out;
    for (const auto &kv : byuid) {
        const seriesinfo &s = kv.second;
        std::string base = basename(in, s);
        if (s.pixels) {
            imageseries(s, base, &out);
        } else if (s.marks) {
            out.push_back({base, s.uid, nonimage(s.files[0]->h), {}, &s.files[0]->h, 0, 0, {}});
        } else {
            // A DICOMDIR and other objects without a series are the
            // export's own files.
            for (const dfile *f : s.files)
                beside.push_back(f->rel);
        }
    }
    emit(&out);
}
