// The picture as a PNG file: an 8-bit palette picture, its rows
// unfiltered (a palette picture gains nothing from filters) and
// compressed at once by libdeflate at its fastest level, about twice the
// speed of zlib's fastest for the same size.  Written through the one
// writer.
#include "seedpic.h"

#include <cerrno>
#include <cstring>
#include <libdeflate.h>

static void put32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

// One chunk: its length, type, data and the CRC of type and data.
static bool chunk(outfile *o, const char *type, const uint8_t *data, uint32_t n)
{
    uint8_t head[8], tail[4];
    put32(head, n);
    memcpy(head + 4, type, 4);
    uint32_t crc = libdeflate_crc32(0, head + 4, 4);
    crc = libdeflate_crc32(crc, data, n);
    put32(tail, crc);
    return writeout(o, head, 8) == st_ok && (n == 0 || writeout(o, data, n) == st_ok) &&
           writeout(o, tail, 4) == st_ok;
}

// The compressor, given back by its owner.
struct compressorfree {
    void operator()(libdeflate_compressor *c) const { libdeflate_free_compressor(c); }
};

// The rows as PNG's image data takes them, each after its filter byte
// (0: none), compressed as a zlib stream; null when memory is short.
static heaparray<uint8_t> imagedata(const pngrows &pic, size_t *n)
{
    size_t stride = (size_t)pic.width + 1, raw = stride * (size_t)pic.height;
    *n = 0;
    heaparray<uint8_t> rows = newarray<uint8_t>((int64_t)raw);
    if (!rows)
        return nullptr;
    std::unique_ptr<libdeflate_compressor, compressorfree> c(libdeflate_alloc_compressor(1));
    if (!c)
        return nullptr;
    size_t room = libdeflate_zlib_compress_bound(c.get(), raw);
    heaparray<uint8_t> z = newarray<uint8_t>((int64_t)room);
    if (!z)
        return nullptr;
    for (int32_t y = 0; y < pic.height; y++) {
        rows[(size_t)y * stride] = 0;
        pic.row(pic.ctx, y, rows.get() + (size_t)y * stride + 1);
    }
    *n = libdeflate_zlib_compress(c.get(), rows.get(), raw, z.get(), room);
    return *n ? std::move(z) : nullptr;
}

bool writepngrows(const char *path, const pngrows &pic)
{
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    uint8_t ihdr[13];
    put32(ihdr, (uint32_t)pic.width);
    put32(ihdr + 4, (uint32_t)pic.height);
    // 8 bits a pixel, palette colour, deflate, no filters, no interlace.
    const uint8_t rest[5] = {8, 3, 0, 0, 0};
    memcpy(ihdr + 8, rest, 5);
    uint8_t pal[256 * 3];
    for (int i = 0; i < 256; i++) {
        uint32_t c = pic.palette[i];
        pal[3 * i] = (uint8_t)(c >> 16);
        pal[3 * i + 1] = (uint8_t)(c >> 8);
        pal[3 * i + 2] = (uint8_t)c;
    }
    // Entry 0 clear, the others opaque.
    static const uint8_t clear[1] = {0};
    size_t n;
    heaparray<uint8_t> z = imagedata(pic, &n);
    outfile o;
    errno = !z ? ENOMEM : n > 0x7fffffff ? EFBIG : 0;
    if (errno || openout(path, &o) != st_ok)
        return false;
    bool ok = writeout(&o, sig, 8) == st_ok && chunk(&o, "IHDR", ihdr, 13) &&
              chunk(&o, "PLTE", pal, sizeof pal) && (!pic.clear0 || chunk(&o, "tRNS", clear, 1)) &&
              chunk(&o, "IDAT", z.get(), (uint32_t)n) &&
              chunk(&o, "IEND", nullptr, 0);
    if (!ok) {
        int e = errno;
        dropout(&o);
        errno = e;
        return false;
    }
    return commitout(&o) == st_ok;
}

static void pictureline(const void *ctx, int32_t y, uint8_t *row)
{
    picturerow(*(const picture *)ctx, y, row);
}

bool writepng(const char *path, const picture &pic)
{
    pngrows r = {pic.width, pic.height, {0}, pictureline, &pic};
    for (int i = 0; i < 256; i++)
        r.palette[i] = penrgb(i);
    return writepngrows(path, r);
}
