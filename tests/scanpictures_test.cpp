// The step's pictures as a reader of head CT needs them, decoded by
// libpng: panels in millimetres, a brain window for CT in Hounsfield
// units, every pixel the voxel that the record's geometry names, and a
// seed-centred view of a fixed field.
#include "testutil.h"
#include "niigen.h"
#include "pngread.h"

#include <cmath>
#include <functional>
#include <sstream>
#include <sys/stat.h>

namespace {

const std::string scanbin = SCAN_BIN;

// The record's geometry: panel k from pixel column x[k], the picture
// width x height; along axis a (x, y, slices) pixel p shows voxel
// floor(p * n[a] / d[a]).
struct geom {
    long x[3], width, height, n[3], d[3];
};

bool parsegeo(const std::string &text, geom *g)
{
    std::istringstream in(text);
    std::vector<long> v;
    for (long t; in >> t;)
        v.push_back(t);
    if (v.size() != 11 || !in.eof())
        return false;
    *g = {{v[0], v[1], v[2]}, v[3], v[4], {v[5], v[7], v[9]}, {v[6], v[8], v[10]}};
    return true;
}

// Pixels that n voxels take along axis a; the voxel pixel p shows.
long pixelsof(const geom &g, int a, long n)
{
    return (n * g.d[a] + g.n[a] - 1) / g.n[a];
}
long voxelof(const geom &g, int a, long p)
{
    return p * g.n[a] / g.d[a];
}

const uint32_t red = 0xff0000, green = 0x00ff00, white = 0xffffff;

// The picture against the rule, pixel by pixel: in panel k (across, down
// axes ah, av) each pixel shows the voxel the rule gives its corner, in
// white where `lit` holds, else black; a mark (red, green) only where its
// square overlaps the box or the seed; the seed's middle green; nothing
// beside and below the panels.  Returns the faults found, at most a few.
std::string checkrule(const rgbimage &p, const geom &g, const long size[3], const long seed[3],
                      const std::function<bool(long, long, long)> &lit)
{
    std::string faults;
    int nfaults = 0;
    auto fault = [&](const std::string &what) {
        if (nfaults++ < 5)
            faults += what + "\n";
    };
    if ((long)p.width != g.width || (long)p.height != g.height)
        return "picture " + std::to_string(p.width) + " x " + std::to_string(p.height);
    const int axes[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (int k = 0; k < 3; k++) {
        int ah = axes[k][0], av = axes[k][1];
        long w = pixelsof(g, ah, size[ah]), h = pixelsof(g, av, size[av]);
        long end = k < 2 ? g.x[k + 1] : g.width;
        if (g.x[k] + w > end)
            fault("panel " + std::to_string(k) + " overlaps the next");
        // The seed's place in the panel; slices counted from the top.
        long sh = seed[ah], sv = av == 2 ? size[2] - seed[2] : seed[av];
        for (long py = 0; py < g.height; py++)
            for (long px = 0; px < end - g.x[k]; px++) {
                uint32_t got = p.at((uint32_t)(g.x[k] + px), (uint32_t)py);
                std::string at = "panel " + std::to_string(k) + " pixel " + std::to_string(px) + "," +
                                 std::to_string(py);
                if (px >= w || py >= h) {
                    if (got != 0)
                        fault(at + ": not black outside the panel");
                    continue;
                }
                long v[3] = {seed[0], seed[1], seed[2]};
                v[ah] = voxelof(g, ah, px);
                long t = voxelof(g, av, py);
                v[av] = av == 2 ? size[2] - t : t;
                if (got == green || got == red) {
                    // The voxels the pixel's square overlaps.
                    long h0 = v[ah], h1 = ((px + 1) * g.n[ah] + g.d[ah] - 1) / g.d[ah] - 1;
                    long v0 = t, v1 = ((py + 1) * g.n[av] + g.d[av] - 1) / g.d[av] - 1;
                    bool seedhere = h0 <= sh && sh <= h1 && v0 <= sv && sv <= v1;
                    if (got == green && !seedhere)
                        fault(at + ": green off the seed");
                    // The box: 7 x 7 x 13 voxels around the seed.
                    long bh = av == 2 ? 6 : 3;
                    if (got == red && (h1 < sh - 3 || h0 > sh + 3 || v1 < sv - bh || v0 > sv + bh))
                        fault(at + ": red off the box");
                    continue;
                }
                uint32_t want = lit(v[0], v[1], v[2]) ? white : 0;
                if (got != want)
                    fault(at + ": voxel " + std::to_string(v[0]) + " " + std::to_string(v[1]) + " " +
                          std::to_string(v[2]));
            }
        // The middle of the seed's voxel, where a viewer puts its mark.
        long mx = (2 * sh + 1) * g.d[ah] / (2 * g.n[ah]), my = (2 * sv + 1) * g.d[av] / (2 * g.n[av]);
        if (p.at((uint32_t)(g.x[k] + mx), (uint32_t)my) != green)
            fault("panel " + std::to_string(k) + ": the seed's middle not green");
    }
    if (nfaults > 5)
        faults += std::to_string(nfaults - 5) + " more\n";
    return faults;
}

// An int16 NIfTI file of these sizes and voxel sizes, along i, j and k.
gen shaped(const char *name, const double (&m)[3][3], const long n[3], const double pix[3])
{
    gen g = make(name, DT_INT16, m);
    for (int a = 0; a < 3; a++) {
        g.n[a] = n[a];
        g.pix[a] = pix[a];
    }
    return g;
}

class scanpictures : public tmpdir {
protected:
    void SetUp() override
    {
        tmpdir::SetUp();
        ASSERT_EQ(mkdir(path("in").c_str(), 0755), 0);
    }
    // The step on one scan of in/, with its options before DIR.
    runres step(std::vector<std::string> opts, const std::string &scan, const std::string &kind)
    {
        for (const std::string &a : {std::string("in"), std::string("out"), scan, kind, std::string(""),
                                     std::string("s")})
            opts.push_back(a);
        return runprog(scanbin, "quorral-scan", opts, dir);
    }
    std::map<std::string, std::string> rec(const std::string &scan, const char *side = "l")
    {
        return record(path("out/scans/" + scan + "/" + side + ".res"));
    }
    rgbimage png(const std::string &scan, const std::string &name)
    {
        rgbimage p;
        EXPECT_TRUE(readpng(path("out/scans/" + scan + "/" + name), &p)) << name;
        return p;
    }
};

// The geometry of a picture drawn at half size reaches every voxel, and
// every pixel is the voxel it names: the seed at odd places on every
// axis, where the old half-size picture put its mark a pixel off.
TEST_F(scanpictures, ruleatreducedsize)
{
    const long size[3] = {3000, 40, 30};
    auto lit = [](long x, long y, long z) { return (x + y + 3 * z) % 5 == 0; };
    image im((int32_t)size[0], (int32_t)size[1], (int32_t)size[2]);
    for (int z = 1; z <= size[2]; z++)
        for (int y = 0; y < size[1]; y++)
            for (int x = 0; x < size[0]; x++)
                im.at(x, y, z) = lit(x, y, z) ? 1000 : 0;
    putimage(path("in/wide"), im);
    runres r = step({"-f", "l", "1501", "21", "15"}, "wide.hd", "pair");
    ASSERT_EQ(r.status, 0) << r.out;
    std::map<std::string, std::string> f = rec("wide.hd");
    EXPECT_EQ(f["geometry"], "0 1504 3008 3028 20 2 1 2 1 2 1");
    EXPECT_EQ(f["voxel"], "");
    geom g;
    ASSERT_TRUE(parsegeo(f["geometry"], &g)) << f["geometry"];
    // Every voxel's middle lies in its panel, maps back to it, and so does
    // the middle of the half pixel around it, where a click at twice the
    // size lands.
    for (int a = 0; a < 3; a++)
        for (long v = 0; v < size[a]; v++) {
            double m = (v + 0.5) * g.d[a] / g.n[a], click = (floor(2 * m) + 0.5) / 2;
            ASSERT_LT(m, pixelsof(g, a, size[a])) << a << " " << v;
            ASSERT_EQ((long)floor(m * g.n[a] / g.d[a]), v) << a;
            ASSERT_EQ((long)floor(click * g.n[a] / g.d[a]), v) << a << " " << v;
        }
    const long seed[3] = {1501, 21, 15};
    EXPECT_EQ(checkrule(png("wide.hd", "l.png"), g, size, seed, lit), "");
}

// Voxels of other sizes on every axis, scaled up and down: every pixel
// is the voxel that the geometry names.
TEST_F(scanpictures, ruleinmillimetres)
{
    struct {
        const char *name;
        long size[3];
        double pix[3];
        const char *voxel;
        long seed[3];
    } cases[] = {
        {"up.nii", {40, 36, 9}, {0.7, 0.9, 3.1}, "0.7 0.9 3.1", {21, 17, 5}},
        {"down.nii", {2500, 30, 20}, {0.5, 0.5, 1.3}, "0.5 0.5 1.3", {1251, 15, 11}},
        {"thin.nii", {50, 50, 3}, {0.45, 0.45, 5}, "0.45 0.45 5", {25, 24, 2}},
    };
    auto lit = [](long x, long y, long z) { return (x + y + 3 * z) % 5 == 0; };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        gen gn = shaped(c.name, lps, c.size, c.pix);
        // lps: stored in the imported order, slice k + 1.
        putnii(path("in/" + std::string(c.name)), gn,
               [&](int64_t i, int64_t j, int64_t k) { return lit(i, j, k + 1) ? 1000 : 0; });
        runres r = step({"-f", "l", std::to_string(c.seed[0]), std::to_string(c.seed[1]),
                         std::to_string(c.seed[2])}, c.name, "nifti");
        ASSERT_EQ(r.status, 0) << r.out;
        std::map<std::string, std::string> f = rec(c.name);
        EXPECT_EQ(f["voxel"], c.voxel);
        geom g;
        ASSERT_TRUE(parsegeo(f["geometry"], &g)) << f["geometry"];
        EXPECT_EQ(checkrule(png(c.name, "l.png"), g, c.size, c.seed, lit), "") << f["geometry"];
        // A millimetre as wide as high: the slice panel's width over the
        // column panel's height, against the image's.
        double across = (double)pixelsof(g, 0, c.size[0]) / pixelsof(g, 2, c.size[2]);
        double mm = c.size[0] * c.pix[0] / (c.size[2] * c.pix[2]);
        EXPECT_NEAR(across / mm, 1, 0.01) << f["geometry"];
    }
}

// The voxel's size in mm whatever unit the file gives it in (the same
// picture from each), and none where the file has no size above 0.
TEST_F(scanpictures, voxelunits)
{
    struct {
        const char *name;
        int units;
        double pix[3];
        const char *voxel;
    } cases[] = {
        {"mm.nii", NIFTI_UNITS_MM, {0.5, 0.5, 2}, "0.5 0.5 2"},
        {"metres.nii", NIFTI_UNITS_METER, {0.0005, 0.0005, 0.002}, "0.5 0.5 2"},
        {"microns.nii", NIFTI_UNITS_MICRON, {500, 500, 2000}, "0.5 0.5 2"},
        {"unknown.nii", NIFTI_UNITS_UNKNOWN, {0.5, 0.5, 2}, "0.5 0.5 2"},
        {"zero.nii", NIFTI_UNITS_MM, {0.5, 0, 2}, ""},
        {"negative.nii", NIFTI_UNITS_MM, {0.5, 0.5, -2}, ""},
        {"nan.nii", NIFTI_UNITS_MM, {0.5, NAN, 2}, ""},
    };
    const long n[3] = {40, 30, 12};
    std::string mm;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        gen gn = shaped(c.name, lps, n, c.pix);
        gn.units = c.units;
        std::string file = path("in/" + std::string(c.name));
        putnii(file, gn, [](int64_t i, int64_t j, int64_t k) { return (i * 7 + j * 3 + k * 5) % 11 * 100; });
        // The library writes sizes as their magnitude: a negative one by
        // hand, into pixdim (from byte 76, 4 bytes each).
        std::string bytes = getfile(file);
        for (int a = 0; a < 3; a++) {
            float f = (float)c.pix[a];
            if (f < 0)
                bytes.replace((size_t)(76 + 4 * (a + 1)), 4, (const char *)&f, 4);
        }
        putfile(file, bytes);
        runres r = step({"-f", "l", "20", "15", "6"}, c.name, "nifti");
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(rec(c.name)["voxel"], c.voxel);
        std::string picture = getfile(path("out/scans/" + std::string(c.name) + "/l.png"));
        if (*c.voxel) {
            if (mm.empty())
                mm = picture;
            EXPECT_TRUE(picture == mm);
        }
    }
}

// A 0.5 x 0.5 x 5 mm scan, stored sagittally (the thick slices along
// the file's second axis): a cube of 20 mm is a square in the row and
// column panels, not a bar ten times as wide as high.
TEST_F(scanpictures, trueproportions)
{
    // Output x, y, slices are the file's k, i and j (each read backward but
    // x): sizes 80, 80 and 12, voxels 0.5, 0.5 and 5 mm.
    const long n[3] = {80, 12, 80};
    const double pix[3] = {0.5, 5, 0.5};
    gen gn = shaped("sag.nii.gz", sagittal, n, pix);
    // The cube: 40 x 40 voxels across, 4 slices; symmetric, so the same
    // whichever way an axis is read.
    putnii(path("in/sag.nii.gz"), gn, [](int64_t i, int64_t j, int64_t k) {
        return i >= 20 && i < 60 && j >= 4 && j < 8 && k >= 20 && k < 60 ? 1000 : 0;
    });
    runres r = step({"-f", "l", "40", "40", "6"}, "sag.nii.gz", "nifti");
    ASSERT_EQ(r.status, 0) << r.out;
    std::map<std::string, std::string> f = rec("sag.nii.gz");
    EXPECT_EQ(f["voxel"], "0.5 0.5 5");
    geom g;
    ASSERT_TRUE(parsegeo(f["geometry"], &g)) << f["geometry"];
    rgbimage p = png("sag.nii.gz", "l.png");
    // The white pixels' extent in the row panel and in the column panel.
    for (int k = 1; k < 3; k++) {
        SCOPED_TRACE(k);
        long x0 = g.width, x1 = -1, y0 = g.height, y1 = -1;
        for (long y = 0; y < g.height; y++)
            for (long x = g.x[k]; x < (k < 2 ? g.x[k + 1] : g.width); x++)
                if (p.at((uint32_t)x, (uint32_t)y) == white) {
                    x0 = std::min(x0, x);
                    x1 = std::max(x1, x);
                    y0 = std::min(y0, y);
                    y1 = std::max(y1, y);
                }
        ASSERT_GE(x1, x0);
        ASSERT_GE(y1, y0);
        double ratio = (double)(x1 - x0 + 1) / (double)(y1 - y0 + 1);
        EXPECT_NEAR(ratio, 1, 0.2) << (x1 - x0 + 1) << " x " << (y1 - y0 + 1) << " pixels";
    }
}

// Head CT in Hounsfield units imported with -a 1024: brain of 10 and 50
// HU in a brain window (centre 40, width 80 HU), at least 60 grey levels
// apart (the old picture drew them 4 apart); the whole range as a second
// picture; neither window nor second picture once the scan is read
// without -a.
TEST_F(scanpictures, brainwindow)
{
    const long n[3] = {64, 64, 20};
    const double pix[3] = {0.5, 0.5, 2};
    gen gn = shaped("ct.nii", lps, n, pix);
    // Air around a skull of bone; brain at 10 HU on the right (low
    // columns), 50 HU on the left.
    auto hu = [](int64_t i, int64_t j, int64_t) {
        double r = std::hypot(i - 31.5, j - 31.5);
        return r > 28 ? -1000 : r > 24 ? 1000 : i < 32 ? 10 : 50;
    };
    putnii(path("in/ct.nii"), gn, hu);
    runres r = step({"-a", "1024", "-f", "l", "32", "32", "10"}, "ct.nii", "nifti");
    ASSERT_EQ(r.status, 0) << r.out;
    std::map<std::string, std::string> f = rec("ct.nii");
    EXPECT_EQ(f["window"], "1064 80");
    EXPECT_EQ(f["full"], "scans/ct.nii/l-full.png");
    geom g;
    ASSERT_TRUE(parsegeo(f["geometry"], &g)) << f["geometry"];
    // The middles of voxels (16, 32) and (48, 32) of the slice panel.
    auto greyat = [&](const rgbimage &p, long x) {
        long px = (2 * x + 1) * g.d[0] / (2 * g.n[0]), py = (2 * 32 + 1) * g.d[1] / (2 * g.n[1]);
        return (int)(p.at((uint32_t)px, (uint32_t)py) & 0xff);
    };
    rgbimage win = png("ct.nii", "l.png"), full = png("ct.nii", "l-full.png");
    int g10 = greyat(win, 16), g50 = greyat(win, 48);
    EXPECT_GE(g50 - g10, 60) << g10 << " and " << g50;
    // 1034 and 1074 of 1024 .. 1104.
    EXPECT_EQ(g10, 32);
    EXPECT_EQ(g50, 159);
    // The whole range, air to bone: brain a few levels apart.
    EXPECT_LT(std::abs(greyat(full, 48) - greyat(full, 16)), 10);
    EXPECT_EQ(full.width, win.width);
    // An MR scan (no value below 0) given -a 1024 is no CT: the picture's
    // own window, no brain window.
    putnii(path("in/mr.nii"), gn, [](int64_t i, int64_t j, int64_t) { return std::hypot(i - 31.5, j - 31.5) > 28 ? 0 : 300 + i; });
    r = step({"-a", "1024", "-f", "l", "32", "32", "10"}, "mr.nii", "nifti");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(rec("mr.nii")["window"], "");
    EXPECT_EQ(rec("mr.nii")["full"], "");
    // Read as stored, in Hounsfield units: the picture's own rule, no
    // second picture, and the earlier run's removed.
    r = step({"-f", "l", "32", "32", "10"}, "ct.nii", "nifti");
    ASSERT_EQ(r.status, 0) << r.out;
    f = rec("ct.nii");
    EXPECT_EQ(f["window"], "");
    EXPECT_EQ(f["full"], "");
    EXPECT_FALSE(exists(path("out/scans/ct.nii/l-full.png")));
}

// The seed-centred view covers 64 mm: of 0.5 x 0.5 x 2 mm voxels, planes
// 31 mm from the seed show at the edges and planes 33 mm away do not
// (the old view showed 16 mm either way of such a seed); along the
// slices 30 mm shows, 34 mm does not.
TEST_F(scanpictures, viewfield)
{
    const long n[3] = {200, 200, 40};
    const double pix[3] = {0.5, 0.5, 2};
    gen gn = shaped("field.nii", lps, n, pix);
    // Stored slice k is slice k + 1; the seed at (100, 100, 20).
    putnii(path("in/field.nii"), gn, [](int64_t i, int64_t j, int64_t k) {
        long dx = std::abs(i - 100), dy = std::abs(j - 100), dz = std::abs(k + 1 - 20);
        return dx == 62 || dx == 66 || dy == 62 || dy == 66 || dz == 15 || dz == 17 ? 1000 : 500;
    });
    runres r = step({"-f", "l", "100", "100", "20"}, "field.nii", "nifti");
    ASSERT_EQ(r.status, 0) << r.out;
    rgbimage v = png("field.nii", "l-view.png");
    const uint32_t side = 130, gap = 4;
    ASSERT_EQ(v.width, 3 * side + 2 * gap);
    ASSERT_EQ(v.height, side);
    // The white pixels along row 40 (clear of the letters) of each panel,
    // and down column 40 of the row panel.
    auto whites = [&](uint32_t x0, bool down) {
        std::vector<uint32_t> at;
        for (uint32_t i = 0; i < side; i++)
            if ((down ? v.at(x0 + 40, i) : v.at(x0 + i, 40)) == white)
                at.push_back(i);
        return at;
    };
    // 31 mm is 62.97 pixels of 64 / 130 mm from the middle (65).
    for (uint32_t k = 0; k < 3; k++) {
        SCOPED_TRACE(k);
        std::vector<uint32_t> w = whites(k * (side + gap), false);
        ASSERT_FALSE(w.empty());
        EXPECT_LE(w.front(), 3u);
        EXPECT_GE(w.back(), 127u);
        for (uint32_t x : w)
            EXPECT_TRUE(x <= 3 || x >= 127) << x;
    }
    // Slices: 30 mm is 60.9 pixels from the middle.
    std::vector<uint32_t> w = whites(side + gap, true);
    ASSERT_FALSE(w.empty());
    for (uint32_t y : w)
        EXPECT_TRUE(std::abs((int)y - 65) >= 58 && std::abs((int)y - 65) <= 64) << y;
    EXPECT_LE(w.front(), 7u);
    EXPECT_GE(w.back(), 123u);
}

}  // namespace
