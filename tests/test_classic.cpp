// The classic block searches against plain readings of their descriptions
// written here, on a table of frames, block sizes and ranges, on both kernel
// paths; their paths on frames where they are known (a bright spot moved by
// a known vector, a cone moved far); and the distinct positions the program's
// own search offers, against the reference reading of that search.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "motion/motion.h"
#include "tests/reference/reference.h"
#include "tests/support.h"
#include "util/util.h"

namespace {

using Position = std::pair<int, int>;
using Offsets = std::vector<Position>;

const Offsets square = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}};
const Offsets large_diamond = {{-2, 0}, {-1, -1}, {-1, 1}, {0, -2}, {0, 2}, {1, -1}, {1, 1}, {2, 0}};
const Offsets small_diamond = {{-1, 0}, {0, -1}, {0, 1}, {1, 0}};
const Offsets large_hexagon = {{-2, -1}, {-2, 1}, {0, -2}, {0, 2}, {2, -1}, {2, 1}};

// One plain search of the block at (row, col): every SAD summed pixel by
// pixel, the positions examined remembered in the order first examined.
struct PlainSearch {
    const std::vector<std::uint8_t> &prev, &cur;
    int width, height, block, range, row, col;
    std::map<Position, std::int64_t> sad;
    std::map<Position, int> order;

    bool in_window(std::int64_t y, std::int64_t x) const
    {
        const std::int64_t reach = std::max(range, 0);
        return std::abs(y - row) <= reach && std::abs(x - col) <= reach && y >= 0 && x >= 0 &&
               y + block <= height && x + block <= width;
    }

    void examine(Position p)
    {
        if (sad.count(p) != 0)
            return;
        std::int64_t sum = 0;
        for (int i = 0; i < block; i++)
            for (int j = 0; j < block; j++)
                sum += std::abs(cur[static_cast<std::size_t>(row + i) * width + col + j] -
                                prev[static_cast<std::size_t>(p.first + i) * width + p.second + j]);
        sad[p] = sum;
        const int next = static_cast<int>(order.size());
        order[p] = next;
    }

    // The centre and the offsets times step around it that lie in the window,
    // examined in that order; returns the one of least SAD, the first
    // examined among equals.
    Position best_of(Position centre, const Offsets &offsets, std::int64_t step)
    {
        std::vector<Position> points = {centre};
        for (const auto &[dy, dx] : offsets) {
            const std::int64_t y = centre.first + step * dy, x = centre.second + step * dx;
            if (in_window(y, x))
                points.emplace_back(static_cast<int>(y), static_cast<int>(x));
        }
        for (const Position &p : points)
            examine(p);
        Position best = centre;
        for (const Position &p : points)
            if (sad[p] < sad[best] || (sad[p] == sad[best] && order[p] < order[best]))
                best = p;
        return best;
    }

    // Steps 2^(N-1) down to 1, N the least count whose steps 2^N - 1 reach the range.
    std::int64_t first_step() const
    {
        int n = 0;
        while ((std::int64_t{1} << n) - 1 < std::max(range, 0))
            n++;
        return n == 0 ? 0 : std::int64_t{1} << (n - 1);
    }

    Position tss()
    {
        Position c{row, col};
        examine(c);
        for (std::int64_t s = first_step(); s >= 1; s /= 2)
            c = best_of(c, square, s);
        return c;
    }

    Position ntss()
    {
        const Position origin{row, col};
        examine(origin);
        const std::int64_t s = first_step();
        if (s == 0)
            return origin;
        // Both rings of the first step, in raster order over both.
        std::set<Position> rings;
        for (const auto &[dy, dx] : square) {
            rings.insert({dy, dx});
            rings.insert({static_cast<int>(s * dy), static_cast<int>(s * dx)});
        }
        Position c = best_of(origin, Offsets(rings.begin(), rings.end()), 1);
        if (c == origin)
            return c;
        if (std::abs(c.first - row) <= 1 && std::abs(c.second - col) <= 1)
            return best_of(c, square, 1);
        for (std::int64_t t = s / 2; t >= 1; t /= 2)
            c = best_of(c, square, t);
        return c;
    }

    Position four_step()
    {
        Position c{row, col};
        examine(c);
        for (int stage = 1; stage <= 3; stage++) {
            const Position next = best_of(c, square, 2);
            if (next == c)
                break;
            c = next;
        }
        return best_of(c, square, 1);
    }

    // Moves with the large pattern until its centre is best, then takes the
    // best of the small one.
    Position walk(const Offsets &large, const Offsets &small)
    {
        Position c{row, col};
        examine(c);
        for (Position next = best_of(c, large, 1); next != c; next = best_of(c, large, 1))
            c = next;
        return best_of(c, small, 1);
    }

    Position run(const std::string &method)
    {
        if (method == "tss")
            return tss();
        if (method == "ntss")
            return ntss();
        if (method == "4ss")
            return four_step();
        if (method == "ds")
            return walk(large_diamond, small_diamond);
        return walk(large_hexagon, small_diamond);
    }
};

const char *const methods[] = {"tss", "ntss", "4ss", "ds", "hexbs"};

// The production search of the method, from the table of methods; its points
// in points.
Position search(const std::string &method, int row, int col, int &points)
{
    const int m = find_search_method(method.c_str());
    EXPECT_GE(m, 0) << method;
    EXPECT_EQ(search_methods[m].points, nullptr) << method << " counts its points as it searches";
    int ref_row = -1, ref_col = -1;
    points = search_block_by_method(m, row, col, ref_row, ref_col);
    return {ref_row, ref_col};
}

// A smooth frame of waves, so that the walks go far.
std::vector<std::uint8_t> waves(int width, int height)
{
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height);
    for (int r = 0; r < height; r++)
        for (int c = 0; c < width; c++)
            pixels[static_cast<std::size_t>(r) * width + c] =
                static_cast<std::uint8_t>(128 + 100 * std::sin(r / 7.0) * std::cos(c / 9.0));
    return pixels;
}

// Grey levels of 0 and 100 only: many equal SADs.
std::vector<std::uint8_t> two_levels(int width, int height, std::uint32_t seed)
{
    auto pixels = random_pixels(width, height, seed);
    for (auto &p : pixels)
        p = p < 128 ? 0 : 100;
    return pixels;
}

struct FramePair {
    std::string name;
    std::vector<std::uint8_t> prev, cur;
};

std::vector<FramePair> frame_pairs(int width, int height)
{
    const auto texture = random_pixels(width, height, 11);
    const auto smooth = waves(width, height);
    const std::size_t size = static_cast<std::size_t>(width) * height;
    return {
        {"random", random_pixels(width, height, 1), random_pixels(width, height, 2)},
        {"texture moved", texture, shifted(texture, width, height, 3, -2)},
        {"waves moved", smooth, shifted(smooth, width, height, 5, -6)},
        {"flat", std::vector<std::uint8_t>(size, 30), std::vector<std::uint8_t>(size, 200)},
        {"two levels", two_levels(width, height, 3), two_levels(width, height, 4)},
    };
}

// Frame sizes for each block size: every compiled copy, 128 among the others.
struct Shape {
    int width, height, block;
};
constexpr Shape shapes[] = {{24, 20, 1}, {30, 26, 2}, {48, 40, 4}, {80, 64, 8},
                            {112, 96, 16}, {96, 80, 32}, {160, 140, 64}, {150, 140, 128}};
constexpr int ranges[] = {0, 1, 2, 3, 5, 7, 8, 16, -3, INT_MIN, INT_MAX};

class ClassicTest : public testing::TestWithParam<bool> {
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

} // namespace

TEST_P(ClassicTest, EachMethodFollowsItsPlainReading)
{
    for (const Shape &shape : shapes) {
        for (const FramePair &pair : frame_pairs(shape.width, shape.height)) {
            for (const int range : ranges) {
                load_pyramids(shape.width, shape.height, shape.block, range, pair.prev, pair.cur);
                ASSERT_TRUE(create_point_marks());
                for (const char *method : methods) {
                    for (int row = 0; row + shape.block <= shape.height; row += shape.block) {
                        for (int col = 0; col + shape.block <= shape.width; col += shape.block) {
                            PlainSearch plain{pair.prev, pair.cur, shape.width, shape.height,
                                              shape.block, range, row, col, {}, {}};
                            const Position expected = plain.run(method);
                            int points = -1;
                            ASSERT_EQ(search(method, row, col, points), expected)
                                << method << " on " << pair.name << ", block " << shape.block << ", range "
                                << range << ", at " << row << "," << col;
                            ASSERT_EQ(points, static_cast<int>(plain.sad.size()))
                                << method << " on " << pair.name << ", block " << shape.block << ", range "
                                << range << ", at " << row << "," << col;
                        }
                    }
                }
                release_pyramids();
            }
        }
    }
}

TEST_P(ClassicTest, PathsWhereTheyAreKnown)
{
    // The block of 16 at (24, 24) of a 64 x 64 frame, range 7. A spot: one
    // bright pixel at (39, 39) in the current frame and at (39 + dy, 39 + dx)
    // in the previous one, outside the block's own position there: every
    // position but (24 + dy, 24 + dx) costs as much as the block's own or
    // more, so a search moves only when it examines that one. A cone: a hill
    // around the block's centre that came from (32 + dy, 32 + dx), whose SAD
    // falls all the way to (24 + dy, 24 + dx).
    struct Case {
        const char *method, *frame;
        int dy, dx;
        Position found;
        int points;
    };
    const Case cases[] = {
        // The first ring, the second, and a vector between the rings: missed.
        {"tss", "spot", -4, 4, {-4, 4}, 25},
        {"tss", "spot", 2, 0, {2, 0}, 25},
        {"tss", "spot", 3, 3, {0, 0}, 25},
        {"tss", "cone", 7, -6, {7, -6}, 25},
        // Stops at once; ends on a neighbour's neighbours (3 or 5 more);
        // goes on from the outer ring.
        {"ntss", "spot", 0, 0, {0, 0}, 17},
        {"ntss", "spot", 1, 0, {1, 0}, 20},
        {"ntss", "spot", 1, 1, {1, 1}, 22},
        {"ntss", "spot", -4, 4, {-4, 4}, 33},
        {"ntss", "cone", 6, 0, {6, 0}, 33},
        // A corner of the first square (5 more), an edge (3 more), one beyond
        // it (missed), and three moves to the far corner.
        {"4ss", "spot", 2, 2, {2, 2}, 22},
        {"4ss", "spot", 2, 0, {2, 0}, 20},
        {"4ss", "spot", 4, 0, {0, 0}, 17},
        {"4ss", "cone", 6, 6, {6, 6}, 27},
        // A vertex of the large diamond (5 more), a face (3 more), the small
        // diamond alone, and three moves down, the last diamond's far point
        // 8 rows down outside the window (4 more).
        {"ds", "spot", 2, 0, {2, 0}, 18},
        {"ds", "spot", 1, 1, {1, 1}, 16},
        {"ds", "spot", 1, 0, {1, 0}, 13},
        {"ds", "cone", 6, 0, {6, 0}, 27},
        // A move (3 more), the small pattern alone, a miss, three moves right,
        // the last hexagon's far point outside the window (2 more).
        {"hexbs", "spot", 0, 2, {0, 2}, 14},
        {"hexbs", "spot", 1, 0, {1, 0}, 11},
        {"hexbs", "spot", 2, 2, {0, 0}, 11},
        {"hexbs", "cone", 0, 6, {0, 6}, 19},
    };
    constexpr int size = 64, block = 16, at = 24;
    for (const Case &c : cases) {
        std::vector<std::uint8_t> prev(size * size, 0), cur(size * size, 0);
        if (std::string(c.frame) == "spot") {
            cur[39 * size + 39] = 255;
            prev[(39 + c.dy) * size + 39 + c.dx] = 255;
        } else {
            for (int r = 0; r < size; r++)
                for (int col = 0; col < size; col++) {
                    const auto hill = [&](double y, double x) {
                        return static_cast<std::uint8_t>(
                            std::max(0.0, 250.0 - 10.0 * std::hypot(r - y, col - x)));
                    };
                    cur[static_cast<std::size_t>(r) * size + col] = hill(32, 32);
                    prev[static_cast<std::size_t>(r) * size + col] = hill(32 + c.dy, 32 + c.dx);
                }
        }
        load_pyramids(size, size, block, 7, prev, cur);
        ASSERT_TRUE(create_point_marks());
        int points = -1;
        const Position found = search(c.method, at, at, points);
        EXPECT_EQ(found, Position(at + c.found.first, at + c.found.second))
            << c.method << " on the " << c.frame << " moved by " << c.dy << "," << c.dx;
        EXPECT_EQ(points, c.points) << c.method << " on the " << c.frame << " moved by " << c.dy << "," << c.dx;
        release_pyramids();
    }
}

TEST_P(ClassicTest, PyramidPointsAreTheDistinctPositionsItsStagesOffer)
{
    // Identical frames keep every stage at the block's own position: 1 + 8 a
    // stage at steps 4, 2, 1 (range 7) or 3, 2, 1 (range 5), all distinct;
    // at the corner with range 3 the stages take in 3 each. Then the reference
    // reading's stages on the table of frames.
    const auto texture = random_pixels(64, 64, 7);
    const struct {
        int range, row, col, points;
    } known[] = {{7, 24, 24, 25}, {5, 24, 24, 25}, {3, 0, 0, 7}, {0, 24, 24, 1}};
    for (const auto &k : known) {
        load_pyramids(64, 64, 16, k.range, texture, texture);
        EXPECT_EQ(count_pyramid_points(k.row, k.col), k.points) << "range " << k.range;
        release_pyramids();
    }
    for (const Shape &shape : shapes) {
        for (const FramePair &pair : frame_pairs(shape.width, shape.height)) {
            const ReferenceFrame prev{shape.width, shape.height, pair.prev}, cur{shape.width, shape.height, pair.cur};
            for (const int range : ranges) {
                load_pyramids(shape.width, shape.height, shape.block, range, pair.prev, pair.cur);
                for (int row = 0; row + shape.block <= shape.height; row += shape.block) {
                    for (int col = 0; col + shape.block <= shape.width; col += shape.block) {
                        std::vector<Position> offered;
                        int ref_row, ref_col;
                        reference_search_block(prev, cur, shape.block, range, row, col, ref_row, ref_col,
                                               &offered);
                        const std::set<Position> distinct(offered.begin(), offered.end());
                        ASSERT_EQ(count_pyramid_points(row, col), static_cast<int>(distinct.size()))
                            << pair.name << ", block " << shape.block << ", range " << range << ", at " << row
                            << "," << col;
                    }
                }
                release_pyramids();
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(KernelPaths, ClassicTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &path) { return path.param ? "avx2" : "baseline"; });
