// The header reader: keys, the first "=", "%d"-style numbers, presets,
// validity, pieces of 255 characters, line ends.
#include "testutil.h"
#include "imagefiles.h"

namespace {

// One row of the table: the header's text, the status getheader must return (0 for a header taken,
// 2 for one refused) and every value it must leave, refused or not.
struct hcase {
    const char *what;
    std::string text;
    int status;
    hdrvals want;
};

// Slices 3, columns 5 and rows 4, with no bytes-per-pixel line, so each case that uses it supplies
// that value itself.
const std::string good = "Size of dimension[0]=3\nSize of dimension[1]=5\nSize of dimension[2]=4\n";

std::vector<hcase> cases()
{
    // The 15-character key, 283 blanks and "=2" make 300 characters, so the 255-character first
    // piece holds the key and the next piece holds "=2"; the earlier 1 stands.
    std::string longline = "Bytes per pixel" + std::string(300 - 17, ' ') + "=2";
    return {
        {"plain header", headertext(2, 40, 256, 200), 0, {2, 40, 256, 200, 1}},
        {"CR LF line ends", "Bytes per pixel=2\r\nSize of dimension[0]=3\r\nSize of dimension[1]=5\r\n"
                            "Size of dimension[2]=4\r\nNumber of channels=3\r\n", 0, {2, 3, 5, 4, 3}},
        {"no channels line keeps preset 1", "Bytes per pixel=8\n" + good, 0, {8, 3, 5, 4, 1}},
        {"no final line end", "Bytes per pixel=1\n" + good + "Number of channels=4", 0, {1, 3, 5, 4, 4}},
        {"empty file", "", 2, {0, 0, 0, 0, 1}},
        {"colon instead of =", "Bytes per pixel: 2\n" + good, 2, {0, 3, 5, 4, 1}},
        {"lower-case key", "bytes per pixel=2\n" + good, 2, {0, 3, 5, 4, 1}},
        {"= without number keeps earlier", "Bytes per pixel=2\nBytes per pixel= x\n" + good, 0, {2, 3, 5, 4, 1}},
        {"later number wins", "Bytes per pixel=8\n" + good + "Bytes per pixel=2\n", 0, {2, 3, 5, 4, 1}},
        {"blanks, sign, fraction, trailing text", "Bytes per pixel= \t+2.5 bytes\n" + good, 0, {2, 3, 5, 4, 1}},
        {"= before the key counts", "x=2 Bytes per pixel=8\n" + good, 0, {2, 3, 5, 4, 1}},
        {"first key of the order wins", "Number of channels=3 Bytes per pixel=2\n" + good, 2, {3, 3, 5, 4, 1}},
        {"other lines ignored, any order", "comment\n" + good + "foo=9\nBytes per pixel=2\n", 0, {2, 3, 5, 4, 1}},
        {"sizes 1 and 10000", headertext(2, 1, 10000, 1), 0, {2, 1, 10000, 1, 1}},
        {"size 0", headertext(2, 0, 5, 4), 2, {2, 0, 5, 4, 1}},
        {"size 10001", headertext(2, 3, 10001, 4), 2, {2, 3, 10001, 4, 1}},
        {"negative size", headertext(2, 3, 5, -4), 2, {2, 3, 5, -4, 1}},
        {"bytes per pixel 4", headertext(4, 3, 5, 4), 2, {4, 3, 5, 4, 1}},
        {"channels 2", headertext(2, 3, 5, 4, 2), 2, {2, 3, 5, 4, 2}},
        {"leading zeros", "Bytes per pixel=0000000002\n" + good, 0, {2, 3, 5, 4, 1}},
        {"2^32+1 does not wrap to 1", "Bytes per pixel=2\nSize of dimension[0]=4294967297\n"
                                     "Size of dimension[1]=5\nSize of dimension[2]=4\n", 2,
         {2, INT32_MAX, 5, 4, 1}},
        {"huge negative", "Bytes per pixel=-99999999999999999999\n" + good, 2, {INT32_MIN, 3, 5, 4, 1}},
        {"overflow then a good line", "Bytes per pixel=2\nSize of dimension[0]=99999999999\n" + good, 0,
         {2, 3, 5, 4, 1}},
        {"300-character line: key and = in different pieces", "Bytes per pixel=1\n" + longline + "\n" + good, 0,
         {1, 3, 5, 4, 1}},
        {"NUL ends what a line shows", std::string("Bytes per pixel", 15) + std::string(1, '\0') + "=2\n" + good, 2,
         {0, 3, 5, 4, 1}},
    };
}

// Each test writes its header into tmpdir's folder, reached through path.
class header : public tmpdir {};

TEST_F(header, table)
{
    for (const hcase &c : cases()) {
        // The header is written as h.hd while getheader is given the name without its suffix.
        putfile(path("h.hd"), c.text);
        // Every field starts at 7, so the expectations show that getheader resets the values to
        // its presets (0, and channels 1) before reading, even when it refuses the header.
        hdrvals hv = {7, 7, 7, 7, 7};
        int st = getheader(path("h").c_str(), &hv);
        EXPECT_EQ(st, c.status) << c.what;
        EXPECT_EQ(hv.bpp, c.want.bpp) << c.what;
        EXPECT_EQ(hv.slices, c.want.slices) << c.what;
        EXPECT_EQ(hv.columns, c.want.columns) << c.what;
        EXPECT_EQ(hv.rows, c.want.rows) << c.what;
        EXPECT_EQ(hv.channels, c.want.channels) << c.what;
    }
}

TEST_F(header, missingfilegivespresets)
{
    hdrvals hv = {7, 7, 7, 7, 7};
    // A missing file gives st_open and still leaves the presets in place of the 7s.
    EXPECT_EQ(getheader(path("none").c_str(), &hv), st_open);
    EXPECT_EQ(hv.bpp, 0);
    EXPECT_EQ(hv.slices, 0);
    EXPECT_EQ(hv.channels, 1);
}

TEST_F(header, pieceboundary)
{
    // The first piece is 255 characters; "=2" right after it is a piece
    // of its own with no key, so the value stays at 1.
    std::string key = "Bytes per pixel";
    // The key and 240 blanks fill exactly 255 characters.
    putfile(path("h.hd"), "Bytes per pixel=1\n" + key + std::string(255 - key.size(), ' ') + "=2\n" + good);
    hdrvals hv;
    EXPECT_EQ(getheader(path("h").c_str(), &hv), st_ok);
    EXPECT_EQ(hv.bpp, 1);
    // Two characters less and "=2" ends the first piece.
    putfile(path("h.hd"), "Bytes per pixel=1\n" + key + std::string(253 - key.size(), ' ') + "=2\n" + good);
    // With the key and "=2" in one piece, the second line's 2 replaces the earlier 1.
    EXPECT_EQ(getheader(path("h").c_str(), &hv), st_ok);
    EXPECT_EQ(hv.bpp, 2);
}

TEST(suffix, table)
{
    // suffixed keeps a name that already ends in the wanted suffix and replaces the other suffix
    // when the name ends in that; the match is case-sensitive, so .IM and .VROI count as no
    // suffix, and with no other suffix given, .hd or .im simply gets .vroi added.
    struct {
        const char *in, *hd, *im, *vroi;
    } rows[] = {
        {"ct01", "ct01.hd", "ct01.im", "ct01.vroi"},
        {"ct01.hd", "ct01.hd", "ct01.im", "ct01.hd.vroi"},
        {"ct01.im", "ct01.hd", "ct01.im", "ct01.im.vroi"},
        {"ct01.IM", "ct01.IM.hd", "ct01.IM.im", "ct01.IM.vroi"},
        {"scan.im.hd", "scan.im.hd", "scan.im.im", "scan.im.hd.vroi"},
        {"box.vroi", "box.vroi.hd", "box.vroi.im", "box.vroi"},
        {"box.VROI", "box.VROI.hd", "box.VROI.im", "box.VROI.vroi"},
        {"a", "a.hd", "a.im", "a.vroi"},
        {"im", "im.hd", "im.im", "im.vroi"},
        {".im", ".hd", ".im", ".im.vroi"},
        {"", ".hd", ".im", ".vroi"},
    };
    // Each name is tried for the header, the image data and the seed box suffix.
    for (const auto &r : rows) {
        EXPECT_EQ(suffixed(r.in, ".hd", ".im"), r.hd) << r.in;
        EXPECT_EQ(suffixed(r.in, ".im", ".hd"), r.im) << r.in;
        EXPECT_EQ(suffixed(r.in, ".vroi", nullptr), r.vroi) << r.in;
    }
}

} // namespace
