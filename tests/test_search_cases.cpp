#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <utility>
#include <vector>

#include "driver/driver.h"
#include "motion/motion.h"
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
