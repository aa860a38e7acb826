// make_sample: writes a small synthetic sequence for blockmotion, with the
// run-control file that reads it and, on request, the true motion of every
// block.
//
//   make_sample OUTDIR [--truth FILE] [--block N]
//
// OUTDIR/frames/sample.000 ... sample.009 are 352 x 288 raw 8-bit grey frames
// without header. Their content is a textured background that pans by a fixed
// whole-pixel vector per frame, a textured disc and a textured rectangle that
// each move by a vector of their own, and a little noise. OUTDIR/videorc.sample
// names them, so that `blockmotion sample` run inside OUTDIR searches them.
//
// With --truth, FILE gets one line per block of every frame after the first,
// in the raster order of the frame pass:
//
//   frame row col dy dx kind
//
// (dy, dx) is the displacement from the block to its true match in the
// previous frame, ref_row - row and ref_col - col, as the block search
// delivers it: content that moves by v per frame has the vector -v. kind is
// background, object1 (the disc) or object2 (the rectangle) when the block and
// its match lie wholly inside that one region and the match lies inside the
// frame; otherwise it is mixed and (dy, dx) is the vector of the region that
// covers most of the block. --block N sets the block size of the truth and of
// the run-control file (16 by default).
//
// Everything is computed in integers from a seeded hash, so the bytes are the
// same on every platform and with every library.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace {

constexpr int frame_width = 352;
constexpr int frame_height = 288;
constexpr int frame_count = 10;
constexpr int default_block = 16;
constexpr int search_range = 7;

// Motion per frame, rows then columns (row +1 is one row down).
struct Motion {
    int dy, dx;
};
constexpr Motion background_motion = {+1, +2};
constexpr Motion disc_motion = {-4, +3};
constexpr Motion rect_motion = {+3, -5};

// The disc: centre in frame 0 and radius.
constexpr int disc_row0 = 150, disc_col0 = 80, disc_radius = 44;
// The rectangle: top-left corner in frame 0 and size.
constexpr int rect_row0 = 40, rect_col0 = 230, rect_rows = 72, rect_cols = 96;

// Both objects stay wholly inside the frame, and apart, in every frame.
constexpr int last = frame_count - 1;
constexpr int lowest(int start, int step) { return step < 0 ? start + last * step : start; }
constexpr int highest(int start, int step) { return step > 0 ? start + last * step : start; }
static_assert(lowest(disc_row0, disc_motion.dy) - disc_radius >= 0 &&
              highest(disc_row0, disc_motion.dy) + disc_radius < frame_height &&
              lowest(disc_col0, disc_motion.dx) - disc_radius >= 0 &&
              highest(disc_col0, disc_motion.dx) + disc_radius < frame_width);
static_assert(lowest(rect_row0, rect_motion.dy) >= 0 &&
              highest(rect_row0, rect_motion.dy) + rect_rows <= frame_height &&
              lowest(rect_col0, rect_motion.dx) >= 0 &&
              highest(rect_col0, rect_motion.dx) + rect_cols <= frame_width);
static_assert(highest(disc_col0, disc_motion.dx) + disc_radius < lowest(rect_col0, rect_motion.dx));
static_assert(std::max({background_motion.dy, background_motion.dx, disc_motion.dy, disc_motion.dx,
                        rect_motion.dy, rect_motion.dx}) <= search_range &&
              std::min({background_motion.dy, background_motion.dx, disc_motion.dy, disc_motion.dx,
                        rect_motion.dy, rect_motion.dx}) >= -search_range);

// Seeds of the separate textures and of the noise.
constexpr std::uint64_t background_seed = 0x6261636bULL;
constexpr std::uint64_t shape_seed = 0x73686170ULL;
constexpr std::uint64_t disc_seed = 0x64697363ULL;
constexpr std::uint64_t rect_seed = 0x72656374ULL;
constexpr std::uint64_t noise_seed = 0x6e6f6973ULL;

enum Region { background = 0, object1 = 1, object2 = 2 };
const char *const region_names[] = {"background", "object1", "object2"};

// splitmix64's finaliser: a well-mixed 64-bit hash of a 64-bit value.
std::uint64_t mix(std::uint64_t z)
{
    z += 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// A 32-bit hash of a seed and two signed coordinates.
std::uint32_t hash(std::uint64_t seed, std::int64_t a, std::int64_t b)
{
    std::uint64_t h = mix(seed);
    h = mix(h ^ static_cast<std::uint64_t>(a));
    h = mix(h ^ static_cast<std::uint64_t>(b));
    return static_cast<std::uint32_t>(h >> 32);
}

// Division rounded toward minus infinity, for world coordinates below 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        q--;
    return q;
}

// Smooth value noise: hashed grey levels on a lattice of the given cell size,
// blended with a smoothstep. Result in 1/256 grey levels, 0 to 255 * 256.
std::int64_t value_noise(std::uint64_t seed, std::int64_t y, std::int64_t x, int cell)
{
    const std::int64_t iy = floor_div(y, cell), ix = floor_div(x, cell);
    const std::int64_t ty = (y - iy * cell) * 256 / cell, tx = (x - ix * cell) * 256 / cell;
    const std::int64_t sy = ty * ty * (3 * 256 - 2 * ty) / (256 * 256);
    const std::int64_t sx = tx * tx * (3 * 256 - 2 * tx) / (256 * 256);
    const std::int64_t a = hash(seed, iy, ix) & 255, b = hash(seed, iy, ix + 1) & 255;
    const std::int64_t c = hash(seed, iy + 1, ix) & 255, d = hash(seed, iy + 1, ix + 1) & 255;
    const std::int64_t top = a * 256 + (b - a) * sx;
    const std::int64_t bottom = c * 256 + (d - c) * sx;
    return (top * 256 + (bottom - top) * sy) / 256;
}

struct Octave {
    int cell, weight;
};

// Several octaves of value noise, mapped to grey levels around mean with the
// contrast gain (in 1/16) and clamped to 0..255.
int fractal_noise(std::uint64_t seed, std::int64_t y, std::int64_t x,
                  const std::vector<Octave> &octaves, int mean, int gain16)
{
    std::int64_t sum = 0, weights = 0;
    for (std::size_t i = 0; i < octaves.size(); i++) {
        sum += octaves[i].weight * value_noise(seed + i, y, x, octaves[i].cell);
        weights += octaves[i].weight;
    }
    const std::int64_t centred = sum / weights - 128 * 256;
    const std::int64_t grey = mean + centred * gain16 / (16 * 256);
    return static_cast<int>(grey < 0 ? 0 : grey > 255 ? 255 : grey);
}

int clamp_grey(int v)
{
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

// The background at world position (y, x): smooth noise with hard-edged
// shapes, one per 48 x 48 cell of the world, some cells left without.
int background_at(std::int64_t y, std::int64_t x)
{
    static const std::vector<Octave> octaves = {{64, 16}, {32, 10}, {16, 6}, {8, 4}, {4, 2}};
    int grey = fractal_noise(background_seed, y, x, octaves, 128, 24);

    constexpr int cell = 48;
    const std::int64_t cy = floor_div(y, cell), cx = floor_div(x, cell);
    const std::uint32_t h = hash(shape_seed, cy, cx);
    const int kind = static_cast<int>(h % 4);
    if (kind != 0) {
        const std::int64_t centre_y = cy * cell + 16 + (h >> 4) % 16;
        const std::int64_t centre_x = cx * cell + 16 + (h >> 8) % 16;
        const std::int64_t size = 6 + (h >> 12) % 10;
        const int delta = static_cast<int>(30 + (h >> 16) % 40) * ((h >> 24) & 1 ? 1 : -1);
        const std::int64_t dy = y - centre_y, dx = x - centre_x;
        const bool inside = kind == 1 ? dy * dy + dx * dx <= size * size
                                      : dy >= -size && dy <= size && dx >= -size / 2 && dx <= size / 2 + 4;
        if (inside)
            grey = clamp_grey(grey + delta);
    }
    return grey;
}

// The disc's own texture at (dy, dx) from its centre; brighter than the
// background on average, with a dark rim.
int disc_at(int dy, int dx)
{
    static const std::vector<Octave> octaves = {{32, 8}, {16, 6}, {8, 4}, {4, 2}};
    int grey = fractal_noise(disc_seed, dy, dx, octaves, 170, 36);
    const int r2 = dy * dy + dx * dx;
    if (r2 > (disc_radius - 4) * (disc_radius - 4))
        grey = clamp_grey(grey - 90);
    return grey;
}

// The rectangle's own texture at (dy, dx) from its top-left corner; darker
// on average, with a dark band across and a bright band down.
int rect_at(int dy, int dx)
{
    static const std::vector<Octave> octaves = {{32, 8}, {8, 6}, {4, 3}};
    int grey = fractal_noise(rect_seed, dy, dx, octaves, 90, 40);
    if (dy >= 22 && dy < 28)
        grey = clamp_grey(grey - 60);
    if (dx >= 58 && dx < 64)
        grey = clamp_grey(grey + 80);
    return grey;
}

// Region of pixel (r, c) in frame t; the rectangle lies over the disc.
Region region_at(int t, int r, int c)
{
    const int ry = rect_row0 + t * rect_motion.dy, rx = rect_col0 + t * rect_motion.dx;
    if (r >= ry && r < ry + rect_rows && c >= rx && c < rx + rect_cols)
        return object2;
    const int dy = r - (disc_row0 + t * disc_motion.dy), dx = c - (disc_col0 + t * disc_motion.dx);
    if (dy * dy + dx * dx <= disc_radius * disc_radius)
        return object1;
    return background;
}

// Frame t, row-major, and the region of every pixel.
void render_frame(int t, std::vector<std::uint8_t> &pixels, std::vector<std::uint8_t> &regions)
{
    pixels.assign(static_cast<std::size_t>(frame_width) * frame_height, 0);
    regions.assign(pixels.size(), 0);
    for (int r = 0; r < frame_height; r++) {
        for (int c = 0; c < frame_width; c++) {
            const Region region = region_at(t, r, c);
            int grey = 0;
            switch (region) {
            case background:
                grey = background_at(r - t * background_motion.dy, c - t * background_motion.dx);
                break;
            case object1:
                grey = disc_at(r - (disc_row0 + t * disc_motion.dy), c - (disc_col0 + t * disc_motion.dx));
                break;
            case object2:
                grey = rect_at(r - (rect_row0 + t * rect_motion.dy), c - (rect_col0 + t * rect_motion.dx));
                break;
            }
            // A few grey levels of noise, different in every frame.
            grey += static_cast<int>(hash(noise_seed + static_cast<std::uint64_t>(t), r, c) % 5) - 2;
            const std::size_t i = static_cast<std::size_t>(r) * frame_width + c;
            pixels[i] = static_cast<std::uint8_t>(clamp_grey(grey));
            regions[i] = static_cast<std::uint8_t>(region);
        }
    }
}

Motion motion_of(int region)
{
    return region == object1 ? disc_motion : region == object2 ? rect_motion : background_motion;
}

// Appends the truth lines of frame t to out: one per block of side block
// lying wholly inside the frame, in raster order.
void append_truth(int t, int block, const std::vector<std::uint8_t> &regions,
                  const std::vector<std::uint8_t> &prev_regions, std::string &out)
{
    for (int row = 0; row + block <= frame_height; row += block) {
        for (int col = 0; col + block <= frame_width; col += block) {
            int count[3] = {0, 0, 0};
            for (int i = 0; i < block; i++)
                for (int j = 0; j < block; j++)
                    count[regions[static_cast<std::size_t>(row + i) * frame_width + col + j]]++;
            int major = background;
            for (int k = 1; k < 3; k++)
                if (count[k] > count[major])
                    major = k;
            const Motion m = motion_of(major);
            const int dy = -m.dy, dx = -m.dx;
            bool pure = count[major] == block * block;
            const int ref_row = row + dy, ref_col = col + dx;
            if (ref_row < 0 || ref_col < 0 || ref_row + block > frame_height || ref_col + block > frame_width)
                pure = false;
            // The match must show the same region: nothing in front of it or
            // uncovered in the previous frame.
            for (int i = 0; pure && i < block; i++)
                for (int j = 0; pure && j < block; j++)
                    if (prev_regions[static_cast<std::size_t>(ref_row + i) * frame_width + ref_col + j] != major)
                        pure = false;
            char line[96];
            std::snprintf(line, sizeof line, "%d %d %d %d %d %s\n", t, row, col, dy, dx,
                          pure ? region_names[major] : "mixed");
            out += line;
        }
    }
}

bool write_bytes(const std::filesystem::path &path, const char *data, std::size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    out.write(data, static_cast<std::streamsize>(size));
    out.close();
    return !out.fail();
}

[[noreturn]] void cannot_write(const std::filesystem::path &path)
{
    std::fprintf(stderr, "make_sample(): cannot write %s\n", path.string().c_str());
    std::exit(1);
}

[[noreturn]] void usage(const char *program)
{
    std::fprintf(stderr,
                 "Usage: %s OUTDIR [--truth FILE] [--block N]\n"
                 "  writes OUTDIR/frames/sample.000 to sample.%03d and OUTDIR/videorc.sample;\n"
                 "  --truth FILE  also writes the true vector of every block (frame row col dy dx kind)\n"
                 "  --block N     block size of the truth and of the run-control file, 1 to %d (default %d)\n",
                 program, frame_count - 1, frame_height, default_block);
    std::exit(1);
}

} // namespace

int main(int argc, char **argv)
{
    const char *program = argc > 0 ? argv[0] : "make_sample";
    std::string outdir, truth_path;
    int block = default_block;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "--truth" && i + 1 < argc) {
            truth_path = argv[++i];
        } else if (arg == "--block" && i + 1 < argc) {
            char *end = nullptr;
            const long n = std::strtol(argv[++i], &end, 10);
            if (*argv[i] == '\0' || *end != '\0' || n < 1 || n > frame_height)
                usage(program);
            block = static_cast<int>(n);
        } else if (!arg.empty() && arg[0] != '-' && outdir.empty()) {
            outdir = arg;
        } else {
            usage(program);
        }
    }
    if (outdir.empty())
        usage(program);

    const std::filesystem::path root(outdir);
    const std::filesystem::path frames = root / "frames";
    std::error_code error;
    std::filesystem::create_directories(frames, error);
    if (error || !std::filesystem::is_directory(frames, error))
        cannot_write(frames);

    const std::string videorc = "source frames/\n"
                                "destination out/\n"
                                "sequence sample\n"
                                "output sample\n"
                                "from 0\n"
                                "to " + std::to_string(frame_count - 1) + "\n"
                                "type 1\n"
                                "width " + std::to_string(frame_width) + "\n"
                                "height " + std::to_string(frame_height) + "\n"
                                "block " + std::to_string(block) + "\n"
                                "range " + std::to_string(search_range) + "\n";
    const std::filesystem::path videorc_path = root / "videorc.sample";
    if (!write_bytes(videorc_path, videorc.data(), videorc.size()))
        cannot_write(videorc_path);

    std::vector<std::uint8_t> pixels, regions, prev_regions;
    std::string truth;
    for (int t = 0; t < frame_count; t++) {
        render_frame(t, pixels, regions);
        char name[32];
        std::snprintf(name, sizeof name, "sample.%03d", t);
        const std::filesystem::path frame_path = frames / name;
        if (!write_bytes(frame_path, reinterpret_cast<const char *>(pixels.data()), pixels.size()))
            cannot_write(frame_path);
        if (t > 0 && !truth_path.empty())
            append_truth(t, block, regions, prev_regions, truth);
        prev_regions.swap(regions);
    }
    if (!truth_path.empty() && !write_bytes(truth_path, truth.data(), truth.size()))
        cannot_write(truth_path);
    return 0;
}
