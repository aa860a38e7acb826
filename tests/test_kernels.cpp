// Each kernel of the searches, as the table of compiled copies gives it for a
// block size and a kernel path, against the plain reading of what it
// computes, for every block size class and both kernel paths, on seeded
// random samples and on the worst cases of the byte range: the exact SAD
// from bytes, the SADs of a stage's eight neighbours and the block totals of
// the block search, the strided level cost of the sizes not known at compile
// time, the level costs summed from level-0 differences, and the exact search's
// SADs and bounds of a group of eight candidates, whose sums of differences
// of all black against all white reach the limit of their 16-bit parts, its
// 16-bit bounds of sixteen candidates at blocks of 16, its wide kernels on
// AVX-512 (sixteen candidates' SADs, thirty-two candidates' bounds), and
// the prediction of a block from bytes, whose sums of squares of the largest
// difference pass 32 bits at the largest blocks.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "motion/motion.h"
#include "util/simd.h"
#include "util/util.h"

namespace {

// Level-0 samples of a frame wider than the blocks, so that rows are apart,
// as integers and as the bytes that the search reads them from.
struct Samples {
    int width = 0;
    int height = 0;
    std::vector<std::int32_t> values;
    std::vector<std::uint8_t> bytes;
    const std::int32_t *at(int r, int c) const { return values.data() + r * width + c; }
    const std::uint8_t *byte_at(int r, int c) const { return bytes.data() + r * width + c; }
};

struct Fill {
    const char *name;
    // The level-0 sample at (r, c) of the current frame (cur true) or the
    // previous one.
    std::int32_t (*value)(bool cur, int r, int c, std::uint32_t random);
};

const Fill fills[] = {
    {"random", [](bool, int, int, std::uint32_t random) { return static_cast<std::int32_t>(random >> 24); }},
    // Every difference is the largest one.
    {"black_against_white", [](bool cur, int, int, std::uint32_t) { return cur ? 0 : 255; }},
    {"white_against_black", [](bool cur, int, int, std::uint32_t) { return cur ? 255 : 0; }},
    // Differences of both signs that cancel in every square of two or more.
    {"checker_against_inverse",
     [](bool cur, int r, int c, std::uint32_t) { return ((r + c) % 2 == 0) == cur ? 255 : 0; }},
    {"equal", [](bool, int r, int c, std::uint32_t) { return (r * 7 + c * 3) % 256; }},
};

Samples make_samples(int block, bool cur, const Fill &fill, std::uint32_t seed)
{
    Samples s;
    // Room on the right for the eight candidates of a group and the samples
    // past them that a group's kernel reads.
    s.width = block + 24;
    s.height = block + 5;
    s.values.resize(static_cast<std::size_t>(s.width) * s.height);
    for (int r = 0; r < s.height; r++)
        for (int c = 0; c < s.width; c++) {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            s.values[static_cast<std::size_t>(r) * s.width + c] = fill.value(cur, r, c, seed);
        }
    s.bytes.assign(s.values.begin(), s.values.end());
    return s;
}

// The level-k cost of the plain reading: the sums of the 2^k squares that tile
// the block, compared square by square.
std::int64_t plain_cost(const Samples &cur, int cr, int cc, const Samples &prev, int pr, int pc, int block, int k)
{
    const int side = 1 << k;
    std::int64_t cost = 0;
    for (int i = 0; i < block; i += side)
        for (int j = 0; j < block; j += side) {
            std::int64_t a = 0, b = 0;
            for (int y = 0; y < side; y++)
                for (int x = 0; x < side; x++) {
                    a += *cur.at(cr + i + y, cc + j + x);
                    b += *prev.at(pr + i + y, pc + j + x);
                }
            cost += std::llabs(a - b);
        }
    return cost;
}

// Level k of a frame of level-0 samples, over the positions whose square fits.
Samples level_of(const Samples &s, int k)
{
    const int side = 1 << k;
    Samples level = s;
    for (int r = 0; r + side <= s.height; r++)
        for (int c = 0; c + side <= s.width; c++) {
            std::int32_t sum = 0;
            for (int y = 0; y < side; y++)
                for (int x = 0; x < side; x++)
                    sum += *s.at(r + y, c + x);
            level.values[static_cast<std::size_t>(r) * s.width + c] = sum;
        }
    return level;
}

constexpr int block_sizes[] = {1, 2, 4, 8, 16, 32, 64, 128};
constexpr bool kernel_paths[] = {false, true};

using Kernels = std::tuple<int, bool>;

class KernelMatchesPlain : public ::testing::TestWithParam<Kernels> {
protected:
    void SetUp() override
    {
        block_ = std::get<0>(GetParam());
        avx2_ = std::get<1>(GetParam()) ? 1 : 0;
        if (avx2_ != 0 && set_avx2_kernels(1) != 1)
            GTEST_SKIP() << "this processor has no AVX2";
        init_motion_kernels(kernels_, block_, avx2_, 0);
    }

    int levels() const
    {
        int k = 0;
        while ((1 << k) < block_)
            k++;
        return k;
    }

    int block_ = 0;
    int avx2_ = 0;
    MotionKernels kernels_{};
};

// The blocks at offsets that put the candidate's rows out of step with the
// current block's, both inside the frame.
constexpr int offsets[][4] = {{0, 0, 0, 0}, {1, 3, 4, 0}, {5, 13, 0, 7}};

// The current block's corners of the frame, for the kernels of many
// candidates.
constexpr int offsets_of_current[][2] = {{0, 0}, {5, 24}};

TEST_P(KernelMatchesPlain, ExactSad)
{
    for (const Fill &fill : fills)
        for (std::uint32_t seed : {1u, 77u}) {
            const Samples cur = make_samples(block_, true, fill, seed);
            const Samples prev = make_samples(block_, false, fill, seed + 1000);
            for (const auto &o : offsets) {
                const std::int64_t want = plain_cost(cur, o[0], o[1], prev, o[2], o[3], block_, 0);
                EXPECT_EQ(kernels_.exact_sad(block_, cur.byte_at(o[0], o[1]), prev.byte_at(o[2], o[3]), cur.width),
                          want)
                    << fill.name << ", seed " << seed << ", current (" << o[0] << ", " << o[1] << ")";
            }
        }
}

// The eight neighbours of a stage of the block search at steps 1 and 2,
// around centres whose neighbours reach two opposite corners of the frame.
TEST_P(KernelMatchesPlain, NeighbourSads)
{
    constexpr int directions[8][2] = {{+1, 0}, {-1, 0}, {0, +1}, {0, -1}, {+1, +1}, {-1, +1}, {+1, -1}, {-1, -1}};
    for (const Fill &fill : fills)
        for (std::uint32_t seed : {21u, 58u}) {
            const Samples cur = make_samples(block_, true, fill, seed);
            const Samples prev = make_samples(block_, false, fill, seed + 1000);
            for (const int step : {1, 2})
                for (const bool top_left : {true, false}) {
                    // The frame is 5 rows and 24 columns larger than the block.
                    const int centre_row = top_left ? step : 5 - step;
                    const int centre_col = top_left ? step : 24 - step;
                    std::ptrdiff_t neighbour_offsets[8];
                    for (int k = 0; k < 8; k++)
                        neighbour_offsets[k] = step * (directions[k][0] * cur.width + directions[k][1]);
                    for (const auto &o : offsets_of_current) {
                        std::int32_t sads[8];
                        kernels_.neighbour_sads(block_, cur.byte_at(o[0], o[1]),
                                                prev.byte_at(centre_row, centre_col), neighbour_offsets, cur.width,
                                                sads);
                        for (int k = 0; k < 8; k++)
                            EXPECT_EQ(sads[k], plain_cost(cur, o[0], o[1], prev,
                                                          centre_row + step * directions[k][0],
                                                          centre_col + step * directions[k][1], block_, 0))
                                << fill.name << ", seed " << seed << ", step " << step << ", neighbour " << k;
                    }
                }
        }
}

TEST_P(KernelMatchesPlain, BlockTotal)
{
    for (const Fill &fill : fills) {
        const Samples prev = make_samples(block_, false, fill, 31);
        for (const auto &o : offsets) {
            std::int64_t want = 0;
            for (int i = 0; i < block_; i++)
                for (int j = 0; j < block_; j++)
                    want += *prev.at(o[2] + i, o[3] + j);
            EXPECT_EQ(kernels_.block_total(block_, prev.byte_at(o[2], o[3]), prev.width), want) << fill.name;
        }
    }
}

TEST_P(KernelMatchesPlain, StridedLevelCost)
{
    for (const Fill &fill : fills) {
        const Samples cur = make_samples(block_, true, fill, 5);
        const Samples prev = make_samples(block_, false, fill, 6);
        for (int k = 0; k <= levels(); k++) {
            const Samples cur_level = level_of(cur, k);
            const Samples prev_level = level_of(prev, k);
            for (const auto &o : offsets) {
                EXPECT_EQ(kernels_.strided_cost(block_, 1 << k, cur_level.at(o[0], o[1]), prev_level.at(o[2], o[3]),
                                                cur.width),
                          plain_cost(cur, o[0], o[1], prev, o[2], o[3], block_, k))
                    << fill.name << ", level " << k;
            }
        }
    }
}

// Summed from level 0 for the block sizes known at compile time; the others
// take their level costs from the levels.
using SummedCostsMatchPlain = KernelMatchesPlain;
constexpr int summed_block_sizes[] = {4, 8, 16, 32, 64};

TEST_P(SummedCostsMatchPlain, LevelCostsFromDifferences)
{
    for (const Fill &fill : fills)
        for (const auto &o : offsets) {
            const Samples cur = make_samples(block_, true, fill, 9);
            const Samples prev = make_samples(block_, false, fill, 10);
            std::int32_t costs[8] = {};
            kernels_.between_level_costs(cur.byte_at(o[0], o[1]), prev.byte_at(o[2], o[3]), cur.width, levels() - 1,
                                         costs);
            for (int k = 1; k < levels(); k++)
                EXPECT_EQ(costs[k], plain_cost(cur, o[0], o[1], prev, o[2], o[3], block_, k))
                    << fill.name << ", level " << k;
        }
}

// The exact search's group kernels, for the block sizes it searches by
// groups: eight candidates at consecutive columns from the one given.
using GroupKernelsMatchPlain = KernelMatchesPlain;
constexpr int group_lanes = 8;

TEST_P(GroupKernelsMatchPlain, SadsOfEightCandidates)
{
#if !BLOCKMOTION_HAS_AVX2_TARGET
    GTEST_SKIP() << "the exact search takes groups only on x86";
#endif
    for (const Fill &fill : fills)
        for (std::uint32_t seed : {3u, 91u}) {
            const Samples cur = make_samples(block_, true, fill, seed);
            const Samples prev = make_samples(block_, false, fill, seed + 1000);
            for (const auto &o : offsets) {
                std::int64_t want[group_lanes];
                std::int64_t least = std::numeric_limits<std::int64_t>::max();
                for (int l = 0; l < group_lanes; l++) {
                    want[l] = plain_cost(cur, o[0], o[1], prev, o[2], o[3] + l, block_, 0);
                    least = std::min(least, want[l]);
                }
                // No limit; limits that leave the least SAD just in and just
                // out; below every SAD; and one no SAD reaches.
                const std::int64_t limits[] = {std::numeric_limits<std::int32_t>::max(), least, least - 1, -1,
                                               std::min<std::int64_t>(least / 3, least - 1)};
                for (const std::int64_t limit : limits) {
                    std::int32_t sads[group_lanes];
                    kernels_.group_sads(cur.byte_at(o[0], o[1]), prev.byte_at(o[2], o[3]), cur.width,
                                        static_cast<std::int32_t>(limit), sads);
                    // Every SAD in full, or all of them past the limit and
                    // none above its SAD: the kernel stopped early.
                    bool exact = true;
                    bool past = true;
                    for (int l = 0; l < group_lanes; l++) {
                        exact = exact && sads[l] == want[l];
                        past = past && sads[l] > limit && sads[l] <= want[l];
                    }
                    EXPECT_TRUE(exact || (past && least > limit))
                        << fill.name << ", seed " << seed << ", current (" << o[0] << ", " << o[1] << "), limit "
                        << limit << ", lane 0 " << sads[0] << " for " << want[0];
                }
            }
        }
}

TEST_P(GroupKernelsMatchPlain, BoundsOfEightCandidatesAtEachLevel)
{
#if !BLOCKMOTION_HAS_AVX2_TARGET
    GTEST_SKIP() << "the exact search takes groups only on x86";
#endif
    for (const Fill &fill : fills) {
        const Samples cur = make_samples(block_, true, fill, 13);
        const Samples prev = make_samples(block_, false, fill, 14);
        // From the top level down to squares of 4, the finest a group's bound uses.
        for (int k = levels(); k >= 2; k--) {
            const Samples cur_level = level_of(cur, k);
            const Samples prev_level = level_of(prev, k);
            for (const auto &o : offsets) {
                std::int32_t bounds[group_lanes];
                kernels_.group_bound(1 << k, cur_level.at(o[0], o[1]), prev_level.at(o[2], o[3]), cur.width, bounds);
                for (int l = 0; l < group_lanes; l++)
                    EXPECT_EQ(bounds[l], plain_cost(cur, o[0], o[1], prev, o[2], o[3] + l, block_, k))
                        << fill.name << ", level " << k << ", lane " << l;
            }
        }
    }
}

// The exact search's bounds of 16 candidates at blocks of 16 from 16-bit
// tables of square sums: a candidate's two bits set exactly where its bound
// at squares of 8 is at most the limit, for limits that leave every
// candidate, none, and those on either side of the least and of one in the
// middle; all black against all white reaches the 16-bit bound's largest.
using SquareSurvivorsMatchPlain = KernelMatchesPlain;

TEST_P(SquareSurvivorsMatchPlain, BoundsOfSixteenCandidates)
{
#if !BLOCKMOTION_HAS_AVX2_TARGET
    GTEST_SKIP() << "the exact search takes groups only on x86";
#endif
    constexpr int lanes = 16;
    for (const Fill &fill : fills)
        for (std::uint32_t seed : {17u, 29u}) {
            const Samples cur = make_samples(block_, true, fill, seed);
            const Samples prev = make_samples(block_, false, fill, seed + 1000);
            const Samples sums = level_of(prev, 3);
            std::vector<std::uint16_t> table(sums.values.begin(), sums.values.end());
            for (const auto &o : offsets) {
                const int cr = o[0], cc = o[1], pr = o[2], pc = o[3];
                std::uint16_t cur_sums[4];
                const Samples cur_level = level_of(cur, 3);
                for (int i = 0; i < 2; i++)
                    for (int j = 0; j < 2; j++)
                        cur_sums[i * 2 + j] = static_cast<std::uint16_t>(*cur_level.at(cr + 8 * i, cc + 8 * j));
                std::int64_t want[lanes];
                std::vector<std::int64_t> sorted;
                for (int l = 0; l < lanes; l++) {
                    want[l] = plain_cost(cur, cr, cc, prev, pr, pc + l, block_, 3);
                    sorted.push_back(want[l]);
                }
                std::sort(sorted.begin(), sorted.end());
                const std::int64_t limits[] = {0xffff, 0, sorted[0], sorted[0] - 1, sorted[lanes / 2],
                                               sorted[lanes / 2] - 1, sorted[lanes - 1] - 1};
                for (const std::int64_t limit : limits) {
                    if (limit < 0)
                        continue;
                    const std::uint32_t bits =
                        kernels_.square_survivors(table.data() + pr * sums.width + pc,
                                                  table.data() + (pr + 8) * sums.width + pc, cur_sums,
                                                  static_cast<std::uint16_t>(limit));
                    for (int l = 0; l < lanes; l++)
                        EXPECT_EQ(bits >> (2 * l) & 3, want[l] <= limit ? 3u : 0u)
                            << fill.name << ", seed " << seed << ", current (" << cr << ", " << cc << "), row " << pr
                            << ", lane " << l << ", bound " << want[l] << ", limit " << limit;
                }
            }
        }
}

// The exact search's wide kernels at blocks of 16, where the processor has
// AVX-512: the SADs of 16 candidates against the plain reading, in full or
// stopped early only once every candidate it is told of is past the limit,
// and the bounds of 32 candidates from the 16-bit tables of square sums.
class WideKernelsMatchPlain : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (avx512_kernels() == 0)
            GTEST_SKIP() << "this processor has no AVX-512";
        init_motion_kernels(kernels_, 16, 1, 1);
        ASSERT_NE(kernels_.wide_group_sads, nullptr);
        ASSERT_NE(kernels_.wide_square_survivors, nullptr);
    }

    // Frames with room for 32 candidates right of every offset and the
    // bytes and table entries past them that the kernels read.
    static constexpr int room = 48;
    MotionKernels kernels_{};
};

TEST_F(WideKernelsMatchPlain, SadsOfSixteenCandidates)
{
    constexpr int lanes = 16;
    for (const Fill &fill : fills)
        for (std::uint32_t seed : {5u, 77u}) {
            const Samples cur = make_samples(16 + room, true, fill, seed);
            const Samples prev = make_samples(16 + room, false, fill, seed + 1000);
            for (const auto &o : offsets) {
                std::int64_t want[lanes];
                for (int l = 0; l < lanes; l++)
                    want[l] = plain_cost(cur, o[0], o[1], prev, o[2], o[3] + l, 16, 0);
                // All candidates, the first, the last, and all but the last.
                for (const std::uint16_t live : {0xffff, 0x0001, 0x8000, 0x7fff}) {
                    std::int64_t least = std::numeric_limits<std::int64_t>::max();
                    for (int l = 0; l < lanes; l++)
                        if ((live >> l & 1) != 0)
                            least = std::min(least, want[l]);
                    const std::int64_t limits[] = {0xffff, least, least - 1, least / 3, 0};
                    for (const std::int64_t limit : limits) {
                        if (limit < 0)
                            continue;
                        std::uint16_t sads[lanes];
                        kernels_.wide_group_sads(cur.byte_at(o[0], o[1]), prev.byte_at(o[2], o[3]), cur.width,
                                                 static_cast<std::uint16_t>(limit), live, sads);
                        bool exact = true;
                        bool past = true;
                        for (int l = 0; l < lanes; l++) {
                            exact = exact && sads[l] == want[l];
                            if ((live >> l & 1) != 0)
                                past = past && sads[l] > limit && sads[l] <= want[l];
                        }
                        EXPECT_TRUE(exact || (past && least > limit))
                            << fill.name << ", seed " << seed << ", current (" << o[0] << ", " << o[1]
                            << "), live " << live << ", limit " << limit << ", lane 0 " << sads[0] << " for "
                            << want[0];
                    }
                }
            }
        }
}

TEST_F(WideKernelsMatchPlain, BoundsOfThirtyTwoCandidates)
{
    constexpr int lanes = 32;
    for (const Fill &fill : fills)
        for (std::uint32_t seed : {19u, 31u}) {
            const Samples cur = make_samples(16 + room, true, fill, seed);
            const Samples prev = make_samples(16 + room, false, fill, seed + 1000);
            const Samples sums = level_of(prev, 3);
            const std::vector<std::uint16_t> table(sums.values.begin(), sums.values.end());
            const Samples cur_level = level_of(cur, 3);
            for (const auto &o : offsets) {
                const int cr = o[0], cc = o[1], pr = o[2], pc = o[3];
                std::uint16_t cur_sums[4];
                for (int i = 0; i < 2; i++)
                    for (int j = 0; j < 2; j++)
                        cur_sums[i * 2 + j] = static_cast<std::uint16_t>(*cur_level.at(cr + 8 * i, cc + 8 * j));
                std::vector<std::int64_t> want(lanes);
                for (int l = 0; l < lanes; l++)
                    want[l] = plain_cost(cur, cr, cc, prev, pr, pc + l, 16, 3);
                std::vector<std::int64_t> sorted = want;
                std::sort(sorted.begin(), sorted.end());
                const std::int64_t limits[] = {0xffff, 0, sorted[0], sorted[0] - 1, sorted[lanes / 2],
                                               sorted[lanes / 2] - 1, sorted[lanes - 1] - 1};
                for (const std::int64_t limit : limits) {
                    if (limit < 0)
                        continue;
                    const std::uint32_t bits = kernels_.wide_square_survivors(
                        table.data() + pr * sums.width + pc, table.data() + (pr + 8) * sums.width + pc, cur_sums,
                        static_cast<std::uint16_t>(limit));
                    for (int l = 0; l < lanes; l++)
                        EXPECT_EQ(bits >> l & 1, want[l] <= limit ? 1u : 0u)
                            << fill.name << ", seed " << seed << ", current (" << cr << ", " << cc << "), row " << pr
                            << ", lane " << l << ", bound " << want[l] << ", limit " << limit;
                }
            }
        }
}

// The prediction of a block from bytes: the match copied, nothing else
// written, its SSD and SAD those of the plain reading, and the same measures
// without a compensated frame to copy to; blocks up to 512, whose
// sum of squares of all black against all white passes 2^34.
using PredictionMatchesPlain = KernelMatchesPlain;
constexpr int prediction_block_sizes[] = {1, 2, 4, 8, 16, 32, 64, 128, 512};

TEST_P(PredictionMatchesPlain, CopiesTheMatchAndMeasuresIt)
{
    for (const Fill &fill : fills)
        for (std::uint32_t seed : {21u, 4242u}) {
            const Samples cur = make_samples(block_, true, fill, seed);
            const Samples prev = make_samples(block_, false, fill, seed + 1000);
            for (const auto &o : offsets) {
                // The compensated frame: a pattern that the copy must keep outside the block.
                std::vector<std::uint8_t> comp(cur.bytes.size());
                for (std::size_t k = 0; k < comp.size(); k++)
                    comp[k] = static_cast<std::uint8_t>(k * 37 + 11);
                std::vector<std::uint8_t> want = comp;
                std::int64_t want_ssd = 0;
                for (int i = 0; i < block_; i++)
                    for (int j = 0; j < block_; j++) {
                        const std::int64_t d = *cur.at(o[0] + i, o[1] + j) - *prev.at(o[2] + i, o[3] + j);
                        want_ssd += d * d;
                        want[static_cast<std::size_t>(o[0] + i) * cur.width + o[1] + j] =
                            *prev.byte_at(o[2] + i, o[3] + j);
                    }
                std::int32_t sad = -1;
                const std::int64_t ssd = kernels_.block_prediction(
                    block_, cur.byte_at(o[0], o[1]), prev.byte_at(o[2], o[3]),
                    comp.data() + static_cast<std::size_t>(o[0]) * cur.width + o[1], cur.width, sad);
                EXPECT_EQ(ssd, want_ssd) << fill.name << ", seed " << seed << ", current (" << o[0] << ", " << o[1] << ")";
                EXPECT_EQ(sad, plain_cost(cur, o[0], o[1], prev, o[2], o[3], block_, 0)) << fill.name;
                EXPECT_EQ(comp, want) << fill.name << ", seed " << seed;
                // Without a compensated frame: the same measures.
                std::int32_t measured_sad = -1;
                EXPECT_EQ(kernels_.block_prediction(block_, cur.byte_at(o[0], o[1]), prev.byte_at(o[2], o[3]), nullptr,
                                                    cur.width, measured_sad),
                          want_ssd)
                    << fill.name;
                EXPECT_EQ(measured_sad, sad) << fill.name;
            }
        }
}

std::string kernel_case_name(const ::testing::TestParamInfo<Kernels> &info)
{
    return "block" + std::to_string(std::get<0>(info.param)) + (std::get<1>(info.param) ? "_avx2" : "_baseline");
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelMatchesPlain,
                         ::testing::Combine(::testing::ValuesIn(block_sizes), ::testing::ValuesIn(kernel_paths)),
                         kernel_case_name);

INSTANTIATE_TEST_SUITE_P(Kernels, GroupKernelsMatchPlain,
                         ::testing::Combine(::testing::ValuesIn(summed_block_sizes),
                                            ::testing::ValuesIn(kernel_paths)),
                         kernel_case_name);

INSTANTIATE_TEST_SUITE_P(Kernels, PredictionMatchesPlain,
                         ::testing::Combine(::testing::ValuesIn(prediction_block_sizes),
                                            ::testing::ValuesIn(kernel_paths)),
                         kernel_case_name);

// The tables of square sums bound blocks of 16 alone.
INSTANTIATE_TEST_SUITE_P(Kernels, SquareSurvivorsMatchPlain,
                         ::testing::Combine(::testing::Values(16), ::testing::ValuesIn(kernel_paths)),
                         kernel_case_name);

INSTANTIATE_TEST_SUITE_P(Kernels, SummedCostsMatchPlain,
                         ::testing::Combine(::testing::ValuesIn(summed_block_sizes),
                                            ::testing::ValuesIn(kernel_paths)),
                         kernel_case_name);

}  // namespace
