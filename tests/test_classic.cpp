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
    // With a rate, positions compare by 1000 SAD + the weight x the bits.
    const ReferenceRate *rate = nullptr;

    std::int64_t cost(Position p)
    {
        if (rate == nullptr)
            return sad[p];
        return 1000 * sad[p] + rate->lambda_milli * reference_vector_bits(*rate, 4 * (std::int64_t{p.first} - row),
                                                                          4 * (std::int64_t{p.second} - col));
    }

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
            if (cost(p) < cost(best) || (cost(p) == cost(best) && order[p] < order[best]))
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

// The vectors of a frame's blocks as the searches from predicted vectors
// read them: dy, dx and the SAD of the match, in raster order of blocks.
struct Found {
    int dy, dx;
    std::int64_t sad;
};
using Field = std::vector<Found>;

// A plain search from predicted vectors of one block: the best so far taken
// by a strictly smaller SAD, over the frame's vectors found before it and
// those of the frame before (empty for none).
struct PlainPredicted : PlainSearch {
    const Field &field, &previous;
    int per_row, block_rows;
    Position best{};
    std::int64_t best_sad = INT64_MAX;
    std::int64_t best_cost = INT64_MAX;

    PlainPredicted(const PlainSearch &plain, const Field &now, const Field &before)
        : PlainSearch(plain), field(now), previous(before), per_row(plain.width / plain.block),
          block_rows(plain.height / plain.block)
    {
    }

    void consider(std::int64_t y, std::int64_t x)
    {
        if (!in_window(y, x))
            return;
        const Position p{static_cast<int>(y), static_cast<int>(x)};
        examine(p);
        if (cost(p) < best_cost) {
            best = p;
            best_sad = sad[p];
            best_cost = cost(p);
        }
    }
    void consider_vector(const Found &v) { consider(std::int64_t{row} + v.dy, std::int64_t{col} + v.dx); }

    // The pattern around the best, again until the best stays.
    void walk_from_best(const Offsets &pattern)
    {
        for (Position c{-1, -1}; c != best;) {
            c = best;
            for (const auto &[dy, dx] : pattern)
                consider(std::int64_t{c.first} + dy, std::int64_t{c.second} + dx);
        }
    }

    const Found *at(const Field &f, int i, int j) const
    {
        if (f.empty() || i < 0 || j < 0 || i >= block_rows || j >= per_row)
            return nullptr;
        return &f[static_cast<std::size_t>(i) * per_row + j];
    }
    int i() const { return row / block; }
    int j() const { return col / block; }
    const Found *left() const { return at(field, i(), j() - 1); }
    const Found *top() const { return at(field, i() - 1, j()); }
    const Found *top_right() const
    {
        if (i() == 0)
            return nullptr;
        return j() + 1 < per_row ? at(field, i() - 1, j() + 1) : at(field, i() - 1, j() - 1);
    }
    Found median() const
    {
        const Found zero{0, 0, 0};
        if (left() != nullptr && top() == nullptr && top_right() == nullptr)
            return *left();
        const Found a = left() ? *left() : zero, b = top() ? *top() : zero, c = top_right() ? *top_right() : zero;
        const auto mid = [](int x, int y, int z) {
            std::vector<int> v{x, y, z};
            std::sort(v.begin(), v.end());
            return v[1];
        };
        return {mid(a.dy, b.dy, c.dy), mid(a.dx, b.dx, c.dx), 0};
    }

    // The extended search: the predictors, the small diamond around the best,
    // then a descent from each of the next three predictors by SAD.
    Position epzs()
    {
        const std::int64_t area = std::int64_t{block} * block;
        // The predictors that lay in the window and were new, in the order examined.
        std::vector<Position> predictors;
        const auto predict = [&](std::int64_t y, std::int64_t x) {
            const Position p{static_cast<int>(y), static_cast<int>(x)};
            if (in_window(y, x) && sad.count(p) == 0)
                predictors.push_back(p);
            consider(y, x);
        };
        const auto predict_vector = [&](const Found &v) { predict(std::int64_t{row} + v.dy, std::int64_t{col} + v.dx); };
        predict_vector(median());
        if (best_sad < area)
            return best;
        predict(row, col);
        std::int64_t least = INT64_MAX;
        for (const Found *n : {left(), top(), top_right()}) {
            if (n != nullptr) {
                predict_vector(*n);
                least = std::min(least, n->sad);
            }
        }
        if (const Found *c = at(previous, i(), j())) {
            predict_vector(*c);
            for (const auto &[dy, dx] : square)
                if (const Found *n = at(previous, i() + dy, j() + dx))
                    predict_vector(*n);
        }
        // The rings of the window predictors: the range, a half and a quarter.
        const std::int64_t reach = std::max(range, 0);
        for (std::int64_t ring = reach; ring >= 1 && ring >= reach / 4; ring /= 2)
            for (const auto &[dy, dx] : square)
                predict(row + ring * dy, col + ring * dx);
        const Position first = best;
        walk_from_best(small_diamond);
        if (least != INT64_MAX && best_sad < least * 6 / 5 + area / 2)
            return best;
        std::stable_sort(predictors.begin(), predictors.end(),
                         [&](const Position &a, const Position &b) { return cost(a) < cost(b); });
        int refined = 0;
        for (const Position &start : predictors) {
            if (refined == 3)
                break;
            if (start == first)
                continue;
            refined++;
            for (Position c = start, centre{-1, -1}; c != centre;) {
                centre = c;
                for (const auto &[dy, dx] : small_diamond) {
                    const Position p{centre.first + dy, centre.second + dx};
                    if (!in_window(p.first, p.second) || sad.count(p) != 0)
                        continue;
                    consider(p.first, p.second);
                    if (cost(p) < cost(c))
                        c = p;
                }
            }
        }
        return best;
    }

    Position umh()
    {
        consider_vector(median());
        consider(row, col);
        for (const Found *n : {left(), top(), top_right()})
            if (n != nullptr)
                consider_vector(*n);
        // Past the frame's larger side nothing more lies in the window.
        const std::int64_t reach = std::min<std::int64_t>(std::max(range, 0), std::max(width, height));
        Position c = best;
        for (std::int64_t d = 2; d <= reach; d += 2) {
            consider(c.first, c.second - d);
            consider(c.first, c.second + d);
        }
        for (std::int64_t d = 2; d <= reach / 2; d += 2) {
            consider(c.first - d, c.second);
            consider(c.first + d, c.second);
        }
        c = best;
        for (int dy = -2; dy <= 2; dy++)
            for (int dx = -2; dx <= 2; dx++)
                consider(c.first + dy, c.second + dx);
        c = best;
        const Offsets hexagon16 = {{-4, 0}, {-3, -2}, {-3, 2}, {-2, -4}, {-2, 4}, {-1, -4}, {-1, 4}, {0, -4},
                                   {0, 4},  {1, -4},  {1, 4},  {2, -4},  {2, 4},  {3, -2},  {3, 2},  {4, 0}};
        for (std::int64_t k = 1; k <= reach / 4; k++)
            for (const auto &[dy, dx] : hexagon16)
                consider(c.first + k * dy, c.second + k * dx);
        walk_from_best(large_hexagon);
        c = best;
        for (const auto &[dy, dx] : small_diamond)
            consider(c.first + dy, c.second + dx);
        return best;
    }

    Position tdls()
    {
        consider(row, col);
        const std::int64_t reach = std::max(range, 0);
        if (reach == 0)
            return best;
        // 2^(ceil(log2(range + 1)) - 2), at least 1.
        std::int64_t step = 1;
        while (step * 4 < reach + 1)
            step *= 2;
        while (step > 1) {
            const Position c = best;
            for (const auto &[dy, dx] : small_diamond)
                consider(c.first + step * dy, c.second + step * dx);
            const bool edge = std::abs(best.first - row) == reach || std::abs(best.second - col) == reach ||
                              best.first == 0 || best.second == 0 || best.first + block == height ||
                              best.second + block == width;
            if (best == c || edge)
                step /= 2;
        }
        const Position c = best;
        for (const auto &[dy, dx] : square)
            consider(c.first + dy, c.second + dx);
        return best;
    }

    Position arps()
    {
        consider(row, col);
        if (best_sad < 2 * std::int64_t{block} * block)
            return best;
        const Found *l = left();
        const std::int64_t arm = l != nullptr ? std::max(std::abs(l->dy), std::abs(l->dx)) : 2;
        if (arm > 0)
            for (const auto &[dy, dx] : small_diamond)
                consider(row + arm * dy, col + arm * dx);
        if (l != nullptr)
            consider_vector(*l);
        walk_from_best(small_diamond);
        return best;
    }

    Position run(const std::string &method)
    {
        if (method == "epzs")
            return epzs();
        if (method == "umh")
            return umh();
        if (method == "tdls")
            return tdls();
        return arps();
    }
};

const char *const predicted_methods[] = {"epzs", "umh", "tdls", "arps"};

// The plain reading of a rated frame pass of any of the classic methods or
// those from predicted vectors, in raster order, each block's rate predicted
// from the final vectors before it; returns the sum of the points.
std::int64_t plain_rated_frame(const std::string &method, const PlainSearch &shape, std::int64_t lambda_milli,
                               const Field &previous, Field &field, std::vector<std::int32_t> &positions)
{
    const int per_row = shape.width / shape.block, rows = shape.height / shape.block;
    field.assign(static_cast<std::size_t>(per_row) * rows, Found{0, 0, 0});
    std::vector<std::int64_t> quarters(2 * field.size());
    positions.clear();
    std::int64_t points = 0;
    for (int i = 0; i < rows; i++) {
        for (int j = 0; j < per_row; j++) {
            const std::size_t k = static_cast<std::size_t>(i) * per_row + j;
            const ReferenceRate rate = reference_rate(lambda_milli, quarters, per_row, i, j);
            PlainSearch at = shape;
            at.row = i * shape.block;
            at.col = j * shape.block;
            at.rate = &rate;
            Position p;
            std::int64_t sad, examined;
            if (std::find(std::begin(methods), std::end(methods), method) != std::end(methods)) {
                p = at.run(method);
                sad = at.sad[p];
                examined = static_cast<std::int64_t>(at.sad.size());
            } else {
                PlainPredicted plain(at, field, previous);
                p = plain.run(method);
                sad = plain.sad[p];
                examined = static_cast<std::int64_t>(plain.sad.size());
            }
            field[k] = {p.first - at.row, p.second - at.col, sad};
            quarters[2 * k] = 4 * std::int64_t{field[k].dy};
            quarters[2 * k + 1] = 4 * std::int64_t{field[k].dx};
            positions.push_back(p.first);
            positions.push_back(p.second);
            points += examined;
        }
    }
    return points;
}

// The plain reading of a whole frame of a search from predicted vectors, in
// raster order, its vectors in field; returns the sum of the points.
std::int64_t plain_predicted_frame(const std::string &method, const PlainSearch &shape, const Field &previous,
                                   Field &field, std::vector<std::int32_t> &positions)
{
    field.assign(static_cast<std::size_t>(shape.width / shape.block) * (shape.height / shape.block), Found{0, 0, 0});
    positions.clear();
    std::int64_t points = 0;
    std::size_t k = 0;
    for (int row = 0; row + shape.block <= shape.height; row += shape.block) {
        for (int col = 0; col + shape.block <= shape.width; col += shape.block, k++) {
            PlainSearch at = shape;
            at.row = row;
            at.col = col;
            PlainPredicted plain(at, field, previous);
            const Position p = plain.run(method);
            field[k] = {p.first - row, p.second - col, plain.sad[p]};
            positions.push_back(p.first);
            positions.push_back(p.second);
            points += static_cast<std::int64_t>(plain.sad.size());
        }
    }
    return points;
}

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

TEST_P(ClassicTest, EachPredictedSearchFollowsItsPlainReading)
{
    // Two frame passes over the same pair, so that the second reads the
    // vectors of the first as the frame before's; the positions of every
    // block and the sum of the points against the plain reading's.
    for (const Shape &shape : shapes) {
        for (const FramePair &pair : frame_pairs(shape.width, shape.height)) {
            for (const int range : ranges) {
                load_pyramids(shape.width, shape.height, shape.block, range, pair.prev, pair.cur);
                ASSERT_TRUE(create_point_marks());
                const PlainSearch plain{pair.prev, pair.cur, shape.width, shape.height, shape.block, range, 0, 0, {}, {}};
                for (const char *method : predicted_methods) {
                    const int m = find_search_method(method);
                    ASSERT_GE(m, 0) << method;
                    MotionHistory history;
                    Field before, now;
                    std::vector<std::int32_t> expected;
                    std::vector<std::int32_t> found(
                        2 * static_cast<std::size_t>((shape.width / shape.block) * (shape.height / shape.block)));
                    for (int pass = 0; pass < 2; pass++) {
                        const std::int64_t points = plain_predicted_frame(method, plain, before, now, expected);
                        const std::int64_t got = search_frame(m, found.data(), &history);
                        ASSERT_EQ(found, expected) << method << " on " << pair.name << ", block " << shape.block
                                                   << ", range " << range << ", pass " << pass;
                        ASSERT_EQ(got, points) << method << " on " << pair.name << ", block " << shape.block
                                               << ", range " << range << ", pass " << pass;
                        // Only the methods that read their neighbours keep the
                        // frame's vectors for the next.
                        if (search_methods[m].needs_neighbours)
                            before = now;
                    }
                }
                release_pyramids();
            }
        }
    }
}

TEST_P(ClassicTest, EachRatedSearchFollowsItsPlainReading)
{
    // Every classic method and every method from predicted vectors with the
    // rate of its vectors, each compared by 1000 SAD + the weight x the bits
    // against the median of its neighbours' final vectors: the positions, the
    // vectors and the sum of the points of two frame passes (the second
    // reading the first's vectors as the frame before's) against the plain
    // readings, whose early stops stay on the SAD.
    const std::int64_t lambdas_milli[] = {250, 40000};
    for (const Shape &shape : shapes) {
        if (shape.block > 64)
            continue;
        for (const FramePair &pair : frame_pairs(shape.width, shape.height)) {
            for (const int range : {1, 3, 7, INT_MAX}) {
                load_pyramids(shape.width, shape.height, shape.block, range, pair.prev, pair.cur);
                ASSERT_TRUE(create_point_marks());
                const PlainSearch plain{pair.prev, pair.cur, shape.width, shape.height, shape.block, range, 0, 0, {}, {}};
                const std::size_t blocks =
                    static_cast<std::size_t>((shape.width / shape.block) * (shape.height / shape.block));
                for (const std::int64_t lambda : lambdas_milli) {
                    for (const char *method : {"tss", "ntss", "4ss", "ds", "hexbs", "epzs", "umh", "tdls", "arps"}) {
                        const int m = find_search_method(method);
                        MotionHistory history;
                        Field before, now;
                        for (int pass = 0; pass < 2; pass++) {
                            std::vector<std::int32_t> expected, found(2 * blocks), vectors(2 * blocks);
                            const std::int64_t points = plain_rated_frame(method, plain, lambda, before, now, expected);
                            const VectorRate rate{lambda, 1, SubpelCost::sad, nullptr, nullptr, vectors.data()};
                            const std::int64_t got = search_frame_rated(m, found.data(), &history, rate);
                            ASSERT_EQ(found, expected) << method << " on " << pair.name << ", block " << shape.block
                                                       << ", range " << range << ", lambda " << lambda / 1000.0
                                                       << ", pass " << pass;
                            ASSERT_EQ(got, points) << method << " on " << pair.name << ", block " << shape.block
                                                   << ", range " << range << ", pass " << pass;
                            for (std::size_t b = 0; b < blocks; b++) {
                                ASSERT_EQ(vectors[2 * b], 4 * now[b].dy);
                                ASSERT_EQ(vectors[2 * b + 1], 4 * now[b].dx);
                            }
                            if (search_methods[m].needs_neighbours)
                                before = now;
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
