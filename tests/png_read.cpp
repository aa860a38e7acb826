/*
 * Reads a PNG file into tightly packed 8-bit samples through libpng's simplified interface,
 * refusing formats other than plain grey or RGB. On failure error says why and pixels is left
 * alone.
 */
#include "png_read.h"

#include <png.h>

#include <cstring>
#include <vector>

bool read_png(const std::string &path, std::string &pixels, int &width, int &height, int &channels,
              std::string &error)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        error = image.message;
        return false;
    }
    // Alpha, 16-bit and palette images end here; the begun read must be freed by hand.
    if (image.format != PNG_FORMAT_GRAY && image.format != PNG_FORMAT_RGB) {
        png_image_free(&image);
        error = "neither 8-bit grey nor 8-bit colour";
        return false;
    }
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    channels = image.format == PNG_FORMAT_RGB ? 3 : 1;
    // One byte per sample without row padding: 5 by 2 RGB takes 30.
    std::vector<png_byte> buffer(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, buffer.data(), 0, nullptr) == 0) {
        error = image.message;
        return false;
    }
    pixels.assign(buffer.begin(), buffer.end());
    return true;
}
