#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "driver/driver.h"
#include "motion/motion.h"
#include "util/util.h"
#include "support.h"

namespace {

class SearchTest : public testing::Test {
protected:
    void TearDown() override { release_pyramids(); }

    static std::pair<int, int> search(int row, int col)
    {
        int ref_row = -1;
        int ref_col = -1;
        search_block(row, col, ref_row, ref_col);
        return {ref_row, ref_col};
    }
};

}  // namespace

TEST_F(SearchTest, NoStageRunsWithoutAPositiveRange)
{
    const auto prev = random_pixels(40, 40, 1);
    const auto cur = random_pixels(40, 40, 2);
    for (int range : {0, -1, -7, INT_MIN}) {
        load_pyramids(40, 40, 8, range, prev, cur);
        for (int row = 0; row <= 32; row += 8)
            for (int col = 0; col <= 32; col += 8)
                EXPECT_EQ(search(row, col), std::pair(row, col)) << "range " << range;
        release_pyramids();
    }
}

TEST_F(SearchTest, StaysInPlaceWhenNoBoundCanBeatIt)
{
    // Identical frames, and frames of one flat value each: every bound is exact
    // or the own position costs nothing, so no neighbour can displace it.
    const auto texture = random_pixels(48, 40, 5);
    const std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> frames[] = {
        {texture, texture},
        {std::vector<std::uint8_t>(48 * 40, 30), std::vector<std::uint8_t>(48 * 40, 200)},
    };
    for (const auto &[prev, cur] : frames) {
        load_pyramids(48, 40, 8, 7, prev, cur);
        for (int row = 0; row <= 32; row += 8)
            for (int col = 0; col <= 40; col += 8)
                EXPECT_EQ(search(row, col), std::pair(row, col));
        release_pyramids();
    }
}

TEST_F(SearchTest, FrameOfOneBlockHasNowhereToGo)
{
    load_pyramids(16, 16, 16, INT_MAX, random_pixels(16, 16, 8), random_pixels(16, 16, 9));
    EXPECT_EQ(search(0, 0), std::pair(0, 0));
}

TEST_F(SearchTest, EqualExactCostsFollowTheHeapOrder)
{
    // A 3 x 2 frame with block size 2 and range 1: the block at (0, 0) has the
    // one neighbour (0, 1). The centre's exact cost is 34 in both cases.
    const std::vector<std::uint8_t> cur = {20, 0, 0,
                                           0, 0, 0};
    // Neighbour bound 8 below the centre's 34: it rises, refines to 34, and
    // stays on top, displacing the centre.
    load_pyramids(3, 2, 2, 1, {0, 7, 7,
                      0, 7, 7}, cur);
    EXPECT_EQ(search(0, 0), std::pair(0, 1));
    release_pyramids();
    // Neighbour bound 34 equal to the centre's exact cost: the centre stays.
    load_pyramids(3, 2, 2, 1, {13, 0, 27,
                      0, 27, 0}, cur);
    EXPECT_EQ(search(0, 0), std::pair(0, 0));
}

TEST_F(SearchTest, FindsAShiftThatAStageVisits)
{
    // Random texture moved by (dy, dx): content at (r, c) of the previous frame
    // is at (r + dy, c + dx) now, so the block's match lies at (row - dy, col - dx).
    // Each shift is a neighbour of some stage, where its exact cost 0 wins.
    const int size = 96;
    const auto prev = random_pixels(size, size, 21);
    const struct { int range, dy, dx; } cases[] = {
        {3, 2, 0}, {3, 0, -2}, {3, -2, 2}, {1, 1, -1}, {8, -4, 4}, {16, 8, 0},
    };
    for (const auto &c : cases) {
        load_pyramids(size, size, 16, c.range, prev, shifted(prev, size, size, c.dy, c.dx));
        EXPECT_EQ(search(48, 48), std::pair(48 - c.dy, 48 - c.dx)) << c.dy << "," << c.dx;
        release_pyramids();
    }
}

namespace {

// Frames for the search of two neighbours at once: seeded random texture,
// moved and not, and frames full of equal SADs, where the stages tie: flat
// areas, flat beside texture, repeated patterns, and texture of four levels.
struct PairFrames {
    const char *name;
    std::uint8_t (*prev)(int r, int c, std::uint8_t random);
    std::uint8_t (*cur)(int r, int c, std::uint8_t random);
};

const PairFrames pair_frames[] = {
    {"random moved", [](int, int, std::uint8_t x) { return x; }, nullptr},
    {"random against random", [](int, int, std::uint8_t x) { return x; },
     [](int r, int c, std::uint8_t) { return static_cast<std::uint8_t>((r * 131 + c * 71) * 2654435761u >> 24); }},
    {"flat", [](int, int, std::uint8_t) { return std::uint8_t{90}; },
     [](int, int, std::uint8_t) { return std::uint8_t{100}; }},
    {"flat beside texture", [](int, int c, std::uint8_t x) { return c < 40 ? std::uint8_t{60} : x; }, nullptr},
    {"stripes moved", [](int, int c, std::uint8_t) { return static_cast<std::uint8_t>(c % 4 < 2 ? 0 : 200); },
     [](int r, int c, std::uint8_t) { return static_cast<std::uint8_t>((c + 1) % 4 < 2 ? 0 : 200 + r % 2); }},
    {"checker moved", [](int r, int c, std::uint8_t) { return static_cast<std::uint8_t>((r / 3 + c / 3) % 2 * 255); },
     [](int r, int c, std::uint8_t) { return static_cast<std::uint8_t>(((r + 1) / 3 + (c + 2) / 3) % 2 * 255); }},
    {"four levels", [](int, int, std::uint8_t x) { return static_cast<std::uint8_t>(x / 64 * 85); }, nullptr},
};

// Frame sizes: widths of one to seven blocks of 16, some not a multiple of
// the block, so that rows have odd and even counts of blocks.
const std::pair<int, int> pair_sizes[] = {{16, 16}, {32, 20}, {48, 48}, {100, 52}, {120, 40}};

// Loads the frames of f at width x height; a frame without cur is prev moved
// by (2, -3) with every seventh pixel changed.
void load_pair_frames(const PairFrames &f, int width, int height, int block_size, int range)
{
    const auto random = random_pixels(width, height, 77);
    std::vector<std::uint8_t> prev(random.size());
    std::vector<std::uint8_t> cur(random.size());
    for (int r = 0; r < height; r++)
        for (int c = 0; c < width; c++)
            prev[r * width + c] = f.prev(r, c, random[r * width + c]);
    if (f.cur != nullptr) {
        for (int r = 0; r < height; r++)
            for (int c = 0; c < width; c++)
                cur[r * width + c] = f.cur(r, c, random[r * width + c]);
    } else {
        cur = shifted(prev, width, height, 2, -3);
        for (std::size_t i = 0; i < cur.size(); i += 7)
            cur[i] = static_cast<std::uint8_t>(cur[i] + 9);
    }
    load_pyramids(width, height, block_size, range, prev, cur);
}

class PairedSearchTest : public testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (set_avx2_kernels(GetParam() ? 1 : 0) != (GetParam() ? 1 : 0))
            GTEST_SKIP() << "this processor has no AVX2";
    }
    void TearDown() override
    {
        release_pyramids();
        start_pool(1);
        set_avx2_kernels(1);
    }
};

constexpr int pair_ranges[] = {1, 3, 7, 16};

}  // namespace

TEST_P(PairedSearchTest, EachBlockOfAPairIsMatchedAsAlone)
{
    for (const auto &f : pair_frames)
        for (const auto &[width, height] : pair_sizes)
            for (int b : {8, 16})
                for (int range : pair_ranges) {
                    load_pair_frames(f, width, height, b, range);
                    int mismatches = 0;
                    for (int row = 0; row + b <= height; row += b)
                        for (int col = 0; col + 2 * b <= width; col += b) {
                            std::int32_t pair[4] = {-1, -1, -1, -1};
                            search_block_pair(row, col, pair);
                            std::int32_t alone[4] = {-1, -1, -1, -1};
                            search_block(row, col, alone[0], alone[1]);
                            search_block(row, col + b, alone[2], alone[3]);
                            if (!std::equal(pair, pair + 4, alone) && ++mismatches <= 3)
                                ADD_FAILURE() << f.name << ", " << width << " x " << height << ", block " << b
                                              << ", range " << range << ", pair at (" << row << ", " << col
                                              << "): (" << pair[0] << ", " << pair[1] << ") (" << pair[2] << ", "
                                              << pair[3] << "), alone (" << alone[0] << ", " << alone[1] << ") ("
                                              << alone[2] << ", " << alone[3] << ")";
                        }
                    EXPECT_EQ(mismatches, 0) << f.name << ", " << width << " x " << height << ", block " << b
                                             << ", range " << range;
                }
}

TEST_P(PairedSearchTest, FramePassMatchesEveryBlockAlone)
{
    // One thread, a part a row; three, where rows are cut into parts of odd
    // and even lengths.
    for (int threads : {1, 3}) {
        ASSERT_TRUE(start_pool(threads));
        for (const auto &f : pair_frames)
            for (const auto &[width, height] : pair_sizes)
                for (int range : pair_ranges) {
                    load_pair_frames(f, width, height, 16, range);
                    std::vector<std::int32_t> alone;
                    for (int row = 0; row + 16 <= height; row += 16)
                        for (int col = 0; col + 16 <= width; col += 16) {
                            int ref_row = -1;
                            int ref_col = -1;
                            search_block(row, col, ref_row, ref_col);
                            alone.push_back(ref_row);
                            alone.push_back(ref_col);
                        }
                    std::vector<std::int32_t> pass(alone.size(), -1);
                    match_positions = pass.data();
                    estimate_frame();
                    match_positions = nullptr;
                    EXPECT_EQ(pass, alone) << f.name << ", " << width << " x " << height << ", range " << range
                                           << ", threads " << threads;
                }
    }
}

INSTANTIATE_TEST_SUITE_P(KernelPaths, PairedSearchTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &path) { return path.param ? "avx2" : "baseline"; });
