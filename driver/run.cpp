/*
 * Finds the seed for one run: run checks the command line and the image header, then seedfile
 * obtains the volume window and the mask's row buffer and hands them to search. search checks the
 * image data, takes the centre (given, else the mask's centroid, else the image's middle), reads
 * the window around it and calls findseed; measfile reads one measure along the same path without
 * a mask. Every failure comes back as an exit status plus a line built by say, which run prints
 * with its own line end. On success run prints the seed line and only then writes the seed box
 * file.
 */
#include "driver.h"
#include "messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

// The mask is streamed through roibuf in blocks of whole rows of about
// this many bytes: small enough to stay in cache and cost no page faults
// after the first block.
enum { roibytes = 256 * 1024 };

// Rows per mask block, kept between 1 and the row count: 512 columns give 262144 / 512 = 512 rows,
// cut to 256 for a 256-row image; a row wider than roibytes gives 0, raised to 1.
static int32_t roirows(const hdrvals &hv)
{
    return clip(roibytes / hv.columns, 1, hv.rows);
}

// Lines longer than the 8 KB buffer are cut, and one trailing line end is dropped so each caller
// adds its own.
std::string say(const char *fmt, ...)
{
    char buf[8192];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // vsnprintf returns the full length even when it had to cut, so the length is capped at the
    // 8191 bytes actually held; a negative result gives an empty line.
    std::string s(buf, n < 0 ? 0 : (size_t)n < sizeof buf ? (size_t)n : sizeof buf - 1);
    if (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

std::string seedline(const char *prog, const seedres &r)
{
    return say(MSG_SEED, prog, r.seed.x, r.seed.y, r.seed.z, r.meas);
}

// The mask's centroid, or an exit status (and its line) when the mask
// cannot give one.
static int maskcentre(const char *prog, const char *im, const char *roifile, const hdrvals &img,
                      uint8_t *roibuf, triple *centre, std::string *line)
{
    hdrvals mh;
    // The mask must have this image's three sizes and 1 byte a voxel before any of its data is
    // read.
    int st = getheader(roifile, &mh);
    if (st != st_ok) {
        *line = say(MSG_ROIHEADER, prog, st, roifile);
        return ex_fail;
    }
    if (mh.slices != img.slices || mh.columns != img.columns || mh.rows != img.rows) {
        *line = say(MSG_ROISIZE, prog, im, roifile);
        return ex_fail;
    }
    if (mh.bpp != 1) {
        *line = say(MSG_ROIWIDTH, prog, mh.bpp, roifile);
        return ex_fail;
    }
    datafile df;
    // The mask data is opened at width 1, matching the 1-byte getslice1 reads below.
    st = opendata(roifile, 1, 1, &df);
    // A device (/dev/zero, /dev/urandom) can be positioned but is no mask.
    if (st == st_ok && !df.regular)
        st = st_seek;
    masksums m = {0, 0, 0, 0};
    int32_t k = roirows(img);
    // Slices count from 1 and rows from 0; both loops stop at the first failed read, and st
    // carries that failure to the check after closing.
    for (int32_t z = 1; z <= img.slices && st == st_ok; z++) {
        for (int32_t y = 0; y < img.rows && st == st_ok; y += k) {
            // The last block of a slice holds the leftover rows: 300 rows in blocks of 128 read
            // 128, 128, then 44.
            int32_t n = img.rows - y < k ? img.rows - y : k;
            st = getslice1(&df, img.columns, img.rows, z, y, n, roibuf);
            if (st == st_ok)
                addmask(&m, roibuf, img.columns, y, n, z);
        }
    }
    // Closed before the status is checked, so the descriptor is released on the failing paths too.
    closedata(&df);
    if (st != st_ok) {
        *line = say(MSG_ROISLICE, prog, st, roifile);
        return ex_fail;
    }
    // A mask with no non-zero voxel has no centroid; centroid needs n of at least 1.
    if (m.n < 1) {
        *line = say(MSG_ROIEMPTY, prog, roifile);
        return ex_fail;
    }
    *centre = centroid(m);
    return ex_ok;
}

// The mask's block of rows; null when it cannot be had.
static heapblock newroibuf(const hdrvals &hv)
{
    // One block of roirows rows, 1 byte a voxel, which is what maskcentre fills per read.
    return heapblock(malloc((size_t)roirows(hv) * (size_t)hv.columns));
}

int maskfile(const char *prog, const char *im, const char *roifile, const hdrvals &img,
             triple *centre, std::string *line)
{
    heapblock roibuf = newroibuf(img);
    if (!roibuf) {
        *line = say(MSG_ROIBUF);
        return ex_fail;
    }
    return maskcentre(prog, im, roifile, img, (uint8_t *)roibuf.get(), centre, line);
}

// Steps after the memory has been obtained: check the image data, find
// the centre, read the window, search.
static int search(const char *prog, const char *im, const char *roifile, char side,
                  const hdrvals &hv, const triple *given, volume *v, uint8_t *roibuf,
                  datafile *df, seedres *r, triple *centre, std::string *line)
{
    // opencheck gives 0, or the slice number to report (1 when the data cannot be opened at all).
    int32_t bad = opencheck(im, hv, df);
    if (bad) {
        *line = say(MSG_SLICE, im, bad);
        return ex_fail;
    }
    *centre = given ? *given : middle(hv);
    // A given centre wins over the mask; with neither, the middle set just above stays.
    if (roifile && !given) {
        int ex = maskcentre(prog, im, roifile, hv, roibuf, centre, line);
        if (ex != ex_ok)
            return ex;
    }
    // The window can only be placed once the centre is known, and it must be placed before it is
    // loaded.
    setwindow(v, *centre);
    bad = loadwindow(v, df);
    if (bad) {
        *line = say(MSG_SLICE, im, bad);
        return ex_fail;
    }
    *r = findseed(*v, *centre, side);
    return ex_ok;
}

int seedfile(const char *prog, const char *im, const char *roifile, char side, const hdrvals &hv,
             const triple *given, seedres *r, triple *centre, std::string *line)
{
    // The window's destructor frees the volume on every return below, failing ones included.
    window w;
    if (!newvolume(&w.v, hv)) {
        *line = say(MSG_VOLUME);
        return ex_fail;
    }
    heapblock roibuf = newroibuf(hv);
    if (!roibuf) {
        *line = say(MSG_ROIBUF);
        return ex_fail;
    }
    datafile df;
    int ex = search(prog, im, roifile, side, hv, given, &w.v, (uint8_t *)roibuf.get(), &df, r,
                    centre, line);
    // Closed after the search whatever its result.
    closedata(&df);
    return ex;
}

int measfile(const char *im, const hdrvals &hv, triple at, double *m, std::string *line)
{
    window w;
    if (!newvolume(&w.v, hv)) {
        *line = say(MSG_VOLUME);
        return ex_fail;
    }
    datafile df;
    // The same check and window read as search, so the measure is taken from exactly the voxels
    // the search would see.
    int32_t bad = opencheck(im, hv, &df);
    if (!bad) {
        setwindow(&w.v, at);
        bad = loadwindow(&w.v, &df);
    }
    if (bad)
        *line = say(MSG_SLICE, im, bad);
    else
        *m = meas(w.v, at.x, at.y, at.z);
    closedata(&df);
    return bad ? ex_fail : ex_ok;
}

int run(int argc, char **argv)
{
    // argv[0] may be missing; the fixed name keeps every message's first field filled.
    const char *prog = argc > 0 && argv[0] ? argv[0] : "quorral";
    if (argc != 4 && argc != 5) {
        printf(MSG_USAGE);
        return ex_usage;
    }
    // With five arguments the mask is argv[2] and the side and seed box file shift one place
    // right.
    bool masked = argc == 5;
    const char *im = argv[1];
    const char *roifile = masked ? argv[2] : nullptr;
    const char *sidearg = argv[masked ? 3 : 2];
    const char *seedvroi = argv[masked ? 4 : 3];

    // Only the first character is checked, so "left" is taken as l.
    char side = sidearg[0];
    if (side != 'l' && side != 'r') {
        printf(MSG_SIDE, prog, sidearg);
        return ex_usage;
    }
    hdrvals hv;
    // Header problems exit with 1, like command line errors.
    if (getheader(im, &hv) != st_ok) {
        printf(MSG_HEADER, prog, im);
        return ex_usage;
    }
    if (hv.bpp != 2) {
        printf(MSG_WIDTH, prog, im, hv.bpp);
        return ex_usage;
    }
    seedres r;
    triple centre;
    std::string line;
    // No given centre, so the mask or the image's middle decides it.
    int ex = seedfile(prog, im, roifile, side, hv, nullptr, &r, &centre, &line);
    if (ex != ex_ok) {
        printf("%s\n", line.c_str());
        return ex;
    }
    printf("%s\n", seedline(prog, r).c_str());
    // A line that never arrived is a failed run: leave the seed box file
    // alone rather than report success.
    if (fflush(stdout) != 0)
        return ex_fail;
    // The box around the seed is written only after the seed line has been flushed.
    seedbox b = boxof(r.seed);
    if (writevroi(seedvroi, b.x0, b.x1, b.y0, b.y1, b.z0, b.z1) != st_ok) {
        printf(MSG_VROI, prog, seedvroi);
        return ex_fail;
    }
    return ex_ok;
}
