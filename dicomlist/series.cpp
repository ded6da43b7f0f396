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
#include <cstdio>
#include <cstring>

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

// One image volume of a series: an echo at one matrix size.
struct volgroup {
    int echo, rows, columns;
    std::vector<const dfile *> files;
    int frames = 0;
    std::string suffix;
};

struct seriesinfo {
    std::string uid, folder, name;
    std::vector<const dfile *> files;
    bool pixels = false, onefolder = true;
    bool marks = false;  // a series of its own: not a DICOMDIR, a series UID
};

void walker::series()
{
    std::map<std::string, seriesinfo> byuid;
    for (const dfile &f : dfiles) {
        // Files without a series UID: one series a folder.
        std::string key = f.h.series.empty() ? "folder " + f.folder : f.h.series;
        seriesinfo &s = byuid[key];
        s.uid = key;
        s.files.push_back(&f);
        s.pixels = s.pixels || f.h.pixels;
    }
    // The folder each series lies in, and the image series of each folder.
    std::map<std::string, std::set<std::string>> infolder, nopixels;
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
        if (s.pixels || s.marks)
            for (const dfile *f : s.files)
                (s.pixels ? infolder : nopixels)[f->folder].insert(s.uid);
    }
    struct pending {
        std::string name, uid, kind;  // kind "" for a scan, else the skip reason
        std::vector<std::string> files;
        std::string modality;
    };
    std::vector<pending> out;
    for (auto &kv : byuid) {
        seriesinfo &s = kv.second;
        const dcmhdr &h0 = s.files[0]->h;
        // (A report is named by its folder only where nothing else lies,
        // so that one beside an image series changes no name.)
        bool own = s.onefolder && !s.folder.empty() &&
                   (s.pixels ? infolder[s.folder].size() == 1
                             : infolder[s.folder].empty() && nopixels[s.folder].size() == 1);
        std::string base = own ? s.folder : (s.folder.empty() ? "" : s.folder + "/") + label(h0);
        if (!s.pixels) {
            // A DICOMDIR and other objects without a series mark nothing.
            if (!s.marks)
                continue;
            out.push_back({base, s.uid,
                           startswith(h0.sopclass, "1.2.840.10008.5.1.4.1.1.88.") ? "structured report"
                                                                                   : "no pixel data",
                           {}, h0.modality});
            continue;
        }
        std::vector<volgroup> groups;
        for (const dfile *f : s.files) {
            if (!f->h.pixels)
                continue;
            auto g = std::find_if(groups.begin(), groups.end(), [&](const volgroup &v) {
                return v.echo == f->h.echo && v.rows == f->h.rows && v.columns == f->h.columns;
            });
            if (g == groups.end()) {
                groups.push_back({f->h.echo, f->h.rows, f->h.columns, {}, 0, ""});
                g = groups.end() - 1;
            }
            g->files.push_back(f);
            g->frames += f->h.frames > 1 ? f->h.frames : 1;
        }
        // The first echo keeps the name, the others _e2 and so on; within
        // an echo the matrix size of most files keeps it, others _COLSxROWS.
        std::sort(groups.begin(), groups.end(), [](const volgroup &a, const volgroup &b) {
            if (a.echo != b.echo)
                return a.echo < b.echo;
            if (a.files.size() != b.files.size())
                return a.files.size() > b.files.size();
            return a.rows != b.rows ? a.rows < b.rows : a.columns < b.columns;
        });
        for (size_t i = 0; i < groups.size(); i++) {
            volgroup &g = groups[i];
            if (g.echo != groups[0].echo)
                g.suffix = "_e" + std::to_string(g.echo);
            bool firstofecho = i == 0 || groups[i - 1].echo != g.echo;
            if (!firstofecho)
                g.suffix += "_" + std::to_string(g.columns) + "x" + std::to_string(g.rows);
            const dcmhdr &h = g.files[0]->h;
            std::string why;
            if (localizer(h.imagetype))
                why = "localizer";
            else if (h.sopclass == "1.2.840.10008.5.1.4.1.1.7" || startswith(h.sopclass, "1.2.840.10008.5.1.4.1.1.7."))
                why = "secondary capture";
            else if (h.samples > 1)
                why = "colour image";
            else if (g.frames < 3)
                why = "fewer than 3 slices";
            else if (select && regexec(&pattern, h.desc.c_str(), 0, nullptr, 0) != 0)
                why = "not selected";
            std::vector<std::string> files;
            for (const dfile *f : g.files)
                files.push_back(f->rel);
            std::sort(files.begin(), files.end());
            out.push_back({base + g.suffix, s.uid, why, files, h.modality});
        }
    }
    // Names two scans would share (or a scan and a file) get the hash of
    // their series UID.
    std::map<std::string, int> uses;
    for (const scanentry &e : l->scans)
        uses[e.scan] += 2;
    for (const pending &p : out)
        uses[p.name]++;
    for (pending &p : out)
        if (uses[p.name] > 1)
            p.name += "_" + shorthash(p.uid);
    std::sort(out.begin(), out.end(), [](const pending &a, const pending &b) { return a.name < b.name; });
    for (pending &p : out) {
        if (!p.kind.empty()) {
            skip(p.name, p.kind);
            continue;
        }
        take(p.name, "dicom");
        l->scans.back().files = p.files;
        l->scans.back().modality = p.modality;
    }
}
