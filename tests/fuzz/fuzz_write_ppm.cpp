// Fuzz target: write_ppm_image on arguments taken from the input.
//
// The input gives the width and height (-4 to 64, now and then INT_MIN, -1
// or INT_MAX with a height of 0 or less), the two flags (0, 1, -1 or
// INT_MIN) and the pixel bytes, repeated as needed. Each row is a buffer of
// its own of exactly the bytes it holds, so that a read past a row's end is
// caught, and without pixels the row table is null. The file written must be
// exactly the header ("P5\n" or "P6\n", then "%d %d\n255\n") followed by the
// raster computed here; anything else aborts.
#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "util/util.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

int size_from(FuzzedDataProvider &input)
{
    switch (input.ConsumeIntegralInRange(0, 15)) {
    case 0:
        return INT_MIN;
    case 1:
        return -1;
    case 2:
        return INT_MAX;
    default:
        return input.ConsumeIntegralInRange(-4, 64);
    }
}

int flag_from(FuzzedDataProvider &input)
{
    static constexpr int flags[] = {0, 1, -1, INT_MIN};
    return flags[input.ConsumeIntegralInRange(0, 3)];
}

std::string read_back(const std::string &path)
{
    std::string content;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    check(file != nullptr);
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        content.append(buffer, got);
    check(std::ferror(file) == 0);
    std::fclose(file);
    return content;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    int width = size_from(input);
    int height = size_from(input);
    // A huge side is only tried without pixels.
    if (width > 64 && height > 0)
        height = -height;
    if (height > 64 && width > 0)
        width = -width;
    const int rgb_input = flag_from(input);
    const int rgb_output = flag_from(input);
    const std::vector<std::uint8_t> bytes = input.ConsumeRemainingBytes<std::uint8_t>();

    const bool has_pixels = width > 0 && height > 0;
    const int step = rgb_input != 0 ? 3 : 1;
    std::vector<std::unique_ptr<std::uint8_t[]>> buffers;
    std::vector<std::uint8_t *> rows;
    std::size_t next = 0;
    auto next_byte = [&] {
        return bytes.empty() ? std::uint8_t{0} : bytes[next++ % bytes.size()];
    };
    if (has_pixels) {
        for (int r = 0; r < height; r++) {
            buffers.emplace_back(new std::uint8_t[static_cast<std::size_t>(width) * step]);
            for (int i = 0; i < width * step; i++)
                buffers.back()[i] = next_byte();
            rows.push_back(buffers.back().get());
        }
    }

    // The file as it must come out.
    char header[64];
    const int header_length = std::snprintf(header, sizeof header, "%s%d %d\n255\n",
                                            rgb_output != 0 ? "P6\n" : "P5\n", width, height);
    std::string expected(header, static_cast<std::size_t>(header_length));
    for (int r = 0; has_pixels && r < height; r++) {
        const std::uint8_t *p = rows[r];
        for (int c = 0; c < width; c++, p += step) {
            if (rgb_output != 0 && rgb_input != 0) {
                expected.append(reinterpret_cast<const char *>(p), 3);
            } else if (rgb_output != 0) {
                expected.append(3, static_cast<char>(p[0]));
            } else if (rgb_input != 0) {
                const double y = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
                expected.push_back(static_cast<char>(static_cast<std::uint8_t>(y)));
            } else {
                expected.push_back(static_cast<char>(p[0]));
            }
        }
    }
    const std::size_t raster =
        has_pixels ? static_cast<std::size_t>(width) * height * (rgb_output != 0 ? 3 : 1) : 0;
    check(expected.size() == static_cast<std::size_t>(header_length) + raster);

    static const std::string path = fuzz::scratch_dir() + "/image.ppm";
    check(write_ppm_image(path.c_str(), has_pixels ? rows.data() : nullptr, width, height,
                          rgb_input, rgb_output));
    const std::string written = read_back(path);
    check(written.size() == static_cast<std::size_t>(header_length) + raster);
    check(written == expected);
    return 0;
}
