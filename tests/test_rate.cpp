// The rate of a vector (--lambda): the bit lengths of the signed Exp-Golomb
// codes and the median predictor on cases worked by hand, the reading of
// the weight of a bit, a small frame worked by hand where the rate moves a
// block, the rated exact and staged searches against plain readings, every
// method at lambda 0 against its unrated search, and the same vectors for
// every number of threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "motion/motion.h"
#include "pyramid/pyramid.h"
#include "settings/settings.h"
#include "tests/reference/reference.h"
#include "tests/support.h"
#include "util/util.h"

namespace {

using Vector = std::array<std::int64_t, 2>;

TEST(VectorRate, SignedGolombBitsWorkedByHand)
{
    // se(v): code numbers 0, 1, 2, 3, 4 for 0, 1, -1, 2, -2; a code number k
    // takes 2 floor(log2(k + 1)) + 1 bits.
    const struct {
        std::int64_t value;
        int bits;
    } cases[] = {
        {0, 1},  {1, 3},  {-1, 3}, {2, 5},  {-2, 5},  {3, 5},          {-3, 5},           {4, 7},
        {-4, 7}, {7, 7},  {-7, 7}, {8, 9},  {-8, 9},  {1 << 30, 63},   {-(1LL << 31), 65}, {15, 9},
        {16, 11},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(signed_golomb_bits(c.value), c.bits) << c.value;
        EXPECT_EQ(reference_golomb_bits(c.value), c.bits) << c.value;
    }
    for (std::int64_t v = -1000; v <= 1000; v++)
        ASSERT_EQ(signed_golomb_bits(v), reference_golomb_bits(v)) << v;
    // A vector's bits: both components against the prediction.
    const std::int32_t predicted[2] = {8, -4};
    EXPECT_EQ(vector_bits(8, -4, predicted), 2);
    EXPECT_EQ(vector_bits(9, -4, predicted), 4);
    EXPECT_EQ(vector_bits(0, 0, predicted), 9 + 7);
}

TEST(VectorRate, MedianPredictorWorkedByHand)
{
    // Three rows of three blocks, vectors in quarter pixels.
    const std::vector<std::int32_t> field = {
        4, -8, 0, 12, -4, 2,  //
        8, 8,  2, -2, 6,  0,  //
        1, 1,  3, 3,  5,  5,
    };
    const struct {
        int i, j;
        std::int32_t dy, dx;
    } cases[] = {
        {0, 0, 0, 0},   // no neighbour: zero
        {0, 1, 4, -8},  // the left one alone
        {0, 2, 0, 12},  // the left one alone
        {1, 0, 0, 0},   // median(0, 4, 0), median(0, -8, 12): the left counts as zero
        {1, 1, 0, 8},   // median(8, 0, -4), median(8, 12, 2)
        {1, 2, 0, 2},   // top-left for top-right: median(2, -4, 0), median(-2, 2, 12)
        {2, 1, 2, 0},   // median(8, 2, 6), median(8, -2, 0)
    };
    for (const auto &c : cases) {
        std::int32_t predicted[2] = {-99, -99};
        predicted_vector(field.data(), 3, c.i, c.j, predicted);
        EXPECT_EQ(predicted[0], c.dy) << c.i << "," << c.j;
        EXPECT_EQ(predicted[1], c.dx) << c.i << "," << c.j;
    }
    // One column: the top one is the only neighbour in the frame.
    const std::vector<std::int32_t> column = {5, -3, 7, 7};
    std::int32_t predicted[2];
    predicted_vector(column.data(), 1, 1, 0, predicted);
    EXPECT_EQ(predicted[0], 5);
    EXPECT_EQ(predicted[1], -3);
    // The bits of the three-by-three frame, each block against its prediction.
    std::int64_t bits = 0;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            predicted_vector(field.data(), 3, i, j, predicted);
            bits += vector_bits(field[6 * i + 2 * j], field[6 * i + 2 * j + 1], predicted);
        }
    EXPECT_EQ(frame_vector_bits(field.data(), 3, 3), bits);
}

TEST(VectorRate, LambdaIsReadExactly)
{
    const struct {
        const char *text;
        std::int64_t milli;
    } taken[] = {{"0", 0}, {"4", 4000}, {"0.85", 850}, {".5", 500}, {"007.125", 7125}, {"1000000", 1000000000},
                 {"0.001", 1}, {"2.50", 2500}};
    for (const auto &t : taken) {
        std::int64_t milli = -1;
        EXPECT_TRUE(parse_lambda(t.text, milli)) << t.text;
        EXPECT_EQ(milli, t.milli) << t.text;
    }
    for (const char *refused : {"", "-1", "+1", "1.2345", "0.0001", "1e3", "1.", ".", " 1", "1 ", "1000000.001",
                                "1000001", "99999999999999999999999", "0x10", "nan", "1,5"}) {
        std::int64_t milli = -1;
        EXPECT_FALSE(parse_lambda(refused, milli)) << refused;
        EXPECT_EQ(milli, -1) << refused;
    }
}

// A rated frame pass of a method with the weight lambda_milli, whole pixels:
// its positions and the final vectors; returns its points.
std::int64_t rated_pass(int method, std::int64_t lambda_milli, std::vector<std::int32_t> &positions,
                        std::vector<std::int32_t> &vectors, MotionHistory *history = nullptr)
{
    const int blocks = (settings.width / settings.block_size) * (settings.height / settings.block_size);
    positions.assign(2 * static_cast<std::size_t>(std::max(blocks, 0)), -1);
    vectors.assign(2 * static_cast<std::size_t>(std::max(blocks, 0)), -1);
    const VectorRate rate{lambda_milli, 1, SubpelCost::sad, nullptr, nullptr, vectors.data()};
    return search_frame_rated(method, positions.data(), history, rate);
}

TEST(VectorRate, ARateMovesABlockToItsPrediction)
{
    // A frame of 40 x 20, blocks of 16, range 3: two blocks in a row. The
    // previous frame is flat (100) but for a random texture in rows 2 to 17,
    // columns 3 to 12; the left block is the previous frame at (2, 3), SAD 0
    // there and thousands elsewhere, and the right block is flat (101), whose
    // every position in its window (rows 0 to 3, columns 13 to 19) is flat in
    // the previous frame, SAD 256 everywhere. Without rate the exact search
    // takes the first in raster order, (0, 13): vector (0, -3). With a rate
    // its prediction is the left block's vector (2, 3), 2 bits against 18 for
    // (0, -3); a weight large enough sends the left block to its own
    // prediction, the zero vector, and the right block after it.
    constexpr int width = 40, height = 20;
    std::vector<std::uint8_t> prev(width * height, 100), cur(width * height, 101);
    const auto texture = random_pixels(width, height, 5);
    for (int r = 2; r < 18; r++)
        for (int c = 3; c < 13; c++)
            prev[r * width + c] = texture[r * width + c];
    for (int r = 0; r < 16; r++)
        for (int c = 0; c < 16; c++)
            cur[r * width + c] = prev[(r + 2) * width + c + 3];
    load_pyramids(width, height, 16, 3, prev, cur);
    const struct {
        std::int64_t lambda_milli;
        Vector left, right;
        std::int64_t bits;
    } cases[] = {
        {0, {2, 3}, {0, -3}, 18 + 20},
        {1000, {2, 3}, {2, 3}, 18 + 2},
        {1000000000, {0, 0}, {0, 0}, 2 + 2},
    };
    for (const auto &c : cases) {
        std::vector<std::int32_t> positions, vectors;
        rated_pass(exhaustive_method, c.lambda_milli, positions, vectors);
        EXPECT_EQ(positions, (std::vector<std::int32_t>{static_cast<std::int32_t>(c.left[0]),
                                                        static_cast<std::int32_t>(c.left[1]),
                                                        static_cast<std::int32_t>(c.right[0]),
                                                        static_cast<std::int32_t>(16 + c.right[1])}))
            << "lambda " << c.lambda_milli / 1000.0;
        EXPECT_EQ(vectors, (std::vector<std::int32_t>{static_cast<std::int32_t>(4 * c.left[0]),
                                                      static_cast<std::int32_t>(4 * c.left[1]),
                                                      static_cast<std::int32_t>(4 * c.right[0]),
                                                      static_cast<std::int32_t>(4 * c.right[1])}))
            << "lambda " << c.lambda_milli / 1000.0;
        EXPECT_EQ(frame_vector_bits(vectors.data(), 1, 2), c.bits) << "lambda " << c.lambda_milli / 1000.0;
    }
    // With a weight of 1 every method keeps the left block's vector (its
    // rate is small beside the SADs of the texture), and those that find
    // (2, 3) there (exhaustive, hexbs, umh) move the right block to it.
    ASSERT_TRUE(create_point_marks());
    for (int m = 0; m < search_method_count; m++) {
        std::vector<std::int32_t> unrated(4), positions, vectors;
        search_frame(m, unrated.data());
        rated_pass(m, 1000, positions, vectors);
        EXPECT_EQ(positions[0], unrated[0]) << search_methods[m].name;
        EXPECT_EQ(positions[1], unrated[1]) << search_methods[m].name;
        if (unrated[0] == 2 && unrated[1] == 3) {
            EXPECT_EQ(positions[2], 2) << search_methods[m].name;
            EXPECT_EQ(positions[3], 19) << search_methods[m].name;
        }
    }
    release_pyramids();
}

// A smooth frame of waves, so that the searches go far.
std::vector<std::uint8_t> waves(int width, int height)
{
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height);
    for (int r = 0; r < height; r++)
        for (int c = 0; c < width; c++)
            pixels[static_cast<std::size_t>(r) * width + c] =
                static_cast<std::uint8_t>(128 + 100 * std::sin(r / 7.0) * std::cos(c / 9.0));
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
    auto levels = random_pixels(width, height, 3), levels_moved = random_pixels(width, height, 4);
    for (auto *frame : {&levels, &levels_moved})
        for (auto &p : *frame)
            p = p < 128 ? 0 : 100;
    const std::size_t size = static_cast<std::size_t>(width) * height;
    return {
        {"random", random_pixels(width, height, 1), random_pixels(width, height, 2)},
        {"texture moved", texture, shifted(texture, width, height, 3, -2)},
        {"waves moved", smooth, shifted(smooth, width, height, 5, -6)},
        {"flat", std::vector<std::uint8_t>(size, 30), std::vector<std::uint8_t>(size, 200)},
        {"two levels", levels, levels_moved},
    };
}

struct Shape {
    int width, height, block;
};
constexpr Shape shapes[] = {{24, 20, 1}, {30, 26, 2}, {48, 40, 4}, {64, 48, 8}, {64, 48, 16}, {150, 140, 128}};
constexpr int ranges[] = {0, 1, 3, 5, 8, -3, INT_MAX};
constexpr std::int64_t lambdas_milli[] = {0, 125, 2000, 50000};

// The plain rated exact search of the block at (row, col): every position
// of the window, 1000 SAD + the weight x its bits, the first least in raster
// order.
std::pair<int, int> plain_rated_exact(const FramePair &pair, const Shape &shape, int range, int row, int col,
                                      const ReferenceRate &rate)
{
    const std::int64_t reach = std::max(range, 0);
    std::int64_t best = -1;
    std::pair<int, int> found{row, col};
    for (int y = 0; y + shape.block <= shape.height; y++)
        for (int x = 0; x + shape.block <= shape.width; x++) {
            if (std::abs(std::int64_t{y} - row) > reach || std::abs(std::int64_t{x} - col) > reach)
                continue;
            std::int64_t sad = 0;
            for (int i = 0; i < shape.block; i++)
                for (int j = 0; j < shape.block; j++)
                    sad += std::abs(pair.cur[(row + i) * shape.width + col + j] -
                                    pair.prev[(y + i) * shape.width + x + j]);
            const std::int64_t cost =
                1000 * sad + rate.lambda_milli * reference_vector_bits(rate, 4 * (y - row), 4 * (x - col));
            if (best < 0 || cost < best) {
                best = cost;
                found = {y, x};
            }
        }
    return found;
}

} // namespace

TEST(VectorRate, RatedExactAndStagedSearchesFollowTheirPlainReadings)
{
    // Each block's plain reading predicts from the plain field of the blocks
    // before it in raster order; the positions, the vectors and the points
    // of every block against the rated frame pass.
    for (const Shape &shape : shapes) {
        for (const FramePair &pair : frame_pairs(shape.width, shape.height)) {
            const ReferenceFrame prev{shape.width, shape.height, pair.prev}, cur{shape.width, shape.height, pair.cur};
            for (const int range : ranges) {
                load_pyramids(shape.width, shape.height, shape.block, range, pair.prev, pair.cur);
                const int per_row = shape.width / shape.block, rows = shape.height / shape.block;
                for (const std::int64_t lambda : lambdas_milli) {
                    for (const int method : {pyramid_method, exhaustive_method}) {
                        std::vector<std::int64_t> field(2 * static_cast<std::size_t>(per_row * rows));
                        std::vector<std::int32_t> expected;
                        std::int64_t points = 0;
                        for (int i = 0; i < rows; i++) {
                            for (int j = 0; j < per_row; j++) {
                                const int row = i * shape.block, col = j * shape.block;
                                const ReferenceRate rate = reference_rate(lambda, field, per_row, i, j);
                                std::pair<int, int> found;
                                if (method == exhaustive_method) {
                                    found = plain_rated_exact(pair, shape, range, row, col, rate);
                                    const std::int64_t reach = std::max(range, 0);
                                    const auto span = [&](int at, int size) {
                                        return std::min<std::int64_t>(at + reach, size - shape.block) -
                                               std::max<std::int64_t>(at - reach, 0) + 1;
                                    };
                                    points += span(row, shape.height) * span(col, shape.width);
                                } else {
                                    std::vector<std::pair<int, int>> offered;
                                    reference_search_block(prev, cur, shape.block, range, row, col, found.first,
                                                           found.second, &offered, &rate);
                                    points += static_cast<std::int64_t>(
                                        std::set<std::pair<int, int>>(offered.begin(), offered.end()).size());
                                }
                                field[2 * static_cast<std::size_t>(i * per_row + j)] = 4 * (found.first - row);
                                field[2 * static_cast<std::size_t>(i * per_row + j) + 1] = 4 * (found.second - col);
                                expected.push_back(found.first);
                                expected.push_back(found.second);
                            }
                        }
                        std::vector<std::int32_t> positions, vectors;
                        const std::int64_t got = rated_pass(method, lambda, positions, vectors);
                        ASSERT_EQ(positions, expected)
                            << search_methods[method].name << " on " << pair.name << ", block " << shape.block
                            << ", range " << range << ", lambda " << lambda / 1000.0;
                        ASSERT_EQ(got, points) << search_methods[method].name << " on " << pair.name << ", block "
                                               << shape.block << ", range " << range;
                        ASSERT_EQ(std::vector<std::int64_t>(vectors.begin(), vectors.end()), field);
                    }
                }
                release_pyramids();
            }
        }
    }
}

TEST(VectorRate, NoWeightGivesTheUnratedVectorsOfEveryMethod)
{
    // A weight of 0 multiplies every cost by 1000 and adds nothing: every
    // method finds what it finds unrated, on every frame of the table, twice
    // over so that the searches from predicted vectors read a frame before.
    for (const Shape &shape : shapes) {
        for (const FramePair &pair : frame_pairs(shape.width, shape.height)) {
            for (const int range : {1, 5, 8, INT_MAX}) {
                load_pyramids(shape.width, shape.height, shape.block, range, pair.prev, pair.cur);
                ASSERT_TRUE(create_point_marks());
                for (int m = 0; m < search_method_count; m++) {
                    MotionHistory unrated_history, rated_history;
                    for (int pass = 0; pass < 2; pass++) {
                        std::vector<std::int32_t> unrated(
                            2 * static_cast<std::size_t>((shape.width / shape.block) * (shape.height / shape.block)));
                        std::vector<std::int32_t> positions, vectors;
                        search_frame(m, unrated.data(), &unrated_history);
                        rated_pass(m, 0, positions, vectors, &rated_history);
                        ASSERT_EQ(positions, unrated) << search_methods[m].name << " on " << pair.name << ", block "
                                                      << shape.block << ", range " << range << ", pass " << pass;
                    }
                }
                release_pyramids();
            }
        }
    }
}

class RatedThreads : public testing::TestWithParam<int> {
protected:
    void TearDown() override
    {
        start_pool(1);
        release_pyramids();
    }
};

TEST_P(RatedThreads, EveryMethodFindsTheSameForEveryThreadCount)
{
    // Wavefronts: a block waits for its top-right neighbour, so every count
    // of threads gives the vectors of one thread.
    const Shape shape{120, 96, 8};
    const FramePair pair = frame_pairs(shape.width, shape.height)[2];
    for (int m = 0; m < search_method_count; m++) {
        ASSERT_TRUE(start_pool(1));
        load_pyramids(shape.width, shape.height, shape.block, 7, pair.prev, pair.cur);
        ASSERT_TRUE(create_point_marks());
        std::vector<std::int32_t> one_positions, one_vectors;
        const std::int64_t one_points = rated_pass(m, 4500, one_positions, one_vectors);
        ASSERT_TRUE(start_pool(GetParam()));
        std::vector<std::int32_t> positions, vectors;
        const std::int64_t points = rated_pass(m, 4500, positions, vectors);
        EXPECT_EQ(positions, one_positions) << search_methods[m].name;
        EXPECT_EQ(vectors, one_vectors) << search_methods[m].name;
        EXPECT_EQ(points, one_points) << search_methods[m].name;
        release_pyramids();
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, RatedThreads, testing::Values(2, 3, 16));

TEST(VectorRate, RefinedVectorsPredictTheBlocksAfterThem)
{
    // With quarter pixels the refinement of a block, weighed by its rate,
    // follows its whole-pixel search in the same pass, and the blocks after
    // it predict from its refined vector: each block's match is the plain
    // rated exact search's and its vector the rated refinement's, both with
    // the prediction from the final vectors before it.
    const Shape shape{64, 48, 8};
    const int range = 4;
    const FramePair pair = frame_pairs(shape.width, shape.height)[2];
    load_pyramids(shape.width, shape.height, shape.block, range, pair.prev, pair.cur);
    SubpelReference reference{};
    reference.whole = prev_bytes;
    ASSERT_TRUE(create_half_planes(reference));
    fill_half_planes(reference, 0, shape.height);
    const int per_row = shape.width / shape.block, rows = shape.height / shape.block;
    std::vector<std::int32_t> positions(2 * per_row * rows), vectors(2 * per_row * rows);
    const std::int64_t lambda = 3000;
    const VectorRate rate{lambda, 4, SubpelCost::satd, cur_bytes, &reference, vectors.data()};
    search_frame_rated(exhaustive_method, positions.data(), nullptr, rate);
    const std::vector<std::int64_t> field(vectors.begin(), vectors.end());
    int fractional = 0;
    for (int i = 0; i < rows; i++) {
        for (int j = 0; j < per_row; j++) {
            const int k = i * per_row + j, row = i * shape.block, col = j * shape.block;
            const ReferenceRate plain = reference_rate(lambda, field, per_row, i, j);
            const std::pair<int, int> match = plain_rated_exact(pair, shape, range, row, col, plain);
            ASSERT_EQ(positions[2 * k], match.first) << "block " << i << "," << j;
            ASSERT_EQ(positions[2 * k + 1], match.second) << "block " << i << "," << j;
            const RateTerm term{lambda,
                                {static_cast<std::int32_t>(plain.predicted_dy), static_cast<std::int32_t>(plain.predicted_dx)}};
            int vector_row, vector_col;
            refine_subpel_rated(cur_bytes, reference, row, col, match.first, match.second, 4, SubpelCost::satd, term,
                                vector_row, vector_col);
            ASSERT_EQ(vectors[2 * k], vector_row) << "block " << i << "," << j;
            ASSERT_EQ(vectors[2 * k + 1], vector_col) << "block " << i << "," << j;
            fractional += vector_row % 4 != 0 || vector_col % 4 != 0;
        }
    }
    EXPECT_GT(fractional, 0);
    release_image(reference.horizontal);
    release_image(reference.vertical);
    release_image(reference.centre);
    release_pyramids();
}
