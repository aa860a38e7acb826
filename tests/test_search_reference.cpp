// The production pyramid and block search against the plain reference readings
// in tests/reference: every block of a frame, in the frame pass's raster order,
// for a table of block sizes and search ranges, on random, worst-case and
// camera frames; and every pyramid sample of every level's valid domain, with
// the byte copy of level 0 that the search reads its SADs from.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "driver/driver.h"
#include "image/image.h"
#include "motion/motion.h"
#include "pyramid/pyramid.h"
#include "tests/reference/reference.h"
#include "tests/support.h"
#include "util/util.h"

namespace {

constexpr int block_sizes[] = {1, 2, 4, 8, 16, 32, 64};

// The kernels compared: the baseline ones, the AVX2 ones where the processor
// has them, and the exact search's AVX-512 ones where it has those.
enum class Path { baseline, avx2, avx512 };
constexpr Path kernel_paths[] = {Path::baseline, Path::avx2};

void PrintTo(Path path, std::ostream *out) {
    *out << (path == Path::avx512 ? "avx512" : path == Path::avx2 ? "avx2" : "baseline");
}

// 5 and 10 have step sums (6 and 11) beyond the range, so the window's
// bound around the block's own position decides there; the powers of two
// have step sums just below the range.
constexpr int search_ranges[] = {
    0, 1, 2, 3, 5, 7, 8, 10, 16, -1, -9,
    std::numeric_limits<int>::min(), std::numeric_limits<int>::max(),
};

// A previous and a current frame of one size, or the path of the footage that
// could not be read.
struct FramePair {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> prev;
    std::vector<std::uint8_t> cur;
    std::string missing;
};

using Pixel = std::uint8_t;

std::vector<Pixel> pattern(int width, int height, Pixel (*value)(int row, int col)) {
    std::vector<Pixel> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            pixels[static_cast<std::size_t>(r) * static_cast<std::size_t>(width) +
                   static_cast<std::size_t>(c)] = value(r, c);
        }
    }
    return pixels;
}

// The previous frame moved by (dy, dx), edges repeated, plus noise of up to
// +-3 grey levels.
std::vector<Pixel> shifted_with_noise(const std::vector<Pixel> &prev, int width, int height,
                                      int dy, int dx, std::uint32_t seed) {
    std::mt19937 noise(seed);
    std::vector<Pixel> cur = shifted(prev, width, height, dy, dx);
    for (Pixel &p : cur) {
        p = static_cast<Pixel>(std::clamp(p + static_cast<int>(noise() % 7) - 3, 0, 255));
    }
    return cur;
}

FramePair synthetic(int width, int height, std::vector<Pixel> prev, std::vector<Pixel> cur) {
    FramePair pair;
    pair.width = width;
    pair.height = height;
    pair.prev = std::move(prev);
    pair.cur = std::move(cur);
    return pair;
}

FramePair random_shifted_small() {
    auto prev = random_pixels(75, 53, 11);
    auto cur = shifted_with_noise(prev, 75, 53, 2, -3, 12);
    return synthetic(75, 53, std::move(prev), std::move(cur));
}

FramePair random_shifted_far() {
    auto prev = random_pixels(75, 53, 21);
    auto cur = shifted_with_noise(prev, 75, 53, -6, 5, 22);
    return synthetic(75, 53, std::move(prev), std::move(cur));
}

FramePair random_independent() {
    return synthetic(130, 97, random_pixels(130, 97, 31), random_pixels(130, 97, 32));
}

// Four grey levels only, so that equal costs are frequent and the tie rules
// of the heap decide many stages.
FramePair random_four_levels() {
    auto quantise = [](std::vector<Pixel> pixels) {
        for (auto &p : pixels) {
            p = static_cast<Pixel>((p >> 6) * 85);
        }
        return pixels;
    };
    auto prev = quantise(random_pixels(75, 53, 41));
    auto cur = quantise(shifted_with_noise(prev, 75, 53, 1, 1, 42));
    return synthetic(75, 53, std::move(prev), std::move(cur));
}

Pixel black(int, int) { return 0; }
Pixel white(int, int) { return 255; }
Pixel checker(int r, int c) { return ((r + c) & 1) != 0 ? 255 : 0; }
Pixel checker_inverse(int r, int c) { return ((r + c) & 1) != 0 ? 0 : 255; }
Pixel coarse_checker(int r, int c) { return ((r / 5 + c / 5) & 1) != 0 ? 255 : 0; }
Pixel coarse_checker_moved(int r, int c) { return coarse_checker(r + 2, c + 3); }

FramePair all_black() {
    return synthetic(75, 53, pattern(75, 53, black), pattern(75, 53, black));
}
FramePair all_white() {
    return synthetic(75, 53, pattern(75, 53, white), pattern(75, 53, white));
}
FramePair black_then_white() {
    return synthetic(75, 53, pattern(75, 53, black), pattern(75, 53, white));
}
FramePair checker_then_inverse() {
    return synthetic(75, 53, pattern(75, 53, checker), pattern(75, 53, checker_inverse));
}
FramePair coarse_checker_moving() {
    return synthetic(75, 53, pattern(75, 53, coarse_checker), pattern(75, 53, coarse_checker_moved));
}

constexpr int foreman_width = 352;
constexpr int foreman_height = 288;

FramePair foreman(int first) {
    FramePair pair;
    pair.width = foreman_width;
    pair.height = foreman_height;
    const std::size_t size = static_cast<std::size_t>(foreman_width) * foreman_height;
    for (int n : {first, first + 1}) {
        const std::string path =
            std::string(BLOCKMOTION_DATA_DIR) + "/foreman_cif8/foreman.00" + std::to_string(n);
        const std::string bytes = read_file(path);
        if (bytes.size() != size) {
            pair.missing = path;
            return pair;
        }
        (n == first ? pair.prev : pair.cur).assign(bytes.begin(), bytes.end());
    }
    return pair;
}

FramePair foreman_0_1() { return foreman(0); }
FramePair foreman_6_7() { return foreman(6); }

struct Source {
    const char *name;
    FramePair (*make)();
};

const Source sources[] = {
    {"random_shifted_small", random_shifted_small},
    {"random_shifted_far", random_shifted_far},
    {"random_independent", random_independent},
    {"random_four_levels", random_four_levels},
    {"all_black", all_black},
    {"all_white", all_white},
    {"black_then_white", black_then_white},
    {"checker_then_inverse", checker_then_inverse},
    {"coarse_checker_moving", coarse_checker_moving},
    {"foreman_0_1", foreman_0_1},
    {"foreman_6_7", foreman_6_7},
};

// Names the frame source in test listings instead of dumping its bytes.
void PrintTo(const Source &source, std::ostream *out) { *out << source.name; }

int log2_of(int block_size) {
    int k = 0;
    while ((1 << k) < block_size) {
        ++k;
    }
    return k;
}

// The production state for one run, set up as the frame loop does it: the
// previous frame built and swapped into place, then the current one built.
class ProductionRun {
public:
    ProductionRun(const FramePair &pair, int block_size, int search_range) {
        load_pyramids(pair.width, pair.height, block_size, search_range, pair.prev, pair.cur);
    }
    ~ProductionRun() { release_pyramids(); }
    ProductionRun(const ProductionRun &) = delete;
    ProductionRun &operator=(const ProductionRun &) = delete;
};

class ReferenceComparison : public ::testing::TestWithParam<std::tuple<Source, int, Path>> {
protected:
    void SetUp() override {
        pair_ = std::get<0>(GetParam()).make();
        block_size_ = std::get<1>(GetParam());
        const Path path = std::get<2>(GetParam());
        const int avx2 = path != Path::baseline ? 1 : 0;
        const int avx512 = path == Path::avx512 ? 1 : 0;
        if (set_avx2_kernels(avx2) != avx2) {
            GTEST_SKIP() << "this processor has no AVX2";
        }
        if (set_avx512_kernels(avx512) != avx512) {
            GTEST_SKIP() << "this processor has no AVX-512";
        }
        if (!pair_.missing.empty()) {
            GTEST_SKIP() << "footage not found: " << pair_.missing;
        }
        ref_prev_ = ReferenceFrame{pair_.width, pair_.height, pair_.prev};
        ref_cur_ = ReferenceFrame{pair_.width, pair_.height, pair_.cur};
    }

    void TearDown() override {
        set_avx2_kernels(1);
        set_avx512_kernels(1);
    }

    FramePair pair_;
    int block_size_ = 0;
    ReferenceFrame ref_prev_;
    ReferenceFrame ref_cur_;
};

// At most this many differing positions are described per comparison; the
// total is always reported.
constexpr int described_mismatches = 3;

using SearchMatchesReference = ReferenceComparison;

TEST_P(SearchMatchesReference, EveryBlockForEveryRange) {
    const int b = block_size_;
    for (int range : search_ranges) {
        ProductionRun run(pair_, b, range);
        int mismatches = 0;
        for (int row = 0; row <= pair_.height - b; row += b) {
            for (int col = 0; col <= pair_.width - b; col += b) {
                int got_row = -1;
                int got_col = -1;
                search_block(row, col, got_row, got_col);
                int want_row = -1;
                int want_col = -1;
                reference_search_block(ref_prev_, ref_cur_, b, range, row, col, want_row, want_col);
                if (got_row != want_row || got_col != want_col) {
                    if (++mismatches <= described_mismatches) {
                        ADD_FAILURE() << "block size " << b << ", range " << range << ", block ("
                                      << row << ", " << col << "): search gives (" << got_row
                                      << ", " << got_col << "), reference (" << want_row << ", "
                                      << want_col << ")";
                    }
                }
            }
        }
        EXPECT_EQ(mismatches, 0) << "differing blocks for block size " << b << ", range " << range;
    }
}

// Compares every sample of every level of both production pyramids, built
// from pair, with the reference sums.
void expect_pyramids_match(const FramePair &pair, const ReferenceFrame &ref_prev, const ReferenceFrame &ref_cur,
                           int block_size) {
    ProductionRun run(pair, block_size, 0);
    ASSERT_EQ(levels, log2_of(block_size));
    struct Checked {
        const char *name;
        Pyramid pyramid;
        Image bytes;
        const ReferenceFrame *frame;
    };
    const Checked pyramids[] = {
        {"previous", prev_pyramid, prev_bytes, &ref_prev},
        {"current", cur_pyramid, cur_bytes, &ref_cur},
    };
    for (const auto &[name, pyramid, bytes, frame] : pyramids) {
        int byte_mismatches = 0;
        for (int r = 0; r < pair.height; ++r) {
            for (int c = 0; c < pair.width; ++c) {
                const std::int64_t want = reference_square_sum(*frame, 1, r, c);
                if (bytes[r][c] != want && ++byte_mismatches <= described_mismatches) {
                    ADD_FAILURE() << name << " byte copy of level 0 at (" << r << ", " << c
                                  << "): " << int{bytes[r][c]} << ", reference " << want;
                }
            }
        }
        EXPECT_EQ(byte_mismatches, 0) << "differing bytes, " << name << " byte copy of level 0";
        for (int k = 0; k <= levels; ++k) {
            const int side = 1 << k;
            int mismatches = 0;
            for (int r = 0; r <= pair.height - side; ++r) {
                for (int c = 0; c <= pair.width - side; ++c) {
                    const std::int64_t want = reference_square_sum(*frame, side, r, c);
                    const std::int64_t got = pyramid[k][r][c];
                    if (got != want && ++mismatches <= described_mismatches) {
                        ADD_FAILURE() << name << " pyramid, level " << k << " at (" << r << ", "
                                      << c << "): " << got << ", reference " << want;
                    }
                }
            }
            EXPECT_EQ(mismatches, 0) << "differing samples, " << name << " pyramid, level " << k;
        }
    }
}

using PyramidMatchesReference = ReferenceComparison;

TEST_P(PyramidMatchesReference, EverySampleOfEveryLevel) {
    expect_pyramids_match(pair_, ref_prev_, ref_cur_, block_size_);
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<Source, int, Path>> &info) {
    const Path path = std::get<2>(info.param);
    return std::string(std::get<0>(info.param).name) + "_block" + std::to_string(std::get<1>(info.param)) +
           (path == Path::avx512 ? "_avx512" : path == Path::avx2 ? "_avx2" : "_baseline");
}

INSTANTIATE_TEST_SUITE_P(Frames, SearchMatchesReference,
                         ::testing::Combine(::testing::ValuesIn(sources),
                                            ::testing::ValuesIn(block_sizes),
                                            ::testing::ValuesIn(kernel_paths)),
                         case_name);

INSTANTIATE_TEST_SUITE_P(Frames, PyramidMatchesReference,
                         ::testing::Combine(::testing::ValuesIn(sources),
                                            ::testing::ValuesIn(block_sizes),
                                            ::testing::ValuesIn(kernel_paths)),
                         case_name);

// The frame pass, with its positions kept, against the reference for every
// block: the same compiled search as search_block, reached through the
// frame's loop and its prefetching.
// Compares the positions that estimate_frame stores for every block with the
// reference search's, for every range of the table.
void expect_frame_pass_matches(const FramePair &pair, const ReferenceFrame &ref_prev, const ReferenceFrame &ref_cur,
                               int b) {
    for (int range : search_ranges) {
        ProductionRun run(pair, b, range);
        std::vector<std::int32_t> positions;
        for (int row = 0; row <= pair.height - b; row += b) {
            for (int col = 0; col <= pair.width - b; col += b) {
                int want_row = -1;
                int want_col = -1;
                reference_search_block(ref_prev, ref_cur, b, range, row, col, want_row, want_col);
                positions.push_back(want_row);
                positions.push_back(want_col);
            }
        }
        std::vector<std::int32_t> got(positions.size(), -1);
        match_positions = got.data();
        estimate_frame();
        match_positions = nullptr;
        EXPECT_EQ(got, positions) << "block size " << b << ", range " << range;
    }
}

using FramePassMatchesReference = ReferenceComparison;

TEST_P(FramePassMatchesReference, EveryBlockForEveryRange) {
    expect_frame_pass_matches(pair_, ref_prev_, ref_cur_, block_size_);
}

INSTANTIATE_TEST_SUITE_P(Frames, FramePassMatchesReference,
                         ::testing::Combine(::testing::ValuesIn(sources),
                                            ::testing::ValuesIn(block_sizes),
                                            ::testing::ValuesIn(kernel_paths)),
                         case_name);

// The exact search against the plain one that computes every SAD of the
// window: the same least SAD and the same position, the first in raster order
// among equals, for every range from 0 to 32 and the negative and extreme
// ones. Where the plain search of every block would take too long, every n-th
// block is compared, n chosen to keep the work of the plain search bounded;
// the blocks are searched in raster order either way, as the report does it.
const std::vector<int> exhaustive_ranges = [] {
    std::vector<int> ranges = {-1, -9, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()};
    for (int range = 0; range <= 32; ++range) {
        ranges.push_back(range);
    }
    return ranges;
}();

// A fraction of a second of the plain search and the exact one per range at
// most; a position costs about as much as 32 pixels besides its own.
constexpr double plain_work_per_range = 1e8;
constexpr double work_per_position = 32;

using ExhaustiveMatchesPlain = ReferenceComparison;

TEST_P(ExhaustiveMatchesPlain, EveryBlockForEveryRange) {
    const int b = block_size_;
    const std::int64_t blocks = std::int64_t{pair_.height / b} * (pair_.width / b);
    for (int range : exhaustive_ranges) {
        ProductionRun run(pair_, b, range);
        const std::int64_t reach = std::max(range, 0);
        const std::int64_t positions = std::min<std::int64_t>(2 * reach + 1, pair_.height - b + 1) *
                                       std::min<std::int64_t>(2 * reach + 1, pair_.width - b + 1);
        const double work = static_cast<double>(blocks) * static_cast<double>(positions) * (b * b + work_per_position);
        const std::int64_t every = std::max<std::int64_t>(1, static_cast<std::int64_t>(work / plain_work_per_range));
        int mismatches = 0;
        std::int64_t index = 0;
        for (int row = 0; row <= pair_.height - b; row += b) {
            for (int col = 0; col <= pair_.width - b; col += b, ++index) {
                if (index % every != 0) {
                    continue;
                }
                int got_row = -1;
                int got_col = -1;
                const int got = search_block_exhaustive(row, col, got_row, got_col);
                int want_row = -1;
                int want_col = -1;
                const int want = plain_search_block_exhaustive(row, col, want_row, want_col);
                if (got != want || got_row != want_row || got_col != want_col) {
                    if (++mismatches <= described_mismatches) {
                        ADD_FAILURE() << "block size " << b << ", range " << range << ", block (" << row << ", "
                                      << col << "): exact search gives SAD " << got << " at (" << got_row << ", "
                                      << got_col << "), plain search " << want << " at (" << want_row << ", "
                                      << want_col << ")";
                    }
                }
            }
        }
        EXPECT_EQ(mismatches, 0) << "differing blocks for block size " << b << ", range " << range;
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, ExhaustiveMatchesPlain,
                         ::testing::Combine(::testing::ValuesIn(sources),
                                            ::testing::ValuesIn(block_sizes),
                                            ::testing::ValuesIn(kernel_paths)),
                         case_name);

// The exact search's AVX-512 copy, at the one block size it has.
INSTANTIATE_TEST_SUITE_P(WideKernels, ExhaustiveMatchesPlain,
                         ::testing::Combine(::testing::ValuesIn(sources), ::testing::Values(16),
                                            ::testing::Values(Path::avx512)),
                         case_name);

// Blocks of 128 and 256, whose sizes the search does not know at compile
// time: a tied stage refines its top entry through the levels between, summed
// square by square from the byte copies. Frames of a few such blocks, with ties frequent.
FramePair large_four_levels() {
    auto quantise = [](std::vector<Pixel> pixels) {
        for (auto &p : pixels) {
            p = static_cast<Pixel>((p >> 6) * 85);
        }
        return pixels;
    };
    auto prev = quantise(random_pixels(300, 270, 51));
    auto cur = quantise(shifted_with_noise(prev, 300, 270, 3, -2, 52));
    return synthetic(300, 270, std::move(prev), std::move(cur));
}

Pixel wide_checker(int r, int c) { return ((r / 40 + c / 40) & 1) != 0 ? 255 : 0; }
Pixel wide_checker_moved(int r, int c) { return wide_checker(r + 5, c + 9); }

FramePair large_checker_moving() {
    return synthetic(300, 270, pattern(300, 270, wide_checker), pattern(300, 270, wide_checker_moved));
}

FramePair large_black_then_white() {
    return synthetic(300, 270, pattern(300, 270, black), pattern(300, 270, white));
}

const Source large_sources[] = {
    {"large_four_levels", large_four_levels},
    {"large_checker_moving", large_checker_moving},
    {"large_black_then_white", large_black_then_white},
};

constexpr int large_block_sizes[] = {128, 256};

INSTANTIATE_TEST_SUITE_P(LargeBlocks, SearchMatchesReference,
                         ::testing::Combine(::testing::ValuesIn(large_sources),
                                            ::testing::ValuesIn(large_block_sizes),
                                            ::testing::ValuesIn(kernel_paths)),
                         case_name);

INSTANTIATE_TEST_SUITE_P(LargeBlocks, FramePassMatchesReference,
                         ::testing::Combine(::testing::ValuesIn(large_sources),
                                            ::testing::ValuesIn(large_block_sizes),
                                            ::testing::ValuesIn(kernel_paths)),
                         case_name);

INSTANTIATE_TEST_SUITE_P(LargeBlocks, ExhaustiveMatchesPlain,
                         ::testing::Combine(::testing::ValuesIn(large_sources),
                                            ::testing::ValuesIn(large_block_sizes),
                                            ::testing::ValuesIn(kernel_paths)),
                         case_name);

INSTANTIATE_TEST_SUITE_P(LargeBlocks, PyramidMatchesReference,
                         ::testing::Combine(::testing::ValuesIn(large_sources),
                                            ::testing::ValuesIn(large_block_sizes),
                                            ::testing::ValuesIn(kernel_paths)),
                         case_name);

// The frame pass and the pyramid build on several threads, with the kernels
// the processor would use: 2, an odd count, and more threads than the rows
// of blocks (or bands of rows) of the small frames, where rows are cut into
// single blocks and bands are as thin as a block. One thread is the plain
// run of the suites above.
constexpr int thread_counts[] = {2, 3, 7, 64};

class ThreadedComparison : public ::testing::TestWithParam<std::tuple<Source, int, int>> {
protected:
    void SetUp() override {
        pair_ = std::get<0>(GetParam()).make();
        block_size_ = std::get<1>(GetParam());
        if (!pair_.missing.empty()) {
            GTEST_SKIP() << "footage not found: " << pair_.missing;
        }
        ASSERT_TRUE(start_pool(std::get<2>(GetParam())));
        ref_prev_ = ReferenceFrame{pair_.width, pair_.height, pair_.prev};
        ref_cur_ = ReferenceFrame{pair_.width, pair_.height, pair_.cur};
    }

    void TearDown() override { start_pool(1); }

    FramePair pair_;
    int block_size_ = 0;
    ReferenceFrame ref_prev_;
    ReferenceFrame ref_cur_;
};

using ThreadedFramePassMatchesReference = ThreadedComparison;

TEST_P(ThreadedFramePassMatchesReference, EveryBlockForEveryRange) {
    expect_frame_pass_matches(pair_, ref_prev_, ref_cur_, block_size_);
}

using ThreadedPyramidMatchesReference = ThreadedComparison;

TEST_P(ThreadedPyramidMatchesReference, EverySampleOfEveryLevel) {
    expect_pyramids_match(pair_, ref_prev_, ref_cur_, block_size_);
}

std::string threaded_case_name(const ::testing::TestParamInfo<std::tuple<Source, int, int>> &info) {
    return std::string(std::get<0>(info.param).name) + "_block" + std::to_string(std::get<1>(info.param)) +
           "_threads" + std::to_string(std::get<2>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Frames, ThreadedFramePassMatchesReference,
                         ::testing::Combine(::testing::ValuesIn(sources),
                                            ::testing::ValuesIn(block_sizes),
                                            ::testing::ValuesIn(thread_counts)),
                         threaded_case_name);

INSTANTIATE_TEST_SUITE_P(Frames, ThreadedPyramidMatchesReference,
                         ::testing::Combine(::testing::ValuesIn(sources),
                                            ::testing::ValuesIn(block_sizes),
                                            ::testing::ValuesIn(thread_counts)),
                         threaded_case_name);

INSTANTIATE_TEST_SUITE_P(LargeBlocks, ThreadedFramePassMatchesReference,
                         ::testing::Combine(::testing::ValuesIn(large_sources),
                                            ::testing::ValuesIn(large_block_sizes),
                                            ::testing::ValuesIn(thread_counts)),
                         threaded_case_name);

INSTANTIATE_TEST_SUITE_P(LargeBlocks, ThreadedPyramidMatchesReference,
                         ::testing::Combine(::testing::ValuesIn(large_sources),
                                            ::testing::ValuesIn(large_block_sizes),
                                            ::testing::ValuesIn(thread_counts)),
                         threaded_case_name);

// Frames narrower than the samples a group of eight candidates reads from each
// row, so that near the end of the frame a group reaches past its last sample
// from rows above the last; the sanitizer build shows any read past it.
FramePair narrow_square() {
    auto prev = random_pixels(8, 8, 61);
    auto cur = shifted_with_noise(prev, 8, 8, 1, -1, 62);
    return synthetic(8, 8, std::move(prev), std::move(cur));
}

FramePair narrow_tall() {
    auto prev = random_pixels(12, 40, 63);
    auto cur = shifted_with_noise(prev, 12, 40, -2, 1, 64);
    return synthetic(12, 40, std::move(prev), std::move(cur));
}

const Source narrow_sources[] = {
    {"narrow_square", narrow_square},
    {"narrow_tall", narrow_tall},
};

constexpr int narrow_block_sizes[] = {1, 2, 4, 8};

INSTANTIATE_TEST_SUITE_P(NarrowFrames, ExhaustiveMatchesPlain,
                         ::testing::Combine(::testing::ValuesIn(narrow_sources),
                                            ::testing::ValuesIn(narrow_block_sizes),
                                            ::testing::ValuesIn(kernel_paths)),
                         case_name);

// Frames of blocks of 16 narrower than the 32 bytes a wide group reads from
// each row: every window is narrower than a group, and the groups of the last
// block row would read past the frame's end.
FramePair narrow_sixteen() {
    auto prev = random_pixels(20, 40, 65);
    auto cur = shifted_with_noise(prev, 20, 40, 1, 2, 66);
    return synthetic(20, 40, std::move(prev), std::move(cur));
}

FramePair single_sixteen() {
    auto prev = random_pixels(16, 16, 67);
    auto cur = shifted_with_noise(prev, 16, 16, 0, 0, 68);
    return synthetic(16, 16, std::move(prev), std::move(cur));
}

const Source narrow_sixteen_sources[] = {
    {"narrow_sixteen", narrow_sixteen},
    {"single_sixteen", single_sixteen},
};

constexpr Path every_exact_path[] = {Path::baseline, Path::avx2, Path::avx512};

INSTANTIATE_TEST_SUITE_P(NarrowSixteen, ExhaustiveMatchesPlain,
                         ::testing::Combine(::testing::ValuesIn(narrow_sixteen_sources), ::testing::Values(16),
                                            ::testing::ValuesIn(every_exact_path)),
                         case_name);

}  // namespace
