#include "util/util.h"

#include <cstdint>
#include <cstdio>

// The BT.601 luma of a red, green, blue pixel, truncated toward zero.
static std::uint8_t grey_value(const std::uint8_t *p)
{
    const double y = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
    return static_cast<std::uint8_t>(y);
}

// Writes the pixels byte by byte; returns false at the first byte the stream
// refuses, leaving the rest unwritten.
static bool write_raster(std::FILE *file, std::uint8_t *const *rows, int width, int height,
                         int rgb_input, int rgb_output)
{
    const int step = rgb_input != 0 ? 3 : 1;
    for (int r = 0; r < height; r++) {
        const std::uint8_t *p = rows[r];
        for (int c = 0; c < width; c++, p += step) {
            bool ok;
            if (rgb_output == 0 && rgb_input == 0)
                ok = std::putc(p[0], file) != EOF;
            else if (rgb_output == 0)
                ok = std::putc(grey_value(p), file) != EOF;
            else if (rgb_input == 0)
                ok = std::putc(p[0], file) != EOF && std::putc(p[0], file) != EOF &&
                     std::putc(p[0], file) != EOF;
            else
                ok = std::putc(p[0], file) != EOF && std::putc(p[1], file) != EOF &&
                     std::putc(p[2], file) != EOF;
            if (!ok)
                return false;
        }
    }
    return true;
}

bool write_ppm_image(const char *path, std::uint8_t *const *rows, int width, int height,
                     int rgb_input, int rgb_output, ReplacementGroup *group)
{
    char temp_path[replacement_name_size];
    std::FILE *file = open_replacement("write_ppm_image", path, temp_path, sizeof temp_path);
    if (file == nullptr)
        return false;

    bool written = std::fputs(rgb_output != 0 ? "P6\n" : "P5\n", file) != EOF &&
                   std::fprintf(file, "%d %d\n255\n", width, height) >= 0;
    // With no pixels the row table may be empty or null, so it is not touched.
    if (written && width > 0 && height > 0)
        written = write_raster(file, rows, width, height, rgb_input, rgb_output);
    return finish_replacement("write_ppm_image", file, written, temp_path, path, group);
}
