// The slice readers and the seed box writer.
#include "testutil.h"
#include "imagefiles.h"

#include <sys/stat.h>

namespace {

// Each test gets its own temporary folder from tmpdir, and that folder stays on disk when the test
// fails.
class slices : public tmpdir {};

// Slice `slice` of `pps` voxels (one row of them) of the data file of
// `name`, opened for `bpp` and read by the reader of `width`: the
// status of the open, else of the read.
int readslice(const std::string &name, int32_t bpp, int32_t width, int32_t pps, int32_t slice,
              void *buf)
{
    // closedata runs on every path here, including after an open that did not return st_ok.
    datafile df;
    int st = opendata(name.c_str(), bpp, width, &df);
    // The width picks the reader, and bpp is passed to the open separately, so a mismatch can be
    // tested. The arguments give one row of pps voxels: columns pps, rows 1, the slice, first row
    // 0 and 1 row.
    if (st == st_ok)
        st = width == 2 ? getslice2(&df, pps, 1, slice, 0, 1, (int16_t *)buf)
                        : getslice1(&df, pps, 1, slice, 0, 1, (uint8_t *)buf);
    closedata(&df);
    return st;
}

// 2 slices of 3 voxels: bytes chosen to show the byte order.
const std::string twoslices = std::string("\xff\xff\x00\x80\x34\x12", 6) + std::string("\x01\x00\x02\x00\x03\x00", 6);

TEST_F(slices, readsbyteorderandslicepositions)
{
    // Little-endian: ff ff is -1, 00 80 is 0x8000 or -32768, and 34 12 is 0x1234 or 4660.
    putfile(path("a.im"), twoslices);
    int16_t buf[3] = {9, 9, 9};
    ASSERT_EQ(readslice(path("a"), 2, 2, 3, 1, buf), st_ok);
    EXPECT_EQ(buf[0], -1);
    EXPECT_EQ(buf[1], -32768);
    EXPECT_EQ(buf[2], 4660);
    // The open accepts the name bare, with .hd or with .im and reaches the same data file each
    // time.
    ASSERT_EQ(readslice(path("a.hd"), 2, 2, 3, 2, buf), st_ok);
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(buf[2], 3);
    uint8_t b[6];
    // Read 1 byte a voxel, slice 2 of 6 voxels is bytes 6 to 11: 01 00 02 00 03 00.
    ASSERT_EQ(readslice(path("a.im"), 1, 1, 6, 2, b), st_ok);
    EXPECT_EQ(b[0], 0x01);
    EXPECT_EQ(b[5], 0x00);

    // Rows of a slice: 2 slices of 3 rows of 2 voxels; rows 1 and 2 of
    // slice 2 are voxels 8 to 11.
    std::string six;
    // There are 12 voxels holding 0 to 11. Slice 2 starts at voxel 6, so its row 1 starts at 6 + 2
    // = 8.
    for (int i = 0; i < 12; i++)
        six += std::string{(char)i, 0};
    putfile(path("r.im"), six);
    datafile df;
    ASSERT_EQ(opendata(path("r").c_str(), 2, 2, &df), st_ok);
    int16_t part[4];
    ASSERT_EQ(getslice2(&df, 2, 3, 2, 1, 2, part), st_ok);
    EXPECT_EQ(std::vector<int16_t>(part, part + 4), (std::vector<int16_t>{8, 9, 10, 11}));
    // Rows 2 and 3 are asked for, but a slice has only rows 0 to 2.
    EXPECT_EQ(getslice2(&df, 2, 3, 2, 2, 2, part), st_bad) << "rows past the last";
    EXPECT_EQ(getslice1(&df, 2, 3, 1, 0, 1, (uint8_t *)part), st_width) << "opened for 2 bytes";
    closedata(&df);
}

TEST_F(slices, statuscodes)
{
    putfile(path("a.im"), twoslices);
    // The file is 11 bytes long. Slice 1 needs bytes 0 to 5 and reads; slice 2 needs 6 to 11 and
    // is one byte short.
    putfile(path("short.im"), twoslices.substr(0, 11));
    putfile(path("long.im"), twoslices + "extra");
    mkdir(path("d.im").c_str(), 0755);
    int16_t buf[3] = {9, 9, 9};
    uint8_t b[6];
    mkfifo(path("fifo.im").c_str(), 0644);
    // A width that does not match gives st_width even with no file, so that check comes before the
    // open. A slice below 1 gives st_seek, while any slice past the data gives st_bad.
    struct {
        const char *what;
        int got, want;
    } rows[] = {
        {"width 1 to getslice2, no file", readslice(path("none"), 1, 2, 3, 1, buf), st_width},
        {"width 2 to getslice1, no file", readslice(path("none"), 2, 1, 3, 1, b), st_width},
        {"missing file", readslice(path("none"), 2, 2, 3, 1, buf), st_open},
        {"slice 0", readslice(path("a"), 2, 2, 3, 0, buf), st_seek},
        {"slice -5", readslice(path("a"), 1, 1, 3, -5, b), st_seek},
        {"slice past the end", readslice(path("a"), 2, 2, 3, 3, buf), st_bad},
        {"slice far past the end", readslice(path("a"), 2, 2, 3, 2000000, buf), st_bad},
        {"one byte short: last slice", readslice(path("short"), 2, 2, 3, 2, buf), st_bad},
        {"one byte short: first slice", readslice(path("short"), 2, 2, 3, 1, buf), st_ok},
        {"longer file reads alike", readslice(path("long"), 2, 2, 3, 2, buf), st_ok},
        {"directory", readslice(path("d"), 2, 2, 3, 1, buf), st_bad},
        {"a FIFO cannot be positioned", readslice(path("fifo"), 2, 2, 3, 1, buf), st_seek},
    };
    for (const auto &r : rows)
        EXPECT_EQ(r.got, r.want) << r.what;
}

// Failures before any read leave the caller's buffer exactly as it was.
TEST_F(slices, untouchedbufferafterearlyfailure)
{
    int16_t buf[3] = {9, 9, 9};
    putfile(path("a.im"), twoslices);
    EXPECT_EQ(readslice(path("a"), 2, 2, 3, 0, buf), st_seek);
    EXPECT_EQ(readslice(path("none"), 2, 2, 3, 1, buf), st_open);
    EXPECT_EQ(buf[0], 9);
    EXPECT_EQ(buf[2], 9);
}

TEST_F(slices, slicepast2gib)
{
    // A sparse file: 10000 x 10000 voxels of 2 bytes a slice, slice 12
    // begins at 22 * 10^8 bytes, past 2^31.
    const int32_t pps = 100000000;
    // 11 slices of 2 * 10^8 bytes put slice 12 at 2,200,000,000, past 2^31 = 2,147,483,648.
    // Seeking past the end leaves holes, so little is written to disk.
    int64_t at = (int64_t)11 * pps * 2;
    FILE *f = fopen(path("big.im").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fseeko(f, at, SEEK_SET), 0);
    int16_t first = 1234;
    fwrite(&first, 2, 1, f);
    ASSERT_EQ(fseeko(f, at + (int64_t)pps * 2 - 2, SEEK_SET), 0);
    int16_t last = -77;
    fwrite(&last, 2, 1, f);
    fclose(f);
    std::vector<int16_t> buf((size_t)pps);
    datafile df;
    ASSERT_EQ(opendata(path("big").c_str(), 2, 2, &df), st_ok);
    ASSERT_EQ(getslice2(&df, 10000, 10000, 12, 0, 10000, buf.data()), st_ok);
    EXPECT_EQ(buf[0], 1234);
    EXPECT_EQ(buf[(size_t)pps - 1], -77);
    // The file ends with slice 12, so slice 13 is past the data.
    EXPECT_EQ(getslice2(&df, 10000, 10000, 13, 0, 10000, buf.data()), st_bad);
    // Its last row alone, at 22 * 10^8 + 9999 * 20000 bytes.
    ASSERT_EQ(getslice2(&df, 10000, 10000, 12, 9999, 1, buf.data()), st_ok);
    // The single row is read into the start of buf, so its last voxel lands at index 9999.
    EXPECT_EQ(buf[9999], -77);
    closedata(&df);
}

class vroi : public tmpdir {};

TEST_F(vroi, exactbytes)
{
    // The arguments are x0, x1, y0, y1, z0 and z1, written with six decimals and CRLF line ends.
    // .vroi is added to the name, or kept when it is already there.
    ASSERT_EQ(writevroi(path("s").c_str(), 97.5, 103.5, 117.5, 123.5, 23.5, 35.5), st_ok);
    EXPECT_EQ(getfile(path("s.vroi")),
              "Number of ROIs=1\r\nRoi Label=seed\r\nt0=0\r\nt1=0\r\nx0=97.500000\r\n"
              "x1=103.500000\r\ny0=117.500000\r\ny1=123.500000\r\nz0=23.500000\r\nz1=35.500000\r\n");
    // Negative ends carry a minus sign; an existing file is replaced.
    ASSERT_EQ(writevroi(path("s.vroi").c_str(), -0.5, 5.5, -2.5, 3.5, -6.5, 5.5), st_ok);
    // vroitext(2, 0, 0) gives exactly these ends: -0.5, 5.5, -2.5, 3.5, -6.5 and 5.5.
    EXPECT_EQ(getfile(path("s.vroi")), vroitext(2, 0, 0));
}

TEST_F(vroi, failures)
{
    // A folder that does not exist fails at the open. A link to /dev/full opens but fails on
    // write, and the write goes through the link without replacing it.
    EXPECT_EQ(writevroi(path("no/such/dir/s").c_str(), 0, 0, 0, 0, 0, 0), st_open);
    ASSERT_EQ(symlink("/dev/full", path("full.vroi").c_str()), 0);
    EXPECT_EQ(writevroi(path("full").c_str(), 0, 0, 0, 0, 0, 0), st_bad);
    EXPECT_TRUE(exists(path("full.vroi"))) << "the link stays";
}

} // namespace
