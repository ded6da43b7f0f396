// Pictures decoded by libpng, a reader apart from the writer under test.
#ifndef QUORRAL_PNGREAD_H
#define QUORRAL_PNGREAD_H

#include <cstdint>
#include <string>
#include <vector>

struct rgbimage {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> px;
    // The colour of the pixel at (x, y) as 0xRRGGBB.
    uint32_t at(uint32_t x, uint32_t y) const
    {
        const uint8_t *p = &px[((size_t)y * width + x) * 3];
        return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
    }
};

bool readpng(const std::string &path, rgbimage *out);

#endif
