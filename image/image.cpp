#include "image/image.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

// Makes the row table and the one sample buffer of an image of the given
// sample type; reports failures under the caller's name.
template <typename Sample>
static Sample **create_rows(int width, int height, const char *name)
{
    constexpr long long max_count = std::numeric_limits<std::int32_t>::max();
    const long long count = static_cast<long long>(width) * height;
    if (width < 0 || height < 0 || count > max_count ||
        count * static_cast<long long>(sizeof(Sample)) > max_count) {
        std::fprintf(stderr, "%s(): invalid image size: %d x %d\n", name, width, height);
        return nullptr;
    }

    // An empty image still gets one table entry and a buffer, so that row 0
    // is always the start of the (empty) pixel block.
    const std::size_t entries = height > 0 ? static_cast<std::size_t>(height) : 1;
    const std::size_t samples = count > 0 ? static_cast<std::size_t>(count) : 1;

    auto **rows = static_cast<Sample **>(std::malloc(entries * sizeof(Sample *)));
    if (rows == nullptr) {
        std::fprintf(stderr, "%s(): memory allocation error!\n", name);
        return nullptr;
    }
    rows[0] = static_cast<Sample *>(std::malloc(samples * sizeof(Sample)));
    if (rows[0] == nullptr) {
        std::fprintf(stderr, "%s(): memory allocation error!\n", name);
        std::free(rows);
        return nullptr;
    }
    for (int r = 1; r < height; r++)
        rows[r] = rows[0] + static_cast<std::ptrdiff_t>(r) * width;
    return rows;
}

Image create_image(int width, int height)
{
    return create_rows<std::uint8_t>(width, height, "create_image");
}

IntImage create_int_image(int width, int height)
{
    return create_rows<std::int32_t>(width, height, "create_int_image");
}
