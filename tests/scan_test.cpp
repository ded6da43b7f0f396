// quorral-scan against the chain of programs it replaces: for every case
// (axis orders, types, scaling, -a, file kinds, masks, broken files) the
// chain nii2im -> quorral -> seedpng is run on the same file, and the
// step's seed, seed box file, picture, failure line and warnings must be
// the chain's, byte for byte.
#include "testutil.h"
#include "niigen.h"
#include "pngread.h"

#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <algorithm>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string scanbin = SCAN_BIN, niibin = NII2IM_BIN, quorralbin = QUORRAL_BIN,
                  pngbin = SEEDPNG_BIN;

// Values with structure on every axis and a little noise, so that each
// axis order gives another seed.
double texture(int64_t i, int64_t j, int64_t k)
{
    uint32_t h = (uint32_t)(i * 73856093 ^ j * 19349663 ^ k * 83492791);
    h = (h ^ (h >> 13)) * 0x5bd1e995;
    return 300 + 40 * sin(i / 3.0) + 25 * cos(j / 5.0) + 3 * k + (h >> 28) + (i > 20 ? 150 : 0);
}

// A box of ones in a mask of the generated sizes; none when empty.
double maskbox(int64_t i, int64_t j, int64_t k)
{
    return i >= 4 && i < 12 && j >= 10 && j < 20 && k >= 3 && k < 9 ? 1 : 0;
}
double nothing(int64_t, int64_t, int64_t)
{
    return 0;
}

// The seed line's numbers, "x y z meas", or "" when it is not one.
std::string seedof(const std::string &line)
{
    int x, y, z;
    char meas[64];
    if (sscanf(line.c_str(), "%*[^:]: seed found at x=%d  y=%d  z=%d  meas=%63s", &x, &y, &z, meas) != 4)
        return "";
    return std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z) + " " + meas;
}

std::string firstline(const std::string &s)
{
    return s.substr(0, s.find('\n'));
}

class scan : public tmpdir {
protected:
    runres run(const std::string &bin, const std::string &name, const std::vector<std::string> &a)
    {
        return runprog(bin, name, a, dir);
    }
    // The chain on one scan in DIR (image: a NIfTI file or an image
    // pair's stem); compares the step's results of that scan in OUT.
    // voxel: the voxel's size that the import knows, "DX DY DZ" (%g), or "".
    void compare(const std::string &scanname, bool nifti, const std::string &mask, const std::string &add,
                 const std::string &voxel, const std::string &why)
    {
        SCOPED_TRACE(why + ": " + scanname + (mask.empty() ? "" : " mask " + mask) + (add.empty() ? "" : " -a " + add));
        std::string res = "out/scans/" + scanname + "/";
        std::string img = "in/" + scanname;
        std::string step, line, warn;
        if (nifti) {
            img = "chain";
            std::vector<std::string> a;
            if (!add.empty())
                a = {"-a", add};
            a.push_back(scanname);
            a.push_back("../chain");
            runres r = runprog(niibin, "nii2im", a, dir + "/in");
            if (r.status != 0) {
                step = "nii2im";
                line = firstline(r.out);
            }
            // nii2im's warning lines, in the step's words.
            std::string w;
            auto has = [&](const char *t) { return r.out.find(t) != std::string::npos; };
            if (has("holds more than one volume"))
                w += "first volume of 2";
            if (has("has no usable orientation"))
                w += std::string(w.empty() ? "" : "; ") + "no usable orientation";
            size_t c = r.out.find("warning: ");
            long long n;
            while (c != std::string::npos) {
                if (sscanf(r.out.c_str() + c, "warning: %lld voxels", &n) == 1)
                    w += (w.empty() ? "" : "; ") + std::to_string(n) + " voxels clamped";
                c = r.out.find("warning: ", c + 1);
            }
            if (step.empty())
                warn = w;
        } else {
            img = "in/" + scanname.substr(0, scanname.size() - 3);
        }
        std::string m;
        if (step.empty() && !mask.empty()) {
            if (mask.find(".nii") != std::string::npos) {
                runres r = runprog(niibin, "nii2im", {"-m", mask, "../chainmask"}, dir + "/in");
                ASSERT_EQ(r.status, 0) << r.out;
                m = "chainmask";
            } else {
                m = "in/" + mask.substr(0, mask.size() - 3);
            }
        }
        for (const char *side : {"l", "r"}) {
            SCOPED_TRACE(side);
            std::map<std::string, std::string> rec = record(path(res + side + ".res"));
            std::string seed;
            if (step.empty()) {
                std::vector<std::string> a = {img};
                if (!m.empty())
                    a.push_back(m);
                a.push_back(side);
                a.push_back("v");
                runres q = run(quorralbin, "quorral", a);
                seed = seedof(q.out);
                if (seed.empty()) {
                    EXPECT_EQ(rec["step"], "quorral");
                    // The chain names its temporary pairs; the step the user's files.
                    if (nifti && !m.empty())
                        EXPECT_EQ(rec["line"].substr(0, 20), firstline(q.out).substr(0, 20));
                    else
                        EXPECT_EQ(rec["line"], firstline(q.out));
                    continue;
                }
                // What the import knew, as seedpng's options: the voxel's
                // size, and for CT made non-negative a brain window, then
                // the whole range drawn without it.
                std::vector<std::string> opts;
                if (!voxel.empty()) {
                    std::string v = voxel;
                    for (char &c : v)
                        c = c == ' ' ? ',' : c;
                    opts = {"-v", v};
                }
                // A brain window where -a 1024 made CT in Hounsfield
                // units non-negative: values that reached -500 or below,
                // 524 or below in the chain's pair (0 there is a NaN, which
                // reaches nothing).
                bool windowed = false;
                if (nifti && add == "1024") {
                    std::string im = getfile(path("chain.im"));
                    for (size_t k = 0; k + 1 < im.size() && !windowed; k += 2) {
                        int16_t v;
                        memcpy(&v, &im[k], 2);
                        windowed = v <= 524 && v != 0;
                    }
                }
                std::vector<std::string> a2 = opts;
                if (windowed)
                    a2.insert(a2.end(), {"-w", "1064,80"});
                a2.insert(a2.end(), {img, "v", "p.png"});
                ASSERT_EQ(run(pngbin, "seedpng", a2).status, 0);
                EXPECT_EQ(rec["status"], "ok");
                EXPECT_EQ(rec["x"] + " " + rec["y"] + " " + rec["z"] + " " + rec["meas"], seed);
                EXPECT_TRUE(getfile(path(res + side + ".vroi")) == getfile(path("v.vroi")));
                EXPECT_TRUE(getfile(path(res + side + ".png")) == getfile(path("p.png")));
                EXPECT_EQ(rec["picture"], "scans/" + scanname + "/" + side + ".png");
                EXPECT_EQ(rec["warnings"], warn);
                EXPECT_EQ(rec["voxel"], voxel);
                EXPECT_EQ(rec["window"], windowed ? "1064 80" : "");
                EXPECT_EQ(rec["full"], windowed ? "scans/" + scanname + "/" + side + "-full.png" : "");
                if (windowed) {
                    opts.insert(opts.end(), {img, "v", "f.png"});
                    ASSERT_EQ(run(pngbin, "seedpng", opts).status, 0);
                    EXPECT_TRUE(getfile(path(res + side + "-full.png")) == getfile(path("f.png")));
                } else {
                    EXPECT_FALSE(exists(path(res + side + "-full.png")));
                }
                // The region's outline: seedpng -r on the step's mask (a
                // NIfTI mask imported as nii2im -m imports one) draws the
                // step's overlay, and the picture as it was.
                std::string rm = res + side + "-region";
                if (nifti) {
                    runres q = run(niibin, "nii2im", {"-m", rm + ".nii.gz", "chainregion"});
                    ASSERT_EQ(q.status, 0) << q.out;
                    rm = "chainregion";
                }
                std::vector<std::string> a3 = a2;
                a3.insert(a3.end() - 3, {"-r", rm});
                a3.back() = "o.png";
                runres o = run(pngbin, "seedpng", a3);
                ASSERT_EQ(o.status, 0) << o.out;
                EXPECT_TRUE(getfile(path(res + side + "-outline.png")) == getfile(path("o-outline.png")));
                EXPECT_TRUE(getfile(path("o.png")) == getfile(path("p.png")));
                EXPECT_NE(rec["region"], "");
                // The layout: 11 whole numbers, the last of the first five
                // the picture's width and height.
                std::istringstream g(rec["geometry"]);
                std::vector<long> geo;
                for (long n; g >> n;)
                    geo.push_back(n);
                rgbimage p;
                ASSERT_EQ(geo.size(), 11u) << rec["geometry"];
                ASSERT_TRUE(readpng(path("p.png"), &p));
                EXPECT_EQ(geo[3], (long)p.width);
                EXPECT_EQ(geo[4], (long)p.height);
            } else {
                EXPECT_EQ(rec["status"], "failed");
                EXPECT_EQ(rec["step"], step);
                EXPECT_EQ(rec["line"], line);
                EXPECT_FALSE(exists(path(res + side + ".png")));
                EXPECT_FALSE(exists(path(res + side + "-full.png")));
                EXPECT_FALSE(exists(path(res + side + ".vroi")));
            }
        }
    }
};

TEST_F(scan, equalsthechain)
{
    ASSERT_EQ(mkdir(path("in").c_str(), 0755), 0);
    std::vector<gen> gens = {
        make("lps.nii", DT_INT16, lps),
        make("ras.nii.gz", DT_INT16, ras),
        make("coronal.nii", DT_FLOAT32, coronal),
        make("sagittal.nii", DT_UINT16, sagittal),
        make("oblique.nii", DT_FLOAT64, oblique),
        make("qform.nii", DT_INT32, qneg, 0, 1),
        make("none.nii", DT_INT16, lps, 0, 0),
        make("pair.hdr", DT_UINT8, ras),
        make("int8.nii", DT_INT8, lps),
    };
    // Voxel sizes, thick slices along each input axis in turn, sizes that
    // print in 6 digits only, a size unknown (0).
    const double pix[][3] = {{1, 1, 1}, {0.8, 0.8, 0.8}, {0.45, 0.45, 5}, {3, 0.7, 0.9}, {0.488281, 0.488281, 5},
                             {1.5, 1, 1}, {2, 3, 4}, {0.9, 0.9, 1.2}, {0.5, 0, 1}};
    for (size_t i = 0; i < gens.size(); i++)
        memcpy(gens[i].pix, pix[i], sizeof pix[i]);
    gen scaled = make("scaled.nii", DT_INT16, coronal);
    scaled.slope = 0.5;
    scaled.inter = -1024;
    gens.push_back(scaled);
    gen clamps = make("clamps.nii", DT_FLOAT32, sagittal);
    clamps.scale = 150;
    clamps.nan = true;
    gens.push_back(clamps);
    // Whole numbers that clamp with -a 1024 (int16) and always (int32).
    gen loud = make("loud.nii", DT_INT16, lps);
    loud.scale = 52;
    gens.push_back(loud);
    gen wide = make("wide.nii.gz", DT_INT32, coronal);
    wide.scale = 100;
    gens.push_back(wide);
    gen series = make("series.nii.gz", DT_INT16, ras);
    series.nt = 2;
    gens.push_back(series);
    // The voxel's size along x, y and slices as the import knows it.
    std::map<std::string, std::string> voxels;
    for (const gen &g : gens) {
        putnii(path("in/" + std::string(g.name)), g, texture);
        double v[3];
        for (int a = 0; a < 3; a++)
            v[a] = (float)g.pix[inputaxis(g, a)];
        char t[100] = "";
        if (v[0] > 0 && v[1] > 0 && v[2] > 0)
            snprintf(t, sizeof t, "%g %g %g", v[0], v[1], v[2]);
        voxels[g.name] = t;
    }
    putnii(path("in/box-m.nii"), make("", DT_UINT8, lps), maskbox);
    putnii(path("in/empty-m.nii"), make("", DT_UINT8, lps), nothing);
    putfile(path("in/broken.nii.gz"), "not a NIfTI file at all");
    // An image pair, with a pair mask.
    image im(nx, ny, nz);
    randomfill(im, 7, 100, 300);
    putimage(path("in/p"), im);
    std::vector<uint8_t> pm((size_t)(nx * ny * nz), 0);
    for (size_t i = 0; i < pm.size(); i += 7)
        pm[i] = 1;
    putmask(path("in/pm"), nx, ny, nz, pm);

    // scan, kind, mask, why
    struct c {
        std::string scan, kind, mask, why;
    };
    std::vector<c> cases;
    for (const gen &g : gens)
        cases.push_back({g.name, "nifti", "", "axis order and type"});
    cases.push_back({"lps.nii", "nifti", "box-m.nii", "NIfTI mask"});
    cases.push_back({"coronal.nii", "nifti", "box-m.nii", "NIfTI mask, other order"});
    cases.push_back({"ras.nii.gz", "nifti", "empty-m.nii", "empty mask"});
    cases.push_back({"lps.nii", "nifti", "pm.hd", "pair mask"});
    cases.push_back({"broken.nii.gz", "nifti", "", "broken"});
    cases.push_back({"p.hd", "pair", "", "image pair"});
    cases.push_back({"p.hd", "pair", "pm.hd", "image pair and mask"});
    cases.push_back({"p.hd", "pair", "box-m.nii", "image pair and NIfTI mask"});
    for (const std::string &add : {std::string(""), std::string("1024"), std::string("-300")}) {
        // One scan a run: a scan comes again with another mask.
        for (size_t i = 0; i < cases.size(); i++) {
            putfile(path("list"), cases[i].scan + "\t" + cases[i].kind + "\t" + cases[i].mask + "\tx\n");
            std::vector<std::string> a;
            if (!add.empty())
                a = {"-a", add};
            for (const char *s : {"-l", "list", "in", "out"})
                a.push_back(s);
            runres r = run(scanbin, "quorral-scan", a);
            ASSERT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "");
            compare(cases[i].scan, cases[i].kind == "nifti", cases[i].mask, add, voxels[cases[i].scan],
                    cases[i].why);
            // The cases meant to clamp do.
            bool clamps = cases[i].scan == "wide.nii.gz" || cases[i].scan == "clamps.nii" ||
                          (cases[i].scan == "loud.nii" && add == "1024");
            if (clamps) {
                std::string w = record(path("out/scans/" + cases[i].scan + "/l.res"))["warnings"];
                EXPECT_NE(w.find("voxels clamped"), std::string::npos) << cases[i].scan;
            }
        }
    }
}

}  // namespace

namespace {

TEST_F(scan, commandlines)
{
    putfile(path("badlist"), "a.nii\tnifti\t\n");
    putfile(path("badkind"), "a.nii\tpicture\t\ts\n");
    putfile(path("badconvert"), "ser\tdicom\t\ts\t-o /etc\n\tser/a\n");
    putfile(path("noend"), "a.nii\tnifti\t\ts");
    // A series's file lines: after a DICOM series only, one path each.
    putfile(path("filenifti"), "a.nii\tnifti\t\ts\n\ta.nii\n");
    putfile(path("filefirst"), "\tx/1\nx\tdicom\t\ts\n");
    putfile(path("filetab"), "x\tdicom\t\ts\n\tx/1\tx/2\n");
    putfile(path("fileup"), "x\tdicom\t\ts\n\tx/../../1\n");
    const std::string u = " usage: quorral-scan [-a N|auto] [-s l|r|l,r] [-k] DIR OUT SCAN KIND MASK STAMP\n"
                          "        quorral-scan [-a N|auto] [-s l|r|l,r] [-k] -l LIST|- [-r TASK:K] DIR OUT\n"
                          "        quorral-scan [-a N|auto] [-s l|r] -f l|r X Y Z [-f ...] DIR OUT SCAN KIND MASK STAMP\n"
                          "        quorral-scan [-a N|auto] [-s l|r] -f l|r X Y Z [-f ...] -l - DIR OUT\n"
                          "        quorral-scan -L [-a N|auto] [-m SUFFIX] [-e PATTERN] [-o OUT] DIR\n"
                          "        quorral-scan -t [-a N|auto] [-m SUFFIX] DIR <LIST\n"
                          "        quorral-scan -c [-a N|auto] [-s l|r|l,r] [-e PATTERN] | -w FILE | -n FILE | -x OUT | --version\n";
    const std::string lu = " usage: quorral-scan -L [-a N|auto] [-m SUFFIX] [-e PATTERN] [-o OUT] DIR\n"
                           "        quorral-scan -t [-a N|auto] [-m SUFFIX] DIR <LIST\n";
    // -c prints the contract: its version, then key, step, warning, search and regionflag
    // lines, each with its number of fields; the record's keys those that a record of the
    // step holds, in their order.
    const std::string contract = runprog(scanbin, "quorral-scan", {"-c"}, dir).out;
    std::string keys, reskeys;
    std::istringstream lines(contract);
    for (std::string l; std::getline(lines, l);) {
        size_t t = l.find('\t');
        ASSERT_NE(t, std::string::npos) << l;
        std::string what = l.substr(0, t), rest = l.substr(t + 1);
        const std::map<std::string, long> fields = {{"contract", 2}, {"key", 2},     {"step", 2},
                                                    {"warning", 5},  {"search", 3}, {"regionflag", 4}};
        EXPECT_TRUE(fields.count(what) && std::count(l.begin(), l.end(), '\t') + 1 == fields.at(what)) << l;
        if (what == "key")
            keys += rest + " ";
    }
    mkdir(path("in").c_str(), 0777);
    putfile(path("in/a.hd"), "");
    runprog(scanbin, "quorral-scan", {"in", "rec", "a.hd", "pair", "", "s"}, dir);
    std::istringstream rec(getfile(path("rec/scans/a.hd/l.res")));
    for (std::string l; std::getline(rec, l);)
        reskeys += l.substr(0, l.find('\t')) + " ";
    EXPECT_EQ(keys, reskeys);
    struct {
        std::vector<std::string> args;
        std::string out;
        int status;
    } cases[] = {
        {{"-c"}, contract, 0},
        {{"-c", "-a", "-65535", "-s", "r,l"}, contract, 0},
        {{"-c", "-a", "70000"}, "quorral-scan: -a takes auto or a whole number from -65535 to 65535, not 70000\n", 1},
        {{"-c", "-a", "1e3"}, "quorral-scan: -a takes auto or a whole number from -65535 to 65535, not 1e3\n", 1},
        {{"-L", "-a", "70000", "in"}, "quorral-scan: -a takes auto or a whole number from -65535 to 65535, not 70000\n", 1},
        {{"-t", "-a", "x", "in"}, "quorral-scan: -a takes auto or a whole number from -65535 to 65535, not x\n", 1},
        {{"-L", "-e", "(", "in"}, "quorral-scan: --series takes an extended regular expression, not (\n", 1},
        {{"-L", "-q", "x", "in"}, lu, 1},
        {{"-L", "in", "more"}, lu, 1},
        {{"-t", "-e", "x", "in"}, lu, 1},
        {{"-c", "-s", "l,l"}, "quorral-scan: -s takes l, r or l,r, not l,l\n", 1},
        {{"-c", "-e", "head|t1"}, contract, 0},
        {{"-c", "-e", "(x"}, "quorral-scan: --series takes an extended regular expression, not (x\n", 1},
        {{"-e", "x", "in", "out", "a.nii", "nifti", "", "s"}, u, 1},
        {{"-c", "extra"}, u, 1},
        {{}, u, 1},
        {{"-q", "-c"}, u, 1},
        {{"-a"}, u, 1},
        {{"-f", "x", "1", "2", "3", "in", "out", "a.nii", "nifti", "", "s"}, u, 1},
        {{"-f", "l", "1", "2", "in", "out", "a.nii", "nifti", "", "s"},
         "quorral-scan: -f takes a side and three whole numbers, not in\n", 1},
        {{"-f", "l", "1", "2", "z", "in", "out", "a.nii", "nifti", "", "s"},
         "quorral-scan: -f takes a side and three whole numbers, not z\n", 1},
        {{"-f", "l", "1", "2", "3", "-l", "list", "in", "out"}, u, 1},
        {{"-f", "l", "1", "2", "3", "-f", "l", "1", "2", "3", "in", "out", "a.nii", "nifti", "", "s"}, u, 1},
        {{"in", "out", "a.nii", "nifti", ""}, u, 1},
        {{"-r", "0:1", "in", "out", "a.nii", "nifti", "", "s"}, u, 1},
        {{"-l", "badlist", "-r", "1:0", "in", "out"},
         "quorral-scan: -r takes TASK:K, whole numbers, K at least 1, not 1:0\n", 1},
        {{"-l", "nosuch", "in", "out"}, "quorral-scan: can't read list " + path("nosuch") + ": No such file or directory\n", 1},
        {{"-l", "in", "in", "out"}, "quorral-scan: can't read list " + path("in") + ": Is a directory\n", 1},
        {{"-l", "badlist", "in", "out"},
         "quorral-scan: list " + path("badlist") + ": line 1 is not SCAN, KIND, MASK and STAMP separated by tabs\n", 1},
        {{"-l", "noend", "in", "out"}, "quorral-scan: list " + path("noend") + ": line 1 has no line end\n", 1},
        {{"-l", "badkind", "in", "out"},
         "quorral-scan: list " + path("badkind") + ": line 1 is not SCAN, KIND, MASK and STAMP separated by tabs\n", 1},
        {{"in", "out", "a.nii", "picture", "", "s"}, "quorral-scan: a scan's kind is nifti, pair or dicom, not picture\n", 1},
        {{"-l", "badconvert", "in", "out"},
         "quorral-scan: a DICOM series's conversion options are -p n or none, not -o /etc\n", 1},
        {{"-l", "filenifti", "in", "out"},
         "quorral-scan: list " + path("filenifti") + ": line 2 is not a file of a DICOM series above it\n", 1},
        {{"-l", "filefirst", "in", "out"},
         "quorral-scan: list " + path("filefirst") + ": line 1 is not a file of a DICOM series above it\n", 1},
        {{"-l", "filetab", "in", "out"},
         "quorral-scan: list " + path("filetab") + ": line 2 is not a file of a DICOM series above it\n", 1},
        {{"-l", "fileup", "in", "out"},
         "quorral-scan: a scan, its files and its mask must be paths under DIR without tabs, line ends, . or .. parts: x\n", 1},
        {{"in", "out", "/abs.nii", "nifti", "", "s"},
         "quorral-scan: a scan, its files and its mask must be paths under DIR without tabs, line ends, . or .. parts: /abs.nii\n", 1},
        {{"in", "out", "a/../../x.nii", "nifti", "", "s"},
         "quorral-scan: a scan, its files and its mask must be paths under DIR without tabs, line ends, . or .. parts: a/../../x.nii\n", 1},
        {{"in", "out", "a.nii", "nifti", "../m.nii", "s"},
         "quorral-scan: a scan, its files and its mask must be paths under DIR without tabs, line ends, . or .. parts: a.nii\n", 1},
        {{"nosuchdir", "out", "a.nii", "nifti", "", "s"},
         "quorral-scan: can't enter nosuchdir: No such file or directory\n", 1},
    };
    for (const auto &c : cases) {
        runres r = runprog(scanbin, "quorral-scan", c.args, dir);
        std::string a;
        for (const std::string &s : c.args)
            a += s + " ";
        EXPECT_EQ(r.out, c.out) << a;
        EXPECT_EQ(r.status, c.status) << a;
        EXPECT_EQ(r.err, "") << a;
    }
    // Nothing was made by a bad command line.
    EXPECT_FALSE(exists(path("out")));
}

TEST_F(scan, writesstandardinputwhole)
{
    putfile(path("text"), "a\tb\n");
    putfile(path("old"), "old");
    ASSERT_EQ(mkdir(path("folder").c_str(), 0755), 0);
    auto put = [&](const std::string &to) {
        return runprog("/bin/sh", "sh", {"-c", "exec \"$0\" -w \"$1\" <text", scanbin, to}, dir);
    };
    runres r = put("old");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(getfile(path("old")), "a\tb\n");
    r = put("folder");
    EXPECT_EQ(r.out, "quorral-scan: can't write folder: Is a directory\n");
    r = put("no/such/file");
    EXPECT_EQ(r.out, "quorral-scan: can't write no/such/file: No such file or directory\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(listdir(path("folder")), std::vector<std::string>{});
    EXPECT_EQ(listdir(dir), (std::vector<std::string>{"folder", "old", "text"}));
    // -n's lock file, the other file the scripts have the step make, says
    // why it could not be made as well.
    r = runprog(scanbin, "quorral-scan", {"-n", "no/such/lock"}, dir);
    EXPECT_EQ(r.out, "quorral-scan: can't make no/such/lock: No such file or directory\n");
    EXPECT_EQ(r.status, 2);
}

// A stand-in for dcm2niix that writes into the folder it is given, says
// where it runs and then waits: a step stopped or killed meanwhile.
void slowconverter(const std::string &bindir)
{
    putfile(bindir + "/dcm2niix",
            "#!/bin/sh\neval \"o=\\${$(($# - 1))}\"\n"
            "echo $$ >\"$o/../../converter.pid\"\n"
            "head -c 1000000 /dev/zero >\"$o/scan.nii\"\nexec sleep 60\n");
    chmod((bindir + "/dcm2niix").c_str(), 0755);
}

bool alive(pid_t pid)
{
    return kill(pid, 0) == 0;
}

TEST_F(scan, stopsandreclaims)
{
    ASSERT_EQ(mkdir(path("bin").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("tmp").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("in").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("in/series").c_str(), 0755), 0);
    putfile(path("in/series/IM1"), "a file the converter is given");
    slowconverter(path("bin"));
    std::string oldpath = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
    std::string oldtmp = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    setenv("PATH", (path("bin") + ":" + oldpath).c_str(), 1);
    setenv("TMPDIR", path("tmp").c_str(), 1);
    const std::vector<std::string> run = {"-c", "exec \"$0\" in out series dicom '' s >said", scanbin};
    for (int sig : {SIGTERM, SIGINT, SIGKILL}) {
        SCOPED_TRACE(sig);
        unlink(path("tmp/converter.pid").c_str());
        pid_t pid = startprog("/bin/sh", "sh", run, dir);
        ASSERT_GT(pid, 0);
        // Wait for the converter (at most 20 s) and stop the step.
        std::string conv;
        for (int i = 0; i < 200 && (conv = getfile(path("tmp/converter.pid"))) == "<missing>"; i++)
            usleep(100000);
        ASSERT_NE(conv, "<missing>");
        pid_t cpid = atoi(conv.c_str());
        kill(pid, sig);
        int st = waitprog(pid);
        for (int i = 0; i < 100 && alive(cpid); i++)
            usleep(100000);
        EXPECT_FALSE(alive(cpid)) << "the converter outlived the step";
        std::vector<std::string> left;
        for (const std::string &n : listdir(path("tmp")))
            if (n.compare(0, 13, "quorral-scan-") == 0)
                left.push_back(n);
        if (sig == SIGKILL) {
            EXPECT_EQ(st, -1);
            EXPECT_EQ(left.size(), 1u);
            // The next step, or a reclaim, removes what the killed one left.
            runres r = runprog(scanbin, "quorral-scan", {"-x", "out"}, dir);
            EXPECT_EQ(r.status, 0);
            left.clear();
            for (const std::string &n : listdir(path("tmp")))
                if (n.compare(0, 13, "quorral-scan-") == 0)
                    left.push_back(n);
        } else {
            EXPECT_EQ(st, 130);
            EXPECT_EQ(getfile(path("said")), "quorral-scan: stopped\n");
        }
        EXPECT_EQ(left, std::vector<std::string>{});
        // No result of a scan that did not finish.
        EXPECT_FALSE(exists(path("out/scans/series/l.res")));
        EXPECT_FALSE(exists(path("out/scans/series/log")));
    }
    setenv("PATH", oldpath.c_str(), 1);
    if (oldtmp.empty())
        unsetenv("TMPDIR");
    else
        setenv("TMPDIR", oldtmp.c_str(), 1);
}

// The converter runs with malloc's large blocks in huge pages, a user's
// own GLIBC_TUNABLES kept as it was (and a setting of theirs for it
// winning).
TEST_F(scan, convertersenvironment)
{
    ASSERT_EQ(mkdir(path("bin").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("tmp").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("in").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("in/series").c_str(), 0755), 0);
    putfile(path("in/series/IM1"), "a file the converter is given");
    putfile(path("bin/dcm2niix"), "#!/bin/sh\neval \"o=\\${$(($# - 1))}\"\n"
                                  "printf %s \"${GLIBC_TUNABLES-unset}\" >\"$o/../../tunables\"\nexit 1\n");
    chmod(path("bin/dcm2niix").c_str(), 0755);
    std::string oldpath = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
    const char *oldtun = getenv("GLIBC_TUNABLES");
    std::string keep = oldtun ? oldtun : "", oldtmp = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    setenv("PATH", (path("bin") + ":" + oldpath).c_str(), 1);
    setenv("TMPDIR", path("tmp").c_str(), 1);
    const struct {
        const char *user, *seen;
    } cases[] = {
        {nullptr, "glibc.malloc.hugetlb=1"},
        {"", "glibc.malloc.hugetlb=1"},
        {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"},
        {"glibc.malloc.hugetlb=0:glibc.malloc.arena_max=2", "glibc.malloc.hugetlb=0:glibc.malloc.arena_max=2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.user ? c.user : "(unset)");
        if (c.user)
            setenv("GLIBC_TUNABLES", c.user, 1);
        else
            unsetenv("GLIBC_TUNABLES");
        unlink(path("tmp/tunables").c_str());
        runres r = runprog(scanbin, "quorral-scan", {"in", "out", "series", "dicom", "", "s"}, dir);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(getfile(path("tmp/tunables")), c.seen);
        EXPECT_EQ(record(path("out/scans/series/l.res"))["step"], "dcm2niix");
    }
    setenv("PATH", oldpath.c_str(), 1);
    if (oldtmp.empty())
        unsetenv("TMPDIR");
    else
        setenv("TMPDIR", oldtmp.c_str(), 1);
    if (oldtun)
        setenv("GLIBC_TUNABLES", keep.c_str(), 1);
    else
        unsetenv("GLIBC_TUNABLES");
}

// A scan stopped or killed between its sides leaves its earlier results
// as they were: no side's new record, seed box file or picture; a killed
// step's folder of sides is what the next run's sweep removes.
TEST_F(scan, unfinishedscanleavesnoside)
{
    ASSERT_EQ(mkdir(path("in").c_str(), 0755), 0);
    image im(40, 36, 30);
    randomfill(im, 7, 900, 200);
    putimage(path("in/p"), im);
    runres r = runprog(scanbin, "quorral-scan", {"in", "out", "p.hd", "pair", "", "S1"}, dir);
    ASSERT_EQ(r.status, 0) << r.out;
    // What the earlier run left, and then other voxels for the next run.
    const std::string res = path("out/scans/p.hd");
    std::vector<std::string> names = listdir(res);
    ASSERT_EQ(names, (std::vector<std::string>{"l-outline.png", "l-region.hd", "l-region.im", "l-view.png", "l.png",
                                               "l.res", "l.vroi", "log", "r-outline.png", "r-region.hd",
                                               "r-region.im", "r-view.png", "r.png", "r.res", "r.vroi"}));
    std::map<std::string, std::string> before;
    for (const std::string &n : names)
        before[n] = getfile(res + "/" + n);
    randomfill(im, 8, 100, 2000);
    putimage(path("in/p"), im);
    for (const char *stop : {"side:TERM", "side:INT", "side:KILL"}) {
        SCOPED_TRACE(stop);
        setenv("QUORRAL_TESTSTOP", stop, 1);
        r = runprog(scanbin, "quorral-scan", {"in", "out", "p.hd", "pair", "", "S2"}, dir);
        unsetenv("QUORRAL_TESTSTOP");
        bool killed = strcmp(stop, "side:KILL") == 0;
        EXPECT_EQ(r.status, killed ? -1 : 130);
        EXPECT_EQ(r.out, killed ? "" : "quorral-scan: stopped\n");
        EXPECT_EQ(visiblenames(res), names);
        for (const std::string &n : names)
            EXPECT_TRUE(getfile(res + "/" + n) == before[n]) << n;
        EXPECT_EQ(listdir(res).size(), names.size() + killed);
        r = runprog(scanbin, "quorral-scan", {"-x", "out"}, dir);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(listdir(res), names);
    }
    // Unstopped, both sides are placed and the folder of sides is gone.
    r = runprog(scanbin, "quorral-scan", {"in", "out", "p.hd", "pair", "", "S2"}, dir);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(listdir(res), names);
    EXPECT_EQ(record(res + "/r.res")["stamp"], "S2");
    EXPECT_FALSE(getfile(res + "/l.png") == before["l.png"]);
}

TEST_F(scan, sweepsonlywhatwritersleft)
{
    ASSERT_EQ(mkdir(path("out").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("out/scans").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("out/scans/a.nii").c_str(), 0755), 0);
    const char *keep[] = {"out/results.tsv", "out/.lock", "out/scans/a.nii/l.png", "out/scans/a.nii/.hidden",
                          "out/scans/a.nii/.l.png.backup~", "out/scans/a.nii/.l.png.ab-def"};
    const char *gone[] = {"out/.results.tsv.Ab12Cd", "out/scans/a.nii/.l.png.XyZ987",
                          "out/scans/a.nii/.image.im.000000", "out/scans/a.nii/.sides.q1W2e3"};
    // A killed step's folder of sides goes whole; another hidden folder stays.
    ASSERT_EQ(mkdir(path("out/scans/a.nii/.sides.q1W2e3").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("out/scans/a.nii/.sides.q1W2e3/scans").c_str(), 0755), 0);
    putfile(path("out/scans/a.nii/.sides.q1W2e3/scans/l.png"), "x");
    ASSERT_EQ(mkdir(path("out/scans/a.nii/.keep").c_str(), 0755), 0);
    putfile(path("out/scans/a.nii/.keep/.x.png.Ab12Cd"), "x");
    for (const char *k : keep)
        putfile(path(k), "x");
    for (const char *g : gone)
        if (!exists(path(g)))
            putfile(path(g), "x");
    // A link to a folder elsewhere is not followed.
    ASSERT_EQ(mkdir(path("elsewhere").c_str(), 0755), 0);
    putfile(path("elsewhere/.x.png.Ab12Cd"), "x");
    ASSERT_EQ(symlink("../../elsewhere", path("out/scans/link").c_str()), 0);
    runres r = runprog(scanbin, "quorral-scan", {"-x", "out"}, dir);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    for (const char *k : keep)
        EXPECT_TRUE(exists(path(k))) << k;
    for (const char *g : gone)
        EXPECT_FALSE(exists(path(g))) << g;
    EXPECT_TRUE(exists(path("elsewhere/.x.png.Ab12Cd")));
    EXPECT_EQ(listdir(path("out/scans/a.nii/.keep")), std::vector<std::string>{});
}

}  // namespace

namespace {

// The seed-centred view: three square panels of 65 voxels at twice the
// size, the seed green at each centre, the box red around it, and the
// patient's directions in yellow only where the scan is oriented.
TEST_F(scan, seedcentredview)
{
    ASSERT_EQ(mkdir(path("in").c_str(), 0755), 0);
    putnii(path("in/lps.nii"), make("", DT_INT16, lps), texture);
    putnii(path("in/none.nii"), make("", DT_INT16, lps, 0, 0), texture);
    image im(nx, ny, nz);
    randomfill(im, 3, 100, 300);
    putimage(path("in/p"), im);
    putfile(path("list"), "lps.nii\tnifti\t\ts\nnone.nii\tnifti\t\ts\np.hd\tpair\t\ts\n");
    ASSERT_EQ(runprog(scanbin, "quorral-scan", {"-l", "list", "in", "out"}, dir).status, 0);
    const uint32_t side = 65 * 2, gap = 4;
    for (const char *scanname : {"lps.nii", "none.nii", "p.hd"}) {
        for (const char *s : {"l", "r"}) {
            SCOPED_TRACE(std::string(scanname) + " " + s);
            rgbimage v;
            ASSERT_TRUE(readpng(path("out/scans/" + std::string(scanname) + "/" + s + "-view.png"), &v));
            ASSERT_EQ(v.width, 3 * side + 2 * gap);
            ASSERT_EQ(v.height, side);
            int yellow = 0;
            for (uint32_t k = 0; k < 3; k++) {
                uint32_t x0 = k * (side + gap);
                // The seed's cell: pixels 64 and 65 both ways.
                EXPECT_EQ(v.at(x0 + 64, 64), 0x00ff00u) << k;
                EXPECT_EQ(v.at(x0 + 65, 65), 0x00ff00u) << k;
                int red = 0;
                for (uint32_t y = 0; y < side; y++)
                    for (uint32_t x = x0; x < x0 + side; x++) {
                        red += v.at(x, y) == 0xff0000u;
                        yellow += v.at(x, y) == 0xffff00u;
                    }
                EXPECT_GT(red, 0) << k;
            }
            if (std::string(scanname) == "lps.nii")
                EXPECT_GT(yellow, 12 * 20);  // twelve letters
            else
                EXPECT_EQ(yellow, 0);
        }
    }
}

}  // namespace

namespace {

// A seed set by hand: measured with the search's own code, so that set at
// the seed that was found it gives that seed's files byte for byte; set
// elsewhere, the seed box file that quorral writes for that point; the
// found seed kept; the other side untouched; a point outside refused.
TEST_F(scan, setsaseedbyhand)
{
    ASSERT_EQ(mkdir(path("in").c_str(), 0755), 0);
    putnii(path("in/lps.nii.gz"), make("", DT_INT16, lps), texture);
    image im(nx, ny, nz);
    randomfill(im, 5, 100, 300);
    putimage(path("in/p"), im);
    struct {
        std::string scan, kind;
    } scans[] = {{"lps.nii.gz", "nifti"}, {"p.hd", "pair"}};
    for (const auto &c : scans) {
        SCOPED_TRACE(c.scan);
        std::string res = "out/scans/" + c.scan + "/";
        ASSERT_EQ(runprog(scanbin, "quorral-scan", {"-a", "10", "in", "out", c.scan, c.kind, "", "s"}, dir).status, 0);
        std::map<std::string, std::string> found = record(path(res + "l.res"));
        std::string vroi = getfile(path(res + "l.vroi")), png = getfile(path(res + "l.png"));
        std::string r = getfile(path(res + "r.res")), rpng = getfile(path(res + "r.png"));
        ASSERT_EQ(found["status"], "ok");
        ASSERT_NE(found["geometry"], "");
        auto fix = [&](const std::string &x, const std::string &y, const std::string &z) {
            return runprog(scanbin, "quorral-scan", {"-a", "10", "-f", "l", x, y, z, "in", "out", c.scan, c.kind, "", "s"}, dir);
        };
        runres f = fix(found["x"], found["y"], found["z"]);
        EXPECT_EQ(f.out, "");
        EXPECT_EQ(f.status, 0);
        std::map<std::string, std::string> same = record(path(res + "l.res"));
        std::string kept = found["x"] + " " + found["y"] + " " + found["z"] + " " + found["meas"];
        EXPECT_EQ(same["corrected"], kept);
        EXPECT_EQ(same["meas"], found["meas"]);
        EXPECT_TRUE(getfile(path(res + "l.vroi")) == vroi);
        EXPECT_TRUE(getfile(path(res + "l.png")) == png);
        // Elsewhere: the seed box of that point; the found seed still kept.
        f = fix("3", "4", "5");
        EXPECT_EQ(f.status, 0);
        std::map<std::string, std::string> moved = record(path(res + "l.res"));
        EXPECT_EQ(moved["x"] + " " + moved["y"] + " " + moved["z"], "3 4 5");
        EXPECT_EQ(moved["corrected"], kept);
        EXPECT_EQ(moved["status"], "ok");
        EXPECT_EQ(getfile(path(res + "l.vroi")), vroitext(3, 4, 5));
        EXPECT_NE(moved["meas"], found["meas"]);
        EXPECT_TRUE(getfile(path(res + "r.res")) == r);
        EXPECT_TRUE(getfile(path(res + "r.png")) == rpng);
        // Both sides at once, or one set and the other found again, in one
        // run: one log, nothing lost.
        f = runprog(scanbin, "quorral-scan", {"-a", "10", "-f", "l", "6", "7", "8", "-f", "r", "9", "10", "11",
                                               "in", "out", c.scan, c.kind, "", "s"}, dir);
        EXPECT_EQ(f.status, 0);
        EXPECT_EQ(getfile(path(res + "l.vroi")), vroitext(6, 7, 8));
        EXPECT_EQ(getfile(path(res + "r.vroi")), vroitext(9, 10, 11));
        std::string log = getfile(path(res + "log"));
        EXPECT_NE(log.find("seed set at x=6  y=7  z=8"), std::string::npos);
        EXPECT_NE(log.find("seed set at x=9  y=10  z=11"), std::string::npos);
        f = runprog(scanbin, "quorral-scan", {"-a", "10", "-s", "r", "-f", "l", "3", "4", "5",
                                               "in", "out", c.scan, c.kind, "", "s"}, dir);
        EXPECT_EQ(f.status, 0);
        EXPECT_TRUE(getfile(path(res + "r.res")) == r);
        EXPECT_TRUE(getfile(path(res + "r.png")) == rpng);
        EXPECT_EQ(getfile(path(res + "l.vroi")), vroitext(3, 4, 5));
        // Outside: one line, nothing changed.
        std::string before = getfile(path(res + "l.res"));
        f = fix("3", "4", std::to_string(nz + 1));
        EXPECT_EQ(f.out, "quorral-scan: 3 4 " + std::to_string(nz + 1) + " lies outside " + c.scan + " (33 x 28 x 31)\n");
        EXPECT_EQ(f.status, 1);
        EXPECT_EQ(getfile(path(res + "l.res")), before);
    }
}

}  // namespace
