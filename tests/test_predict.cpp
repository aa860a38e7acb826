// Block prediction into the compensated frame, and the exhaustive search that
// gives the optimal cost of a block.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "driver/driver.h"
#include "motion/motion.h"
#include "pyramid/pyramid.h"
#include "support.h"
#include "util/util.h"
#include "tests/reference/reference.h"

namespace {

// Sets up a run with both pyramids built from prev and cur, and a compensated
// frame filled with a pattern that no prediction writes by chance.
class PredictTest : public testing::Test {
protected:
    void TearDown() override
    {
        release_image(comp_frame);
        comp_frame = nullptr;
        release_pyramids();
    }

    static void load(int width, int height, int block_size, int range,
                     const std::vector<std::uint8_t> &prev, const std::vector<std::uint8_t> &cur)
    {
        release_image(comp_frame);
        load_pyramids(width, height, block_size, range, prev, cur);
        comp_frame = create_image(width, height);
        ASSERT_NE(comp_frame, nullptr);
        for (int r = 0; r < height; r++)
            for (int c = 0; c < width; c++)
                comp_frame[r][c] = static_cast<std::uint8_t>(r * 7 + c * 3 + 1);
    }

    static std::vector<std::uint8_t> comp_pixels()
    {
        const std::size_t count = static_cast<std::size_t>(settings.width) * static_cast<std::size_t>(settings.height);
        return std::vector<std::uint8_t>(comp_frame[0], comp_frame[0] + count);
    }

    // Every level of both pyramids over its valid domain, the only samples built.
    static std::vector<std::int32_t> pyramid_samples()
    {
        std::vector<std::int32_t> samples;
        for (Pyramid pyramid : {cur_pyramid, prev_pyramid})
            for (int k = 0; k <= levels; k++)
                for (int r = 0; r + level_step[k] <= settings.height; r++)
                    for (int c = 0; c + level_step[k] <= settings.width; c++)
                        samples.push_back(pyramid[k][r][c]);
        return samples;
    }
};

// A frame holding value everywhere.
std::vector<std::uint8_t> flat(int width, int height, std::uint8_t value)
{
    return std::vector<std::uint8_t>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), value);
}

std::uint8_t at(const std::vector<std::uint8_t> &pixels, int r, int c)
{
    return pixels[static_cast<std::size_t>(r) * static_cast<std::size_t>(settings.width) + static_cast<std::size_t>(c)];
}

} // namespace

TEST_F(PredictTest, FlatBlocksGiveTheSquaredDifferenceOfEveryPixel)
{
    const struct { int block; std::uint8_t cur, prev; double ssd; } cases[] = {
        {16, 255, 0, 16646400.0},  // 256 * 255^2: the largest difference
        {16, 0, 255, 16646400.0},
        {1, 10, 13, 9.0},          // no wrap in either order
        {1, 13, 10, 9.0},
        {4, 10, 13, 144.0},
        {8, 77, 77, 0.0},
    };
    for (const auto &c : cases) {
        load(32, 32, c.block, 0, flat(32, 32, c.prev), flat(32, 32, c.cur));
        const int row = 32 - c.block, col = c.block == 16 ? 16 : 3;
        EXPECT_EQ(predict_block(row, col, 0, 0), c.ssd) << "block " << c.block << ", " << int{c.cur}
                                                        << " against " << int{c.prev};
        for (int i = 0; i < c.block; i++)
            for (int j = 0; j < c.block; j++)
                ASSERT_EQ(comp_frame[row + i][col + j], c.prev) << "block " << c.block << " at " << i << "," << j;
    }
}

TEST_F(PredictTest, CopiesTheMatchAndTouchesNothingElse)
{
    // Random frames: the copy is the previous frame's block at the match, the
    // result the sum of squares of the differences, and every other sample of
    // the compensated frame and of both pyramids is as it was.
    const int width = 40, height = 24;
    const auto prev = random_pixels(width, height, 11);
    const auto cur = random_pixels(width, height, 12);
    const struct { int block, row, col, ref_row, ref_col; } cases[] = {
        {1, 5, 7, 5, 7}, {1, 0, 0, 23, 39}, {2, 10, 30, 11, 29}, {4, 20, 36, 20, 36},
        {8, 8, 16, 0, 32}, {8, 16, 32, 16, 32}, {16, 8, 24, 0, 0},
    };
    for (const auto &c : cases) {
        load(width, height, c.block, 7, prev, cur);
        const auto comp_before = comp_pixels();
        const auto pyramids_before = pyramid_samples();

        double ssd = 0.0;
        for (int i = 0; i < c.block; i++)
            for (int j = 0; j < c.block; j++) {
                const double d = at(cur, c.row + i, c.col + j) - at(prev, c.ref_row + i, c.ref_col + j);
                ssd += d * d;
            }
        EXPECT_EQ(predict_block(c.row, c.col, c.ref_row, c.ref_col), ssd) << "block " << c.block;

        for (int r = 0; r < height; r++)
            for (int col = 0; col < width; col++) {
                const bool inside = r >= c.row && r < c.row + c.block && col >= c.col && col < c.col + c.block;
                const std::uint8_t expected =
                    inside ? at(prev, c.ref_row + r - c.row, c.ref_col + col - c.col)
                           : comp_before[static_cast<std::size_t>(r * width + col)];
                ASSERT_EQ(comp_frame[r][col], expected) << "block " << c.block << ", sample " << r << "," << col;
            }
        EXPECT_EQ(pyramid_samples(), pyramids_before) << "block " << c.block;
    }
}

TEST_F(PredictTest, FromBytesGivesWhatTheLevelsGive)
{
    // The prediction from the byte copies, on both kernel paths, against the
    // one from level 0: the same copy, SSD and SAD, for every block size
    // class, with matches off the block's own place and at the frame's edges.
    const int width = 72, height = 40;
    const auto prev = random_pixels(width, height, 31);
    const auto cur = random_pixels(width, height, 32);
    const struct { int block, row, col, ref_row, ref_col; } cases[] = {
        {1, 5, 7, 6, 9}, {2, 10, 30, 11, 29}, {4, 36, 68, 33, 64}, {8, 8, 16, 0, 35},
        {16, 16, 48, 24, 56}, {32, 0, 32, 8, 40}, {16, 0, 0, 0, 0},
    };
    const int saved = avx2_kernels();
    for (int avx2 : {0, 1}) {
        if (set_avx2_kernels(avx2) != avx2)
            continue;
        for (const auto &c : cases) {
            load(width, height, c.block, 7, prev, cur);
            const double want_ssd = predict_block(c.row, c.col, c.ref_row, c.ref_col);
            const auto want_comp = comp_pixels();
            load(width, height, c.block, 7, prev, cur);
            int sad = -1;
            EXPECT_EQ(static_cast<double>(predict_block_bytes(c.row, c.col, c.ref_row, c.ref_col, sad)), want_ssd)
                << "block " << c.block << ", AVX2 " << avx2;
            EXPECT_EQ(sad, block_sad(c.row, c.col, c.ref_row, c.ref_col)) << "block " << c.block;
            EXPECT_EQ(comp_pixels(), want_comp) << "block " << c.block;
        }
    }
    set_avx2_kernels(saved);
    choose_motion_kernels();
}

TEST_F(PredictTest, EqualContentCostsNothing)
{
    // The same place of identical frames, and the true match of moved content.
    const int size = 48;
    const auto prev = random_pixels(size, size, 31);
    const struct { int dy, dx; } moves[] = {{0, 0}, {3, -5}};
    for (const auto &m : moves) {
        const auto cur = shifted(prev, size, size, m.dy, m.dx);
        load(size, size, 16, 7, prev, cur);
        EXPECT_EQ(predict_block(16, 16, 16 - m.dy, 16 - m.dx), 0.0) << m.dy << "," << m.dx;
        for (int i = 0; i < 16; i++)
            for (int j = 0; j < 16; j++)
                ASSERT_EQ(comp_frame[16 + i][16 + j], at(cur, 16 + i, 16 + j)) << i << "," << j;
    }
}

TEST_F(PredictTest, SecondCopyOfABlockReplacesTheFirst)
{
    const auto prev = random_pixels(32, 32, 41);
    const auto cur = random_pixels(32, 32, 42);
    load(32, 32, 8, 7, prev, cur);
    const double first = predict_block(8, 8, 0, 0);
    const double second = predict_block(8, 8, 24, 20);
    EXPECT_NE(first, second);
    int differing = 0;
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 8; j++) {
            ASSERT_EQ(comp_frame[8 + i][8 + j], at(prev, 24 + i, 20 + j)) << i << "," << j;
            differing += at(prev, i, j) != at(prev, 24 + i, 20 + j);
        }
    EXPECT_GT(differing, 0) << "the two copies cannot be told apart";
    EXPECT_EQ(predict_block(8, 8, 24, 20), second);
}

TEST_F(PredictTest, ExhaustiveSearchFindsTheLeastCostOfTheWindow)
{
    // Every block of small frames. Where the optimum is known by construction:
    // moved texture gives 0 at the source of the block when that lies inside
    // the window, texture moved beyond the range gives more than 0, and flat
    // frames tie everywhere, so the first position of the window in raster
    // order wins at 50 per pixel. Everywhere, the same least SAD and position
    // as the reference's scan of the whole frame, never more than the block
    // search's. Seed 0 stands for flat frames.
    const struct { int width, height, block, range, dy, dx; std::uint32_t seed; } cases[] = {
        {40, 24, 4, 3, 0, 0, 1},            // unrelated random frames
        {48, 40, 8, 7, 2, -3, 2},           // moved texture
        {48, 32, 16, 4, -4, 4, 3},
        {33, 27, 2, 5, 5, 1, 4},            // margins no block covers
        {24, 24, 8, INT_MAX, 1, 1, 5},      // a window of the whole frame
        {12, 10, 1, 2, 0, 2, 6},
        {48, 40, 8, 2, 3, 0, 7},            // moved one row beyond the range
        {32, 32, 8, 5, 0, 0, 0},            // flat frames: every position ties
    };
    for (const auto &c : cases) {
        const auto prev = c.seed == 0 ? flat(c.width, c.height, 40) : random_pixels(c.width, c.height, c.seed);
        const auto cur = c.seed == 0                ? flat(c.width, c.height, 90)
                         : c.dy == 0 && c.dx == 0 ? random_pixels(c.width, c.height, c.seed + 100)
                                                  : shifted(prev, c.width, c.height, c.dy, c.dx);
        load(c.width, c.height, c.block, c.range, prev, cur);
        const ReferenceFrame ref_prev{c.width, c.height, prev}, ref_cur{c.width, c.height, cur};
        const long long range = c.range;
        const bool moved = c.dy != 0 || c.dx != 0;
        for (int row = 0; row + c.block <= c.height; row += c.block) {
            for (int col = 0; col + c.block <= c.width; col += c.block) {
                int ref_row = -1, ref_col = -1;
                const int sad = search_block_exhaustive(row, col, ref_row, ref_col);
                EXPECT_EQ(sad, block_sad(row, col, ref_row, ref_col));

                int best_row = -1, best_col = -1;
                const std::int64_t best =
                    reference_best_match(ref_prev, ref_cur, c.block, c.range, row, col, best_row, best_col);
                EXPECT_EQ(sad, best) << "block " << row << "," << col << " of case seed " << c.seed;
                EXPECT_EQ(std::pair(ref_row, ref_col), std::pair(best_row, best_col)) << "seed " << c.seed;

                int found_row = -1, found_col = -1;
                search_block(row, col, found_row, found_col);
                EXPECT_LE(sad, block_sad(row, col, found_row, found_col)) << "seed " << c.seed;

                const int src_row = row - c.dy, src_col = col - c.dx;
                const bool source_in_frame = src_row >= 0 && src_col >= 0 && src_row + c.block <= c.height &&
                                             src_col + c.block <= c.width;
                const bool in_range = std::abs(c.dy) <= range && std::abs(c.dx) <= range;
                if (moved && source_in_frame && in_range) {
                    EXPECT_EQ(sad, 0) << "block " << row << "," << col << " seed " << c.seed;
                    // Single pixels of random texture can match elsewhere too.
                    if (c.block > 1) {
                        EXPECT_EQ(std::pair(ref_row, ref_col), std::pair(src_row, src_col)) << "seed " << c.seed;
                    }
                }
                if (moved && !in_range) {
                    EXPECT_GT(sad, 0) << "block " << row << "," << col << " seed " << c.seed;
                }
                if (c.seed == 0) {
                    EXPECT_EQ(sad, 50 * c.block * c.block);
                    EXPECT_EQ(std::pair(ref_row, ref_col),
                              std::pair(static_cast<int>(std::max(0LL, row - range)),
                                        static_cast<int>(std::max(0LL, col - range))));
                }
            }
        }
    }
}

TEST_F(PredictTest, ExhaustiveSearchWithoutARangeStaysInPlace)
{
    const auto prev = random_pixels(32, 24, 51);
    const auto cur = random_pixels(32, 24, 52);
    for (int range : {0, -1, -7, INT_MIN}) {
        load(32, 24, 8, range, prev, cur);
        for (int row = 0; row <= 16; row += 8)
            for (int col = 0; col <= 24; col += 8) {
                int ref_row = -1, ref_col = -1;
                EXPECT_EQ(search_block_exhaustive(row, col, ref_row, ref_col), block_sad(row, col, row, col));
                EXPECT_EQ(std::pair(ref_row, ref_col), std::pair(row, col)) << "range " << range;
            }
    }
}
