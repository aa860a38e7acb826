// Fuzz target: a whole run of the frame loop, start_run and run_frames with
// estimate_frame, driven by the input taken as a run-control file.
//
// The input is first read with read_videorc to see what the run would do, and
// left out when the run would be slow or huge (more than 64 x 64 pixels, more
// than five frames, more than 4096 blocks searched in all, more than 8
// threads) or would end with exit(1) by design (a stem over 79 characters, a
// negative size, a block size that is not a power of two up to 2048, more
// than 1024 threads; with "input", an unknown chroma, a
// raw stream without a frame size, from outside 0 to 4), or when a frame name
// would point outside the scratch folder, or the input is standard input.
// Then the frames the run reads are generated there, from a hash of the
// input: a textured pattern that moves by a few pixels a frame, some frames
// short, empty or too long; with "input", one YUV4MPEG2 or raw stream of them,
// now and then cut short after the run's first frame. estimate_frame runs
// with its positions kept, then the blocks (all of them, or 128 spread over
// the frame) are searched again with both kernel paths and with the plain
// reading of the search (the tests' reference), which must all agree; the match must lie in the window and,
// where the frame is small enough, cost no less than the exhaustive optimum.
// The pyramids and the frame buffer, which a run holds until exit, are freed
// after each input.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "driver/driver.h"
#include "fuzz_common.h"
#include "motion/motion.h"
#include "pyramid/pyramid.h"
#include "reference/reference.h"
#include "support.h"
#include "util/util.h"

namespace {

constexpr int max_pixels = 64 * 64;
constexpr std::int64_t max_frames_after_first = 4;
constexpr std::int64_t max_blocks_searched = 4096;
// More threads make a run slow to start; above 1024 it ends by design.
constexpr int max_threads = 8;

void check(bool ok)
{
    if (!ok)
        std::abort();
}

std::uint64_t hash_bytes(const std::uint8_t *data, std::size_t size)
{
    std::uint64_t h = 0xcbf29ce484222325u;  // FNV-1a
    for (std::size_t i = 0; i < size; i++)
        h = (h ^ data[i]) * 0x100000001b3u;
    return h;
}

std::uint64_t mix(std::uint64_t x)
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdu;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53u;
    x ^= x >> 33;
    return x;
}

// A texture over the whole plane, so that a frame can be any window of it.
std::uint8_t texture(std::uint64_t seed, std::int64_t y, std::int64_t x)
{
    // Coarse cells with fine noise on top: blocks have structure to match.
    const auto row = static_cast<std::uint64_t>(y);
    const auto col = static_cast<std::uint64_t>(x);
    const std::uint64_t cell = mix(seed ^ mix((row >> 2) * 0x9e3779b97f4a7c15u + (col >> 2)));
    const std::uint64_t fine = mix(seed + row * 31 + col);
    return static_cast<std::uint8_t>((cell & 0xf0) + (fine & 0x0f));
}

// A relative name with no ".." part stays inside the working folder.
bool stays_inside(const std::string &name)
{
    if (name.empty() || name[0] == '/')
        return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t slash = name.find('/', start);
        if (slash == std::string::npos)
            slash = name.size();
        if (name.compare(start, slash - start, "..") == 0 && slash - start == 2)
            return false;
        start = slash + 1;
    }
    return true;
}

// The pixels of the index-th frame of the run: the texture moved by a few
// pixels a frame.
std::vector<std::uint8_t> frame_pixels(int width, int height, std::int64_t index, std::uint64_t seed)
{
    const int dy = static_cast<int>((seed >> 8) % 7) - 3;
    const int dx = static_cast<int>((seed >> 16) % 7) - 3;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height);
    for (int r = 0; r < height; r++)
        for (int c = 0; c < width; c++)
            pixels[static_cast<std::size_t>(r) * width + c] =
                texture(seed, r - index * dy, c - index * dx);
    return pixels;
}

// Writes the file of frame n as the run will name it; false when the name
// leaves the folder or the file cannot be made.
bool write_frame(std::int32_t n, std::int64_t index, std::uint64_t seed)
{
    make_frame_names(n);
    const std::string name = settings.in_frame_name;
    if (!stays_inside(name))
        return false;
    const std::size_t slash = name.rfind('/');
    if (slash != std::string::npos) {
        std::error_code error;
        std::filesystem::create_directories(name.substr(0, slash + 1), error);
        if (error)
            return false;
    }

    std::vector<std::uint8_t> pixels = frame_pixels(settings.width, settings.height, index, seed);
    // Mostly whole frames; now and then a short, empty or too long file.
    switch (mix(seed ^ static_cast<std::uint64_t>(index)) % 16) {
    case 0:
        pixels.resize(pixels.size() / 2);
        break;
    case 1:
        pixels.clear();
        break;
    case 2:
        pixels.resize(pixels.size() + 5, 0x5a);
        break;
    default:
        break;
    }
    return fuzz::write_bytes(name, pixels.data(), pixels.size());
}

// A layout of the planes after the luma plane: planes of ceil(width / x) x
// ceil(height / y) samples.
struct Layout {
    const char *name;
    int planes, x, y;
};

constexpr Layout raw_layouts[] = {{"", 2, 2, 2}, {"420", 2, 2, 2}, {"gray", 0, 1, 1}, {"422", 2, 2, 1},
                                  {"444", 2, 1, 1}};
constexpr Layout y4m_layouts[] = {{"420jpeg", 2, 2, 2}, {"420mpeg2", 2, 2, 2}, {"420paldv", 2, 2, 2},
                                  {"420", 2, 2, 2},     {"411", 2, 4, 1},      {"422", 2, 2, 1},
                                  {"444", 2, 1, 1},     {"444alpha", 3, 1, 1}, {"mono", 0, 1, 1}};

// Returns the raw layout that chroma names, or null.
const Layout *raw_layout(const char *chroma)
{
    for (const Layout &layout : raw_layouts)
        if (std::strcmp(chroma, layout.name) == 0)
            return &layout;
    return nullptr;
}

// Writes the input stream of a run with "input" in place of its frame files:
// frames 0 to last, those before from included, as YUV4MPEG2 (a header with
// tags, a C tag or none, tags on some FRAME lines) or as raw planes in
// layout, and now and then cut after the first frame of the run, between
// frames or inside one. False when the name leaves the folder, is that of
// the run-control file, or the file cannot be made.
bool write_stream(const char *name, bool y4m, const Layout &layout, int width, int height,
                  std::int64_t first, std::int64_t last, std::uint64_t seed)
{
    if (!stays_inside(name) || std::filesystem::path(name).lexically_normal() == "videorc.fuzz")
        return false;
    const std::string path = name;
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos) {
        std::error_code error;
        std::filesystem::create_directories(path.substr(0, slash + 1), error);
        if (error)
            return false;
    }

    const std::uint64_t h = mix(seed ^ 0x5eed);
    std::string bytes;
    if (y4m) {
        char header[128];
        std::snprintf(header, sizeof header, "YUV4MPEG2 W%d H%d%s%s%s%s%s\n", width, height,
                      (h & 1) != 0 ? " F25:1" : "", (h & 2) != 0 ? " Ip" : "",
                      (h & 4) != 0 ? " A1:1" : "",
                      (h & 8) != 0 || std::strcmp(layout.name, "420jpeg") != 0 ? " C" : "",
                      (h & 8) != 0 || std::strcmp(layout.name, "420jpeg") != 0 ? layout.name : "");
        bytes = header;
        if ((h & 16) != 0)
            bytes.insert(bytes.size() - 1, " XYSCSS=420JPEG");
    }
    const std::size_t chroma = static_cast<std::size_t>(layout.planes) *
                               static_cast<std::size_t>((width + layout.x - 1) / layout.x) *
                               static_cast<std::size_t>((height + layout.y - 1) / layout.y);
    std::size_t first_end = 0;
    for (std::int64_t n = 0; n <= last; n++) {
        if (y4m)
            bytes += (mix(h ^ static_cast<std::uint64_t>(n)) & 1) != 0 ? "FRAME Ip XFOO=1\n" : "FRAME\n";
        const std::vector<std::uint8_t> pixels = frame_pixels(width, height, n - first, seed);
        bytes.append(pixels.begin(), pixels.end());
        bytes.append(chroma, static_cast<char>(0x80 + n));
        if (n == first)
            first_end = bytes.size();
    }
    if (h % 4 == 0 && bytes.size() > first_end)
        bytes.resize(first_end + (h >> 8) % (bytes.size() - first_end));
    return fuzz::write_bytes(path, reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
}

// Removes everything in the working folder.
void clear_folder()
{
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(".", error))
        std::filesystem::remove_all(entry.path(), error);
}

// Whether the exhaustive check of a frame stays cheap.
bool exhaustive_is_cheap()
{
    const std::int64_t b = settings.block_size;
    const std::int64_t range = settings.search_range < 0 ? 0 : settings.search_range;
    const std::int64_t span = 2 * range + 1;
    const std::int64_t rows = std::min<std::int64_t>(span, settings.height - b + 1);
    const std::int64_t cols = std::min<std::int64_t>(span, settings.width - b + 1);
    const std::int64_t blocks = (settings.height / b) * (settings.width / b);
    return blocks * rows * cols * b * b <= (1 << 18);
}

int kernels_of_run;
// At most this many blocks of a frame are checked: one in stride, in raster
// order, from the (check_phase % stride)-th on.
constexpr int max_checked_blocks = 128;
std::uint64_t check_phase;

void check_frame(void *, std::int32_t)
{
    // The plain reading, the exact search and block_sad read the levels.
    need_pyramid_levels(every_level);
    const int b = settings.block_size;
    const std::int64_t range = settings.search_range;
    const bool exhaustive = exhaustive_is_cheap();
    const int blocks = (settings.height / b) * (settings.width / b);

    // The frame pass of the run's kernels, its positions kept.
    std::vector<std::int32_t> frame_pass(2 * static_cast<std::size_t>(blocks));
    match_positions = frame_pass.data();
    estimate_frame();
    match_positions = nullptr;

    const int stride = std::max(1, (blocks + max_checked_blocks - 1) / max_checked_blocks);
    int index = 0;
    for (int row = 0; row + b <= settings.height; row += b) {
        for (int col = 0; col + b <= settings.width; col += b) {
            const int block_index = index++;
            if (block_index % stride != static_cast<int>(check_phase % static_cast<unsigned>(stride)))
                continue;
            int vector_row, vector_col, baseline_row, baseline_col, plain_row, plain_col;
            set_avx2_kernels(1);
            choose_motion_kernels();
            search_block(row, col, vector_row, vector_col);
            set_avx2_kernels(0);
            choose_motion_kernels();
            search_block(row, col, baseline_row, baseline_col);
            plain_search_block(row, col, plain_row, plain_col);
            check(vector_row == plain_row && vector_col == plain_col);
            check(baseline_row == plain_row && baseline_col == plain_col);
            check(frame_pass[2 * static_cast<std::size_t>(block_index)] == plain_row &&
                  frame_pass[2 * static_cast<std::size_t>(block_index) + 1] == plain_col);

            // Inside the frame and inside the window (a negative range
            // leaves the block where it is).
            check(plain_row >= 0 && plain_row + b <= settings.height);
            check(plain_col >= 0 && plain_col + b <= settings.width);
            const std::int64_t reach = range < 0 ? 0 : range;
            check(std::abs(std::int64_t{plain_row} - row) <= reach);
            check(std::abs(std::int64_t{plain_col} - col) <= reach);
            if (exhaustive) {
                int best_row, best_col;
                const int optimum = search_block_exhaustive(row, col, best_row, best_col);
                check(optimum == block_sad(row, col, best_row, best_col));
                check(block_sad(row, col, plain_row, plain_col) >= optimum);
                check(plain_level_cost(0, row, col, plain_row, plain_col) ==
                      block_sad(row, col, plain_row, plain_col));
            }
        }
    }
    set_avx2_kernels(kernels_of_run);
    choose_motion_kernels();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (fuzz::videorc_refused(data, size))
        return -1;
    fuzz::silence_stdout();
    static const int home = open(".", O_RDONLY | O_DIRECTORY);
    check(home >= 0);
    check(chdir(fuzz::scratch_dir().c_str()) == 0);
    check(fuzz::write_bytes("videorc.fuzz", data, size));

    // What the run would do.
    std::memset(&settings, 0, sizeof settings);
    read_videorc("videorc.fuzz");
    const RunSettings s = settings;
    const std::uint64_t seed = hash_bytes(data, size);
    // A run with "input" reads one stream, whose YUV4MPEG2 header gives the
    // frame size that the run-control file leaves at 0; a raw one needs it.
    const bool stream = s.input_given != 0;
    const bool y4m = stream && (mix(seed ^ 0x4d) & 1) != 0;
    const int width = y4m && s.width == 0 ? 1 + static_cast<int>(mix(seed ^ 0x57) % 40) : s.width;
    const int height = y4m && s.height == 0 ? 1 + static_cast<int>(mix(seed ^ 0x48) % 40) : s.height;
    const Layout *layout = stream ? raw_layout(s.chroma) : nullptr;
    if (y4m && layout != nullptr)
        layout = &y4m_layouts[mix(seed ^ 0x43) % std::size(y4m_layouts)];

    const std::int64_t block = s.block_size;
    bool runs = width >= 0 && height >= 0 && width <= max_pixels && height <= max_pixels &&
                std::int64_t{width} * height <= max_pixels && block >= 1 &&
                block <= max_block_size && (block & (block - 1)) == 0 &&
                std::int64_t{s.last_frame} - s.first_frame <= max_frames_after_first &&
                s.threads <= max_threads;
    if (runs) {
        const std::int64_t frames =
            std::max<std::int64_t>(std::int64_t{s.last_frame} - s.first_frame, 0);
        runs = (height / block) * (width / block) * frames <= max_blocks_searched;
    }
    // The runs that open_input refuses by design are left out, as are those
    // of standard input.
    if (stream)
        runs = runs && layout != nullptr && width > 0 && height > 0 && s.first_frame >= 0 &&
               s.first_frame <= 4 && std::strcmp(s.input_name, "-") != 0;

    // The first frame is read even when the last lies before it.
    const std::int64_t last = std::max(s.last_frame, s.first_frame);
    if (stream && runs)
        runs = write_stream(s.input_name, y4m, *layout, width, height, s.first_frame, last, seed);
    for (std::int64_t n = s.first_frame; !stream && runs && n <= last; n++)
        runs = write_frame(static_cast<std::int32_t>(n), n - s.first_frame, seed);

    if (runs) {
        kernels_of_run = set_avx2_kernels(static_cast<int>((seed >> 40) & 1));
        check_phase = seed >> 41;
        std::memset(&settings, 0, sizeof settings);
        start_run("fuzz_frame_loop", "fuzz");
        run_frames(check_frame, nullptr);

        release_pyramids();
        release_image(frame_buffer());
        set_avx2_kernels(1);
    }
    clear_folder();
    check(fchdir(home) == 0);
    return runs ? 0 : -1;
}
