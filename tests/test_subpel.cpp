// Sub-pixel refinement against plain readings written here: the samples at
// every quarter position by the letters H.264 names them with (G, b, h, j, a
// to s), the centre half sample filtered the other way round from the
// program's; the refinement as a list of candidates with costs summed pixel
// by pixel and the SATD as a matrix product; on both kernel paths. Textures
// moved by known fractions with the same filter give back the move at every
// block, and small SATDs are worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "motion/motion.h"
#include "pyramid/pyramid.h"
#include "settings/settings.h"
#include "tests/reference/reference.h"
#include "tests/support.h"
#include "util/util.h"

namespace {

// A frame as the plain readings see it: samples beyond the edge repeat it.
struct PlainFrame {
    const std::vector<std::uint8_t> &pixels;
    int width, height;

    int at(int y, int x) const
    {
        y = std::clamp(y, 0, height - 1);
        x = std::clamp(x, 0, width - 1);
        return pixels[static_cast<std::size_t>(y) * width + x];
    }
};

int clip255(int v)
{
    return std::clamp(v, 0, 255);
}

int tap6(int e, int f, int g, int h, int i, int j)
{
    return e - 5 * f + 20 * g + 20 * h - 5 * i + j;
}

// b1 and h1: the unrounded horizontal and vertical sums at (y, x + 1/2) and
// (y + 1/2, x).
int b1(const PlainFrame &f, int y, int x)
{
    return tap6(f.at(y, x - 2), f.at(y, x - 1), f.at(y, x), f.at(y, x + 1), f.at(y, x + 2), f.at(y, x + 3));
}

int h1(const PlainFrame &f, int y, int x)
{
    return tap6(f.at(y - 2, x), f.at(y - 1, x), f.at(y, x), f.at(y + 1, x), f.at(y + 2, x), f.at(y + 3, x));
}

// The sample at (qy, qx) in quarter pixels, any position: G the whole sample
// at the top left, b, h and j its half samples right, below and diagonal, m
// and s those below H and right of M; j from the horizontal sums b1 of six
// rows, filtered vertically.
int plain_sample(const PlainFrame &f, int qy, int qx)
{
    const int y = qy >> 2, x = qx >> 2, y_frac = qy & 3, x_frac = qx & 3;
    const int G = f.at(y, x), H = f.at(y, x + 1), M = f.at(y + 1, x);
    const int b = clip255((b1(f, y, x) + 16) >> 5);
    const int h = clip255((h1(f, y, x) + 16) >> 5);
    const int m = clip255((h1(f, y, x + 1) + 16) >> 5);
    const int s = clip255((b1(f, y + 1, x) + 16) >> 5);
    const int j1 = tap6(b1(f, y - 2, x), b1(f, y - 1, x), b1(f, y, x), b1(f, y + 1, x), b1(f, y + 2, x),
                        b1(f, y + 3, x));
    const int j = clip255((j1 + 512) >> 10);
    const auto avg = [](int p, int q) { return (p + q + 1) >> 1; };
    const int table[4][4] = {
        // x_frac 0: G, d, h, n
        {G, avg(G, h), h, avg(M, h)},
        // x_frac 1: a, e, i, p
        {avg(G, b), avg(b, h), avg(h, j), avg(h, s)},
        // x_frac 2: b, f, j, q
        {b, avg(b, j), j, avg(j, s)},
        // x_frac 3: c, g, k, r
        {avg(H, b), avg(b, m), avg(j, m), avg(m, s)},
    };
    return table[x_frac][y_frac];
}

// The SATD of a block of differences by its definition: H D H for every 4 x 4
// sub-block D, H the 4 x 4 Hadamard matrix, the absolute values summed and
// halved; the SAD for blocks of 1 and 2.
long plain_satd(const std::vector<int> &d, int block)
{
    long total = 0;
    if (block < 4) {
        for (int v : d)
            total += std::abs(v);
        return total;
    }
    static const int hadamard[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
    for (int i0 = 0; i0 < block; i0 += 4) {
        for (int j0 = 0; j0 < block; j0 += 4) {
            long sum = 0;
            for (int u = 0; u < 4; u++) {
                for (int v = 0; v < 4; v++) {
                    long c = 0;
                    for (int a = 0; a < 4; a++)
                        for (int b = 0; b < 4; b++)
                            c += hadamard[u][a] * d[static_cast<std::size_t>(i0 + a) * block + j0 + b] *
                                 hadamard[b][v];
                    sum += std::labs(c);
                }
            }
            total += sum / 2;
        }
    }
    return total;
}

// The plain samples of every quarter position of a frame whose blocks
// lie in it lie in it: rows 0 to 4 (height - 1), columns 0 to 4 (width - 1).
struct PlainQuarters {
    int width, height;
    std::vector<std::uint8_t> samples;

    explicit PlainQuarters(const PlainFrame &f) : width(4 * f.width - 3), height(4 * f.height - 3)
    {
        samples.resize(static_cast<std::size_t>(width) * height);
        for (int qy = 0; qy < height; qy++)
            for (int qx = 0; qx < width; qx++)
                samples[static_cast<std::size_t>(qy) * width + qx] =
                    static_cast<std::uint8_t>(plain_sample(f, qy, qx));
    }
    int at(int qy, int qx) const { return samples.at(static_cast<std::size_t>(qy) * width + qx); }
};

// The cost of the block of cur at (row, col) against prev at (qy, qx).
long plain_cost(const PlainQuarters &prev, const PlainFrame &cur, int block, int row, int col, int qy, int qx,
                SubpelCost cost)
{
    std::vector<int> d;
    for (int i = 0; i < block; i++)
        for (int j = 0; j < block; j++)
            d.push_back(cur.at(row + i, col + j) - prev.at(qy + 4 * i, qx + 4 * j));
    if (cost == SubpelCost::satd)
        return plain_satd(d, block);
    long sum = 0;
    for (int v : d)
        sum += std::abs(v);
    return sum;
}

struct PlainResult {
    int vector_row, vector_col;
    long cost;
};

// The refinement as a list of candidates: the whole-pixel match, its eight
// half-pixel neighbours in raster order, then the eight quarter-pixel
// neighbours of the best of those; a candidate counts when its position lies
// in the frame and its vector within the range along each axis; the least
// cost wins, the first examined among equals. With a rate, candidates compare
// by 1000 x the cost + the weight x the bits of their vector.
PlainResult plain_refine(const PlainQuarters &prev, const PlainFrame &cur, int block, int range, int row, int col,
                         int ref_row, int ref_col, int subpel, SubpelCost cost, const ReferenceRate *rate = nullptr)
{
    const auto key = [&](long c, int qy, int qx) -> std::int64_t {
        if (rate == nullptr)
            return c;
        return 1000 * std::int64_t{c} + rate->lambda_milli * reference_vector_bits(*rate, qy - 4 * row, qx - 4 * col);
    };
    const auto allowed = [&](int qy, int qx) {
        const int reach = 4 * std::max(range, 0);
        return qy >= 0 && qx >= 0 && qy + 4 * (block - 1) < prev.height && qx + 4 * (block - 1) < prev.width &&
               std::abs(qy - 4 * row) <= reach && std::abs(qx - 4 * col) <= reach;
    };
    int best_y = 4 * ref_row, best_x = 4 * ref_col;
    long best = plain_cost(prev, cur, block, row, col, best_y, best_x, cost);
    std::int64_t best_key = key(best, best_y, best_x);
    std::vector<int> steps;
    if (subpel == 2 || subpel == 4)
        steps.push_back(2);
    if (subpel == 4)
        steps.push_back(1);
    for (int step : steps) {
        const int centre_y = best_y, centre_x = best_x;
        for (int dy = -1; dy <= 1; dy++) {
            for (int dx = -1; dx <= 1; dx++) {
                const int qy = centre_y + step * dy, qx = centre_x + step * dx;
                if ((dy == 0 && dx == 0) || !allowed(qy, qx))
                    continue;
                const long c = plain_cost(prev, cur, block, row, col, qy, qx, cost);
                if (key(c, qy, qx) < best_key) {
                    best = c;
                    best_key = key(c, qy, qx);
                    best_y = qy;
                    best_x = qx;
                }
            }
        }
    }
    return {best_y - 4 * row, best_x - 4 * col, best};
}

std::vector<std::uint8_t> filled(int width, int height, std::uint8_t value)
{
    return std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height, value);
}

// Alternate 0 and 255 samples: the filter's overshoot clips on every sample.
std::vector<std::uint8_t> checkerboard(int width, int height)
{
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            pixels[static_cast<std::size_t>(y) * width + x] = ((x + y) & 1) != 0 ? 255 : 0;
    return pixels;
}

// Seeded noise smoothed by a 5 x 5 box (edges repeated): a texture whose
// block costs grow steadily with the distance from a true match.
std::vector<std::uint8_t> smooth_texture(int width, int height, std::uint32_t seed)
{
    const auto noise = random_pixels(width, height, seed);
    const PlainFrame f{noise, width, height};
    std::vector<std::uint8_t> pixels(noise.size());
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            int sum = 0;
            for (int i = -2; i <= 2; i++)
                for (int j = -2; j <= 2; j++)
                    sum += f.at(y + i, x + j);
            pixels[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(sum / 25);
        }
    }
    return pixels;
}

// The frame whose sample at (y, x) is prev's interpolated sample at
// (4 y + qy, 4 x + qx): prev moved by (-qy, -qx) quarter pixels, so that each
// block's match lies at the vector (qy, qx).
std::vector<std::uint8_t> moved_by_quarters(const std::vector<std::uint8_t> &prev, int width, int height, int qy,
                                            int qx)
{
    const PlainFrame f{prev, width, height};
    std::vector<std::uint8_t> pixels(prev.size());
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            pixels[static_cast<std::size_t>(y) * width + x] =
                static_cast<std::uint8_t>(plain_sample(f, 4 * y + qy, 4 * x + qx));
    return pixels;
}

// The module's reference for the previous frame: its bytes and its planes.
struct Planes {
    SubpelReference reference{};

    explicit Planes(Image whole)
    {
        reference.whole = whole;
        if (!create_half_planes(reference))
            throw std::runtime_error("create_half_planes failed");
        fill_half_planes(reference, 0, settings.height);
    }
    ~Planes()
    {
        release_image(reference.horizontal);
        release_image(reference.vertical);
        release_image(reference.centre);
    }
    Planes(const Planes &) = delete;
    Planes &operator=(const Planes &) = delete;
};

class SubpelTest : public testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (set_avx2_kernels(GetParam() ? 1 : 0) != (GetParam() ? 1 : 0))
            GTEST_SKIP() << "this processor has no AVX2";
    }
    void TearDown() override
    {
        set_avx2_kernels(1);
        release_pyramids();
    }
};

struct NamedFrame {
    std::string name;
    std::vector<std::uint8_t> pixels;
};

std::vector<NamedFrame> interpolation_frames(int width, int height)
{
    return {{"random", random_pixels(width, height, 7)},
            {"all 0", filled(width, height, 0)},
            {"all 255", filled(width, height, 255)},
            {"checkerboard", checkerboard(width, height)},
            {"smooth", smooth_texture(width, height, 3)}};
}

} // namespace

// Every quarter position of every frame, through blocks of 1 whose window is
// the whole frame; the widest frame crosses the program's pieces of columns,
// the smallest leave no room for any inner sample.
TEST_P(SubpelTest, SamplesFollowTheStandardsFormulas)
{
    const int sizes[][2] = {{1, 1}, {2, 3}, {3, 2}, {5, 4}, {37, 23}, {300, 7}, {7, 300}, {600, 3}};
    for (const auto &size : sizes) {
        const int width = size[0], height = size[1];
        for (const NamedFrame &frame : interpolation_frames(width, height)) {
            set_run(width, height, 1, width + height);
            Image whole = make_frame(frame.pixels);
            const Planes planes(whole);
            const PlainFrame plain{frame.pixels, width, height};
            for (int qy = 0; qy <= 4 * (height - 1); qy++) {
                for (int qx = 0; qx <= 4 * (width - 1); qx++) {
                    std::uint8_t sample = 0;
                    interpolate_block(planes.reference, 0, 0, qy, qx, &sample, 1);
                    ASSERT_EQ(int{sample}, plain_sample(plain, qy, qx))
                        << frame.name << " " << width << "x" << height << " at " << qy << "," << qx << " quarters";
                }
            }
            release_image(whole);
        }
    }
}

// The planes filled rectangle by rectangle, the cuts at the frame's edges,
// at the filter's reach from them and across the pieces of columns, hold
// what one fill of the whole frame holds.
TEST_P(SubpelTest, PlanesFilledByRectanglesEqualOneFill)
{
    const int width = 1100, height = 9;
    const auto pixels = random_pixels(width, height, 13);
    set_run(width, height, 1, 0);
    Image whole = make_frame(pixels);
    const Planes planes(whole);
    Planes pieces(whole);
    for (Image plane : {pieces.reference.horizontal, pieces.reference.vertical, pieces.reference.centre})
        std::fill(plane[0], plane[0] + width * height, std::uint8_t{0});
    const int row_cuts[] = {0, 1, 3, 8, 9};
    const int col_cuts[] = {0, 2, 3, 17, 1024, 1030, 1097, 1099, 1100};
    for (int r = 0; r + 1 < static_cast<int>(std::size(row_cuts)); r++)
        for (int c = 0; c + 1 < static_cast<int>(std::size(col_cuts)); c++)
            fill_half_region(pieces.reference, row_cuts[r], row_cuts[r + 1], col_cuts[c], col_cuts[c + 1]);
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            if (x + 1 < width) {
                ASSERT_EQ(pieces.reference.horizontal[y][x], planes.reference.horizontal[y][x]) << y << "," << x;
            }
            if (y + 1 < height) {
                ASSERT_EQ(pieces.reference.vertical[y][x], planes.reference.vertical[y][x]) << y << "," << x;
            }
            if (x + 1 < width && y + 1 < height) {
                ASSERT_EQ(pieces.reference.centre[y][x], planes.reference.centre[y][x]) << y << "," << x;
            }
        }
    }
    release_image(whole);
}

// Planes filled only up to the rows a row of blocks needs, the rows below
// spoiled, give every block the refinement of planes filled whole.
TEST_P(SubpelTest, RowsNeededSufficeForARowOfBlocks)
{
    const int width = 48, height = 40, block = 8;
    const auto texture = smooth_texture(width, height, 9);
    const auto cur = moved_by_quarters(texture, width, height, 7, -5);
    for (const int range : {0, 1, 3, 100}) {
        load_pyramids(width, height, block, range, texture, cur);
        const Planes whole(prev_bytes);
        for (int row = 0; row + block <= height; row += block) {
            Planes part(prev_bytes);
            for (Image plane : {part.reference.horizontal, part.reference.vertical, part.reference.centre})
                std::fill(plane[0], plane[0] + width * height, std::uint8_t{255});
            const int needed = half_rows_needed(row);
            ASSERT_LE(needed, height);
            fill_half_planes(part.reference, 0, needed);
            for (int col = 0; col + block <= width; col += block) {
                int ref_row, ref_col;
                search_block_exhaustive(row, col, ref_row, ref_col);
                int row_whole, col_whole, row_part, col_part;
                const int cost_whole = refine_subpel(cur_bytes, whole.reference, row, col, ref_row, ref_col, 4,
                                                     SubpelCost::sad, row_whole, col_whole);
                EXPECT_EQ(refine_subpel(cur_bytes, part.reference, row, col, ref_row, ref_col, 4, SubpelCost::sad,
                                        row_part, col_part),
                          cost_whole)
                    << "range " << range << ", block at " << row << "," << col;
                EXPECT_EQ(row_part, row_whole);
                EXPECT_EQ(col_part, col_whole);
            }
        }
    }
}

// Blocks predicted at fractional vectors: the compensated block holds the
// plain samples and the sum of squared differences is theirs; the cost of
// the same vector is the plain SAD and SATD.
TEST_P(SubpelTest, PredictionAndCostAtAVector)
{
    const int width = 40, height = 36;
    const auto prev = random_pixels(width, height, 21), cur = random_pixels(width, height, 22);
    const PlainFrame plain_prev{prev, width, height}, plain_cur{cur, width, height};
    const PlainQuarters quarters(plain_prev);
    for (const int block : {1, 2, 4, 8, 16}) {
        set_run(width, height, block, 64);
        Image prev_frame = make_frame(prev), cur_frame = make_frame(cur);
        comp_frame = make_frame(filled(width, height, 77));
        const Planes planes(prev_frame);
        const int row = 8, col = 16;
        const int vectors[][2] = {{0, 0}, {1, 0}, {0, 3}, {-5, 7}, {6, -2}, {-3, -3}, {-32, -64}, {4 * 20 - 1, 9}};
        for (const auto &v : vectors) {
            const int qy = 4 * row + v[0], qx = 4 * col + v[1];
            if (qy < 0 || qx < 0 || qy > 4 * (height - block) || qx > 4 * (width - block))
                continue;
            const double ssd = predict_block_subpel(cur_frame, planes.reference, row, col, v[0], v[1]);
            double plain_ssd = 0;
            for (int i = 0; i < block; i++) {
                for (int j = 0; j < block; j++) {
                    const int p = plain_sample(plain_prev, qy + 4 * i, qx + 4 * j);
                    ASSERT_EQ(int{comp_frame[row + i][col + j]}, p) << "block " << block << " vector " << v[0]
                                                                    << "," << v[1] << " at " << i << "," << j;
                    plain_ssd += (plain_cur.at(row + i, col + j) - p) * (plain_cur.at(row + i, col + j) - p);
                }
            }
            EXPECT_EQ(ssd, plain_ssd);
            // Nothing outside the block is written.
            EXPECT_EQ(int{comp_frame[row + block][col]}, 77);
            EXPECT_EQ(int{comp_frame[row][col + block]}, 77);
            for (const SubpelCost cost : {SubpelCost::sad, SubpelCost::satd})
                EXPECT_EQ(subpel_cost(cur_frame, planes.reference, row, col, v[0], v[1], cost),
                          plain_cost(quarters, plain_cur, block, row, col, qy, qx, cost))
                    << "block " << block << " vector " << v[0] << "," << v[1];
        }
        release_image(comp_frame);
        comp_frame = nullptr;
        release_image(prev_frame);
        release_image(cur_frame);
    }
}

// Every block of every frame, from the exact search's match and from a
// seeded position of the window (which reaches its corners and the frame's
// edges), against the plain refinement: the same vector and cost.
TEST_P(SubpelTest, RefinementFollowsItsPlainReading)
{
    struct Shape {
        int width, height, block;
    };
    // Every size compiled in, and 128 for those that are not.
    const Shape shapes[] = {{13, 11, 1},  {18, 14, 2},  {28, 24, 4},  {40, 32, 8},
                            {64, 48, 16}, {64, 64, 32}, {70, 66, 64}, {136, 131, 128}};
    for (const Shape &shape : shapes) {
        const int width = shape.width, height = shape.height, block = shape.block;
        const auto texture = smooth_texture(width, height, 5);
        const struct {
            std::string name;
            std::vector<std::uint8_t> prev, cur;
        } pairs[] = {
            {"random", random_pixels(width, height, 1), random_pixels(width, height, 2)},
            {"smooth moved", texture, moved_by_quarters(texture, width, height, 5, -3)},
            {"flat", filled(width, height, 30), filled(width, height, 200)},
            {"checkerboard", checkerboard(width, height), filled(width, height, 255)},
        };
        for (const auto &pair : pairs) {
            const PlainFrame plain_prev{pair.prev, width, height}, plain_cur{pair.cur, width, height};
            const PlainQuarters quarters(plain_prev);
            for (const int range : {0, 1, 3, 100}) {
                load_pyramids(width, height, block, range, pair.prev, pair.cur);
                const Planes planes(prev_bytes);
                std::uint32_t seed = 99;
                for (int row = 0; row + block <= height; row += block) {
                    for (int col = 0; col + block <= width; col += block) {
                        int row_min, row_max, col_min, col_max;
                        search_window(row, col, row_min, row_max, col_min, col_max);
                        int exact_row, exact_col;
                        search_block_exhaustive(row, col, exact_row, exact_col);
                        seed = seed * 1664525u + 1013904223u;
                        const int some_row = row_min + static_cast<int>((seed >> 8) % (row_max - row_min + 1));
                        const int some_col = col_min + static_cast<int>((seed >> 20) % (col_max - col_min + 1));
                        const int starts[][2] = {{exact_row, exact_col}, {some_row, some_col}};
                        for (const auto &start : starts) {
                            for (const int subpel : {1, 2, 4}) {
                                for (const SubpelCost cost : {SubpelCost::sad, SubpelCost::satd}) {
                                    const PlainResult expected =
                                        plain_refine(quarters, plain_cur, block, range, row, col, start[0],
                                                     start[1], subpel, cost);
                                    int vector_row = 1000, vector_col = 1000;
                                    const int got = refine_subpel(cur_bytes, planes.reference, row, col, start[0],
                                                                  start[1], subpel, cost, vector_row, vector_col);
                                    ASSERT_TRUE(got == expected.cost && vector_row == expected.vector_row &&
                                                vector_col == expected.vector_col)
                                        << pair.name << ", block " << block << ", range " << range << ", subpel "
                                        << subpel << (cost == SubpelCost::satd ? " satd" : " sad") << ", block at "
                                        << row << "," << col << " from " << start[0] << "," << start[1]
                                        << ": got " << vector_row << "," << vector_col << " cost " << got
                                        << ", expected " << expected.vector_row << "," << expected.vector_col
                                        << " cost " << expected.cost;
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}

TEST_P(SubpelTest, RatedRefinementFollowsItsPlainReading)
{
    // As the refinement's plain reading, each candidate weighed by the bits
    // of its vector against a table of predictions, on the sizes of both
    // kinds of kernel and those without.
    struct Shape {
        int width, height, block;
    };
    const Shape shapes[] = {{13, 11, 1}, {28, 24, 4}, {40, 32, 8}, {64, 48, 16}, {70, 66, 64}, {136, 131, 128}};
    const ReferenceRate rates[] = {{500, 0, 0}, {500, 5, -3}, {20000, -7, 2}, {20000, 3, 1}, {0, 9, 9}};
    for (const Shape &shape : shapes) {
        const int width = shape.width, height = shape.height, block = shape.block;
        const auto texture = smooth_texture(width, height, 5);
        const struct {
            std::string name;
            std::vector<std::uint8_t> prev, cur;
        } pairs[] = {
            {"random", random_pixels(width, height, 1), random_pixels(width, height, 2)},
            {"smooth moved", texture, moved_by_quarters(texture, width, height, 5, -3)},
            {"flat", filled(width, height, 30), filled(width, height, 200)},
        };
        for (const auto &pair : pairs) {
            const PlainFrame plain_prev{pair.prev, width, height}, plain_cur{pair.cur, width, height};
            const PlainQuarters quarters(plain_prev);
            for (const int range : {1, 3}) {
                load_pyramids(width, height, block, range, pair.prev, pair.cur);
                const Planes planes(prev_bytes);
                for (int row = 0; row + block <= height; row += block) {
                    for (int col = 0; col + block <= width; col += block) {
                        int exact_row, exact_col;
                        search_block_exhaustive(row, col, exact_row, exact_col);
                        for (const ReferenceRate &plain_rate : rates) {
                            const RateTerm rate{plain_rate.lambda_milli,
                                                {static_cast<std::int32_t>(plain_rate.predicted_dy),
                                                 static_cast<std::int32_t>(plain_rate.predicted_dx)}};
                            for (const int subpel : {2, 4}) {
                                for (const SubpelCost cost : {SubpelCost::sad, SubpelCost::satd}) {
                                    const PlainResult expected =
                                        plain_refine(quarters, plain_cur, block, range, row, col, exact_row,
                                                     exact_col, subpel, cost, &plain_rate);
                                    int vector_row = 1000, vector_col = 1000;
                                    const int got =
                                        refine_subpel_rated(cur_bytes, planes.reference, row, col, exact_row,
                                                            exact_col, subpel, cost, rate, vector_row, vector_col);
                                    ASSERT_TRUE(got == expected.cost && vector_row == expected.vector_row &&
                                                vector_col == expected.vector_col)
                                        << pair.name << ", block " << block << ", range " << range << ", subpel "
                                        << subpel << (cost == SubpelCost::satd ? " satd" : " sad") << ", lambda "
                                        << plain_rate.lambda_milli / 1000.0 << " to " << plain_rate.predicted_dy
                                        << "," << plain_rate.predicted_dx << ", block at " << row << "," << col
                                        << ": got " << vector_row << "," << vector_col << " cost " << got
                                        << ", expected " << expected.vector_row << "," << expected.vector_col;
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}

// A smooth texture moved by each of a table of quarter-pixel vectors with the
// same filter: from the exact search's whole-pixel match, every block whose
// match lies in the frame gets the vector back at cost 0, with half pixels
// when it is a multiple of a half, with quarter pixels always.
TEST_P(SubpelTest, MovedTexturesGiveBackTheirVector)
{
    const int width = 96, height = 80, block = 16, range = 4;
    const auto texture = smooth_texture(width, height, 17);
    std::vector<std::pair<int, int>> vectors;
    for (int fy = 0; fy < 4; fy++)
        for (int fx = 0; fx < 4; fx++)
            vectors.emplace_back(fy, fx);
    for (const auto &v : std::vector<std::pair<int, int>>{{-5, 6}, {7, -9}, {-14, -3}, {10, 13}, {-2, -2}})
        vectors.push_back(v);
    for (const auto &[vy, vx] : vectors) {
        load_pyramids(width, height, block, range, texture, moved_by_quarters(texture, width, height, vy, vx));
        const Planes planes(prev_bytes);
        int blocks = 0;
        for (int row = 0; row + block <= height; row += block) {
            for (int col = 0; col + block <= width; col += block) {
                const int qy = 4 * row + vy, qx = 4 * col + vx;
                if (qy < 0 || qx < 0 || qy > 4 * (height - block) || qx > 4 * (width - block))
                    continue;
                blocks++;
                int ref_row, ref_col;
                search_block_exhaustive(row, col, ref_row, ref_col);
                for (const int subpel : {2, 4}) {
                    if (subpel == 2 && (vy % 2 != 0 || vx % 2 != 0))
                        continue;
                    for (const SubpelCost cost : {SubpelCost::sad, SubpelCost::satd}) {
                        int vector_row, vector_col;
                        EXPECT_EQ(refine_subpel(cur_bytes, planes.reference, row, col, ref_row, ref_col, subpel, cost,
                                                vector_row, vector_col),
                                  0);
                        EXPECT_EQ(vector_row, vy) << "subpel " << subpel << ", vector " << vy << "," << vx
                                                  << ", block at " << row << "," << col;
                        EXPECT_EQ(vector_col, vx) << "subpel " << subpel << ", vector " << vy << "," << vx
                                                  << ", block at " << row << "," << col;
                    }
                }
            }
        }
        EXPECT_GE(blocks, 16);
    }
}

INSTANTIATE_TEST_SUITE_P(KernelPaths, SubpelTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &path) { return path.param ? "avx2" : "baseline"; });

// SATDs worked by hand, at the whole-pixel vector (0, 0): the differences
// cur - prev of a 4 x 4 block (rows of 4), and the SATD and SAD they give.
TEST(SubpelCost, SatdWorkedByHand)
{
    struct Case {
        const char *name;
        int block;
        std::vector<int> differences;
        int satd, sad;
    };
    // One difference of 10: each of the 16 coefficients is +-10, 160 halved.
    std::vector<int> spot(16, 0);
    spot[5] = 10;
    // Every row 1 2 3 4: the rows transform to 10 -4 -2 0, the columns of
    // equal values to 4 times their top, 40 + 16 + 8 + 0 = 64, halved.
    std::vector<int> ramp;
    for (int i = 0; i < 16; i++)
        ramp.push_back(1 + i % 4);
    // 8 x 8, the ramp in the top-left sub-block, 3 everywhere else: 32 and
    // three flat sub-blocks of 3 (one coefficient, 48, halved: 24 each).
    std::vector<int> mixed(64, 3);
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            mixed[static_cast<std::size_t>(i) * 8 + j] = 1 + j;
    const Case cases[] = {
        {"one spot", 4, spot, 80, 10},
        {"ramp", 4, ramp, 32, 40},
        {"flat -3", 4, std::vector<int>(16, -3), 24, 48},
        {"mixed 8x8", 8, mixed, 32 + 3 * 24, 40 + 48 * 3},
        // Blocks of 2 take the SAD.
        {"block of 2", 2, {5, -7, 0, 2}, 14, 14},
    };
    for (const Case &c : cases) {
        const int n = c.block;
        set_run(n, n, n, 0);
        std::vector<std::uint8_t> prev(static_cast<std::size_t>(n) * n, 100), cur(prev.size());
        for (std::size_t k = 0; k < cur.size(); k++)
            cur[k] = static_cast<std::uint8_t>(100 + c.differences[k]);
        Image prev_frame = make_frame(prev), cur_frame = make_frame(cur);
        {
            const Planes planes(prev_frame);
            EXPECT_EQ(subpel_cost(cur_frame, planes.reference, 0, 0, 0, 0, SubpelCost::satd), c.satd) << c.name;
            EXPECT_EQ(subpel_cost(cur_frame, planes.reference, 0, 0, 0, 0, SubpelCost::sad), c.sad) << c.name;
        }
        release_image(prev_frame);
        release_image(cur_frame);
    }
}

namespace {

// A run of blockmotion-report on frames of a y4m file in folder, with args.
int run_report_on(const std::string &folder, const std::string &args)
{
    const std::string line = "cd " + shell_quoted(folder) + " && " + shell_quoted(BLOCKMOTION_REPORT) + " " + args +
                             " -i frames.y4m --method exhaustive --block 16 --range 4 --pictures ppm --flo >out.txt 2>err.txt";
    return std::system(line.c_str());
}

struct SubpelRow {
    int frame, row, col, ref_row, ref_col;
    double dy, dx;
    long sad, ssd;
};

std::vector<SubpelRow> subpel_rows(const std::string &csv)
{
    std::vector<SubpelRow> rows;
    std::size_t at = csv.find('\n');
    while (at != std::string::npos && at + 1 < csv.size()) {
        SubpelRow r;
        EXPECT_EQ(std::sscanf(csv.c_str() + at + 1, "%d,%d,%d,%d,%d,%lf,%lf,%ld,%ld", &r.frame, &r.row, &r.col,
                              &r.ref_row, &r.ref_col, &r.dy, &r.dx, &r.sad, &r.ssd),
                  9);
        rows.push_back(r);
        at = csv.find('\n', at + 1);
    }
    return rows;
}

float flo_at(const std::string &flo, int width, int y, int x, int component)
{
    float v;
    std::memcpy(&v, flo.data() + 12 + 8 * (static_cast<std::size_t>(y) * width + x) + 4 * component, 4);
    return v;
}

} // namespace

// A texture moved frame after frame by a table of quarter-pixel vectors with
// the same filter, reported on with --subpel: every block whose match lies in
// the frame gives the move back as a decimal at SAD 0 (with half pixels when
// the move is a multiple of a half); every row's SAD and SSD, the compensated
// frame and the flow agree with a plain calculation at the CSV's vector, and
// the summaries with the SSDs; the files are the same for 1 and 3 threads.
TEST(SubpelReport, CsvGivesTheFractionAndTheFiguresFollowIt)
{
    const int width = 96, height = 80, block = 16;
    const std::vector<std::pair<int, int>> moves{{1, -3}, {2, 2}, {-6, 5}, {3, 0}, {0, -2}};
    std::vector<std::vector<std::uint8_t>> frames{smooth_texture(width, height, 5)};
    for (const auto &[vy, vx] : moves)
        frames.push_back(moved_by_quarters(frames.back(), width, height, vy, vx));
    const std::string dir = make_temp_dir();
    std::string y4m = "YUV4MPEG2 W96 H80 F25:1 Cmono\n";
    for (const auto &f : frames)
        y4m += "FRAME\n" + std::string(f.begin(), f.end());
    write_file(dir + "/frames.y4m", y4m);

    for (const int subpel : {2, 4}) {
        const std::string option = "--subpel " + std::to_string(subpel);
        ASSERT_EQ(run_report_on(dir, option + " --threads 3 -o three"), 0) << read_file(dir + "/err.txt");
        ASSERT_EQ(run_report_on(dir, option + " --threads 1 -o one"), 0) << read_file(dir + "/err.txt");
        const std::string csv = read_file(dir + "/one/frames.vectors.csv");
        ASSERT_FALSE(csv.empty()) << read_file(dir + "/out.txt");
        EXPECT_EQ(csv, read_file(dir + "/three/frames.vectors.csv"));
        const auto rows = subpel_rows(csv);
        ASSERT_EQ(rows.size(), moves.size() * (width / block) * (height / block));
        std::vector<double> frame_ssd(frames.size(), 0.0);
        for (const SubpelRow &r : rows) {
            const std::string name = "/frames." + std::to_string(r.frame);
            const std::string comp = read_file(dir + "/one" + name + ".comp.pgm");
            const std::string flo = read_file(dir + "/one" + name + ".flo");
            ASSERT_EQ(flo, read_file(dir + "/three" + name + ".flo"));
            ASSERT_EQ(comp, read_file(dir + "/three" + name + ".comp.pgm"));
            ASSERT_EQ(comp.size(), 13u + width * height);
            const auto [vy, vx] = moves[static_cast<std::size_t>(r.frame - 1)];
            const int qdy = static_cast<int>(std::lround(4 * r.dy)), qdx = static_cast<int>(std::lround(4 * r.dx));
            ASSERT_EQ(4.0 * r.dy, qdy);
            ASSERT_EQ(4.0 * r.dx, qdx);
            EXPECT_LE(std::abs(qdy - 4 * (r.ref_row - r.row)), 3);
            EXPECT_LE(std::abs(qdx - 4 * (r.ref_col - r.col)), 3);
            const int qy = 4 * r.row + vy, qx = 4 * r.col + vx;
            if (qy >= 0 && qx >= 0 && qy <= 4 * (height - block) && qx <= 4 * (width - block) && vy % (4 / subpel) == 0 &&
                vx % (4 / subpel) == 0) {
                EXPECT_EQ(qdy, vy) << "frame " << r.frame << " block " << r.row << "," << r.col;
                EXPECT_EQ(qdx, vx) << "frame " << r.frame << " block " << r.row << "," << r.col;
                EXPECT_EQ(r.sad, 0);
            }
            const PlainFrame prev{frames[static_cast<std::size_t>(r.frame - 1)], width, height};
            const PlainFrame cur{frames[static_cast<std::size_t>(r.frame)], width, height};
            long sad = 0, ssd = 0;
            for (int y = r.row; y < r.row + block; y++)
                for (int x = r.col; x < r.col + block; x++) {
                    const int predicted = plain_sample(prev, 4 * y + qdy, 4 * x + qdx);
                    ASSERT_EQ(static_cast<std::uint8_t>(comp[13 + static_cast<std::size_t>(y) * width + x]), predicted);
                    const int d = cur.at(y, x) - predicted;
                    sad += std::abs(d);
                    ssd += d * d;
                    ASSERT_EQ(flo_at(flo, width, y, x, 0), static_cast<float>(-r.dx));
                    ASSERT_EQ(flo_at(flo, width, y, x, 1), static_cast<float>(-r.dy));
                }
            EXPECT_EQ(r.sad, sad);
            EXPECT_EQ(r.ssd, ssd);
            frame_ssd[static_cast<std::size_t>(r.frame)] += static_cast<double>(ssd);
        }
        const std::string out = read_file(dir + "/out.txt");
        for (std::size_t t = 1; t < frames.size(); t++) {
            const std::size_t at = out.find("frame " + std::to_string(t) + ": blocks");
            ASSERT_NE(at, std::string::npos) << out;
            double psnr = -1;
            std::sscanf(out.c_str() + out.find("PSNR ", at), "PSNR %lf", &psnr);
            // Only the blocks whose move leaves the frame have an SSD.
            if (frame_ssd[t] > 0) {
                EXPECT_NEAR(psnr, 10 * std::log10(255.0 * 255.0 / (frame_ssd[t] / (width * height))), 0.005) << out;
            }
        }
    }
    std::filesystem::remove_all(dir);
}

TEST(SubpelReport, LambdaGivesTheMeanBitsOfTheVectorsItFound)
{
    // A texture moved by fractions, random noise added so that the rate
    // changes vectors: the summary of each frame gives the mean bits of the
    // CSV's vectors, each against the median of its neighbours' as the
    // plain reading predicts it; a weight of 0 finds the vectors of the run
    // without one, which shows no bits.
    const int width = 96, height = 80, block = 16;
    std::vector<std::vector<std::uint8_t>> frames{smooth_texture(width, height, 5)};
    for (const auto &[vy, vx] : std::vector<std::pair<int, int>>{{1, -3}, {-6, 5}, {0, -2}}) {
        auto moved = moved_by_quarters(frames.back(), width, height, vy, vx);
        const auto noise = random_pixels(width, height, static_cast<std::uint32_t>(frames.size()));
        for (std::size_t p = 0; p < moved.size(); p++)
            moved[p] = static_cast<std::uint8_t>(std::clamp(moved[p] + noise[p] % 9 - 4, 0, 255));
        frames.push_back(std::move(moved));
    }
    const std::string dir = make_temp_dir();
    std::string y4m = "YUV4MPEG2 W96 H80 F25:1 Cmono\n";
    for (const auto &f : frames)
        y4m += "FRAME\n" + std::string(f.begin(), f.end());
    write_file(dir + "/frames.y4m", y4m);
    const int per_row = width / block, rows = height / block;

    ASSERT_EQ(run_report_on(dir, "--subpel 4 -o plain"), 0) << read_file(dir + "/err.txt");
    EXPECT_EQ(read_file(dir + "/out.txt").find(", bits "), std::string::npos);
    ASSERT_EQ(run_report_on(dir, "--subpel 4 --lambda 0 -o zero"), 0) << read_file(dir + "/err.txt");
    EXPECT_EQ(read_file(dir + "/zero/frames.vectors.csv"), read_file(dir + "/plain/frames.vectors.csv"));
    ASSERT_EQ(run_report_on(dir, "--subpel 4 --lambda 40 --threads 3 -o rated"), 0) << read_file(dir + "/err.txt");
    const std::string rated = read_file(dir + "/rated/frames.vectors.csv");
    EXPECT_NE(rated, read_file(dir + "/plain/frames.vectors.csv"));
    const std::string out = read_file(dir + "/out.txt");
    const auto found = subpel_rows(rated);
    ASSERT_EQ(found.size(), (frames.size() - 1) * per_row * rows);
    for (std::size_t t = 1; t < frames.size(); t++) {
        std::vector<std::int64_t> field;
        for (const SubpelRow &r : found)
            if (r.frame == static_cast<int>(t)) {
                field.push_back(std::lround(4 * r.dy));
                field.push_back(std::lround(4 * r.dx));
            }
        std::int64_t bits = 0;
        for (int i = 0; i < rows; i++)
            for (int j = 0; j < per_row; j++) {
                const ReferenceRate rate = reference_rate(40000, field, per_row, i, j);
                const std::size_t k = 2 * static_cast<std::size_t>(i * per_row + j);
                bits += reference_vector_bits(rate, field[k], field[k + 1]);
            }
        char expected[32];
        std::snprintf(expected, sizeof expected, ", bits %.2f\n", static_cast<double>(bits) / (per_row * rows));
        const std::size_t at = out.find("frame " + std::to_string(t) + ": blocks");
        ASSERT_NE(at, std::string::npos) << out;
        EXPECT_EQ(out.substr(out.find(", bits ", at), std::strlen(expected)), expected) << out;
    }
    std::filesystem::remove_all(dir);
}
