/*
 * Sets up and tears down the process-wide state that the motion search reads, and supplies frames,
 * files and shell words to the tests. load_pyramids ties the set-up together: it frees the earlier
 * run, stores the new settings, allocates, then builds both pyramids from temporary frames.
 * Settings must come first, because frames take their size from them.
 */
#include "support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "driver/driver.h"
#include "motion/motion.h"
#include "pyramid/pyramid.h"

void set_run(int width, int height, int block_size, int search_range)
{
    // Zeroing first keeps fields of an earlier run from carrying over into this one.
    std::memset(&settings, 0, sizeof settings);
    settings.width = width;
    settings.height = height;
    settings.block_size = block_size;
    settings.search_range = search_range;
    choose_motion_kernels();
}

void release_image(Image image)
{
    // The pixels hang off image[0], so they go before the row table that holds that pointer.
    if (image != nullptr) {
        std::free(image[0]);
        std::free(image);
    }
}

void release_image(IntImage image)
{
    if (image != nullptr) {
        std::free(image[0]);
        std::free(image);
    }
}

void release_pyramids()
{
    for (Pyramid *pyramid : {&cur_pyramid, &prev_pyramid}) {
        if (*pyramid == nullptr)
            continue;
        // Relies on levels still describing these pyramids, so the release must precede the set-up
        // of another run.
        for (int k = 0; k <= levels; k++)
            release_image((*pyramid)[k]);
        std::free(*pyramid);
        *pyramid = nullptr;
    }
    std::free(level_step);
    level_step = nullptr;
    for (Image *bytes : {&cur_bytes, &prev_bytes}) {
        release_image(*bytes);
        *bytes = nullptr;
    }
}

Image make_frame(const std::vector<std::uint8_t> &pixels)
{
    Image frame = create_image(settings.width, settings.height);
    if (frame == nullptr)
        throw std::runtime_error("make_frame: create_image failed");
    // Empty pixels leave the frame as create_image made it; otherwise they must not exceed the
    // frame's size.
    if (!pixels.empty())
        std::memcpy(frame[0], pixels.data(), pixels.size());
    return frame;
}

void load_pyramids(int width, int height, int block_size, int search_range,
                   const std::vector<std::uint8_t> &prev, const std::vector<std::uint8_t> &cur)
{
    release_pyramids();
    set_run(width, height, block_size, search_range);
    initialize();
    prepare_search();
    Image frame = make_frame(prev);
    build_pyramid(frame);
    release_image(frame);
    // Moves the first pyramid to the previous side, so that the second build fills the current
    // one.
    swap_pyramids();
    frame = make_frame(cur);
    build_pyramid(frame);
    release_image(frame);
}

std::vector<std::uint8_t> random_pixels(int width, int height, std::uint32_t seed)
{
    // xorshift32: the same bytes on every platform and library.
    std::uint32_t state = seed != 0 ? seed : 0x9e3779b9u;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    // Xorshift never leaves zero, hence the replacement for seed 0 above.
    for (auto &pixel : pixels) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        pixel = static_cast<std::uint8_t>(state >> 24);
    }
    return pixels;
}

std::vector<std::uint8_t> shifted(const std::vector<std::uint8_t> &prev, int width, int height, int dy,
                                  int dx)
{
    std::vector<std::uint8_t> cur(prev.size());
    // Reads backwards from target to source: with dy = 3, row 5 comes from row 2, and rows 0 to 2
    // clamp to row 0.
    for (int r = 0; r < height; r++)
        for (int c = 0; c < width; c++)
            cur[static_cast<std::size_t>(r) * static_cast<std::size_t>(width) + static_cast<std::size_t>(c)] =
                prev[static_cast<std::size_t>(std::clamp(r - dy, 0, height - 1)) * static_cast<std::size_t>(width) +
                     static_cast<std::size_t>(std::clamp(c - dx, 0, width - 1))];
    return cur;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("write_file: cannot write " + path);
}

std::string make_temp_dir()
{
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/blockmotion-test-XXXXXX";
    // mkdtemp replaces the Xs in place, so pattern then names the new folder.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("make_temp_dir: mkdtemp failed for " + pattern);
    return pattern;
}

std::string shell_quoted(const std::string &text)
{
    std::string out = "'";
    // A quote closes the word, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    for (char ch : text)
        out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return out + "'";
}
