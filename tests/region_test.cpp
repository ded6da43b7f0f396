// The region grown from each seed, on phantoms with known compartments
// of fluid in tissue: closed ones (their volume within 10 %, no flag), one
// joined by a channel to fluid that runs to the image's edge (leak), one
// across the middle (crosses, both sides); the mask file holds the
// record's voxels, on the stored grid of the scan's NIfTI file, and beside
// an image pair as a 1-byte pair.
#include "testutil.h"
#include "niigen.h"

#include <nifti2_io.h>

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>

namespace {

const std::string scanbin = SCAN_BIN;
const int64_t n[3] = {64, 64, 40};

// A compartment: stored voxels i0..i1, j0..j1, k0..k1.
struct box {
    int64_t i0, i1, j0, j1, k0, k1;
    bool has(int64_t i, int64_t j, int64_t k) const
    {
        return i >= i0 && i <= i1 && j >= j0 && j <= j1 && k >= k0 && k <= k1;
    }
    int64_t count() const { return (i1 - i0 + 1) * (j1 - j0 + 1) * (k1 - k0 + 1); }
};
const box left = {38, 49, 24, 39, 10, 29}, right = {14, 25, 24, 39, 10, 29};
const box across = {16, 47, 24, 39, 10, 29};
// A channel from the left compartment to a slab of fluid at the image's
// edge (rows 57 to 63).
const box channel = {42, 45, 40, 56, 18, 21}, edge = {0, 63, 57, 63, 0, 39};

enum layout { closed, joined, middle };

bool fluid(layout l, int64_t i, int64_t j, int64_t k)
{
    if (l == middle)
        return across.has(i, j, k);
    return left.has(i, j, k) || right.has(i, j, k) ||
           (l == joined && (channel.has(i, j, k) || edge.has(i, j, k)));
}

// Fluid about 10 HU, tissue about 40 (with -a 1024's shift), each with
// noise of its own.
double value(layout l, int64_t i, int64_t j, int64_t k)
{
    uint32_t h = (uint32_t)(i * 73856093 ^ j * 19349663 ^ k * 83492791);
    h = (h ^ (h >> 13)) * 0x5bd1e995;
    h ^= h >> 15;
    return fluid(l, i, j, k) ? 1034 + (int)(h % 9) - 4 : 1064 + (int)(h % 17) - 8;
}

std::map<std::string, std::string> record(const std::string &path)
{
    std::map<std::string, std::string> f;
    std::istringstream in(getfile(path));
    std::string line;
    while (std::getline(in, line)) {
        size_t t = line.find('\t');
        if (t != std::string::npos)
            f[line.substr(0, t)] = line.substr(t + 1);
    }
    return f;
}

class region : public tmpdir {};

struct regioncase {
    const char *what;
    layout l;
    const char *file;  // .nii.gz, or .hd: an image pair
    bool mirrored;     // stored right to left, back to front (imported flipped)
    const char *flags[2];
    const box *comp[2];  // the compartment each side's region is (null: not checked)
};

const regioncase cases[] = {
    {"closed compartments", closed, "ph.nii.gz", false, {"", ""}, {&left, &right}},
    {"closed, stored mirrored", closed, "ph.nii.gz", true, {"", ""}, {&right, &left}},
    {"closed, an image pair", closed, "ph.hd", false, {"", ""}, {&left, &right}},
    {"joined to fluid at the edge", joined, "ph.nii.gz", false, {"leak crosses", ""}, {nullptr, &right}},
    {"one across the middle", middle, "ph.nii.gz", false, {"crosses", "crosses"}, {&across, &across}},
};

TEST_F(region, phantoms)
{
    for (const regioncase &c : cases) {
        SCOPED_TRACE(c.what);
        std::string in = path("in"), out = path("out");
        ASSERT_EQ(std::system(("rm -rf '" + in + "' '" + out + "' && mkdir '" + in + "'").c_str()), 0);
        bool pair = std::string(c.file).find(".hd") != std::string::npos;
        if (pair) {
            image im((int32_t)n[0], (int32_t)n[1], (int32_t)n[2]);
            for (int64_t k = 0; k < n[2]; k++)
                for (int64_t j = 0; j < n[1]; j++)
                    for (int64_t i = 0; i < n[0]; i++)
                        im.at((int32_t)i, (int32_t)j, (int32_t)k + 1) = (int16_t)value(c.l, i, j, k);
            putimage(in + "/ph", im);
        } else {
            gen g = make("", NIFTI_TYPE_INT16, c.mirrored ? ras : lps);
            g.pix[2] = 2;
            memcpy(g.n, n, sizeof n);
            putnii(in + "/" + c.file, g, [&](int64_t i, int64_t j, int64_t k) { return value(c.l, i, j, k); });
        }
        // Seeds set by hand in the middle of each compartment (imported
        // coordinates): the box of 6 x 6 x 12 voxels inside it.
        runres r = runprog(scanbin, "quorral-scan",
                           {"-f", "l", "43", "31", "21", "-f", "r", "19", "31", "21", "--", in, out, c.file,
                            pair ? "pair" : "nifti", "", "S"});
        ASSERT_EQ(r.status, 0) << r.out;
        for (int s = 0; s < 2; s++) {
            SCOPED_TRACE(s ? "r" : "l");
            std::string res = out + "/scans/" + c.file + "/" + (s ? "r" : "l");
            auto f = record(res + ".res");
            ASSERT_EQ(f["status"], "ok") << f["line"];
            EXPECT_EQ(f["regionflags"], c.flags[s]);
            long long voxels = -1;
            double ml = -1;
            int got = sscanf(f["region"].c_str(), "%lld %lf", &voxels, &ml);
            ASSERT_EQ(got, pair ? 1 : 2) << f["region"];
            if (!pair)
            {
                char want[32];
                snprintf(want, sizeof want, "%.2f", voxels * 2 / 1000.0);
                EXPECT_EQ(f["region"].substr(f["region"].find(' ') + 1), want);
            }
            // The mask: its voxels are the record's, where they should be.
            std::vector<uint8_t> mask;
            if (pair) {
                EXPECT_EQ(getfile(res + "-region.hd"), headertext(1, (int)n[2], (int)n[0], (int)n[1]));
                std::string b = getfile(res + "-region.im");
                mask.assign(b.begin(), b.end());
            } else {
                nifti_image *m = nifti_image_read((res + "-region.nii.gz").c_str(), 1);
                ASSERT_NE(m, nullptr);
                EXPECT_EQ(m->datatype, NIFTI_TYPE_UINT8);
                EXPECT_EQ((int64_t)m->nx * 1000000 + m->ny * 1000 + m->nz, n[0] * 1000000 + n[1] * 1000 + n[2]);
                nifti_image *img = nifti_image_read((in + "/" + c.file).c_str(), 0);
                for (int a = 0; a < 4; a++)
                    for (int b = 0; b < 4; b++)
                        EXPECT_NEAR(m->sto_xyz.m[a][b], img->sto_xyz.m[a][b], 1e-6);
                mask.assign((uint8_t *)m->data, (uint8_t *)m->data + m->nvox);
                nifti_image_free(m);
                nifti_image_free(img);
            }
            ASSERT_EQ(mask.size(), (size_t)(n[0] * n[1] * n[2]));
            long long count = 0, inside = 0;
            for (int64_t k = 0; k < n[2]; k++)
                for (int64_t j = 0; j < n[1]; j++)
                    for (int64_t i = 0; i < n[0]; i++)
                        if (mask[(size_t)((k * n[1] + j) * n[0] + i)]) {
                            count++;
                            inside += c.comp[s] && c.comp[s]->has(i, j, k);
                        }
            EXPECT_EQ(count, voxels);
            if (c.comp[s]) {
                EXPECT_EQ(inside, count);
                EXPECT_NEAR((double)voxels, (double)c.comp[s]->count(), 0.1 * c.comp[s]->count());
            }
        }
    }
}

}  // namespace
