/*
 * Decodes a PNG file into 8-bit RGB pixels with libpng's simplified API, returning false when
 * libpng cannot open or decode it.
 */
#include "pngread.h"

#include <png.h>

bool readpng(const std::string &path, rgbimage *out)
{
    png_image img = {};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str()))
        return false;
    // Must be set before sizing the buffer, since PNG_IMAGE_SIZE reads this format (three bytes a
    // pixel).
    img.format = PNG_FORMAT_RGB;
    out->width = img.width;
    out->height = img.height;
    out->px.resize(PNG_IMAGE_SIZE(img));
    return png_image_finish_read(&img, nullptr, out->px.data(), 0, nullptr) != 0;
}
