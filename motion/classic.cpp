// The classic block searches, for comparison with the program's own: the
// three-step, new three-step, four-step, diamond and hexagon-based searches,
// each as its original description defines it, over the window of
// search_window and the SAD kernels of motion/kernels.h on the byte copies of
// level 0.
//
// Each search is a walk of patterns around the best position so far. The
// best is replaced only by a strictly smaller SAD, and every pattern holds
// the best so far as its centre, examined before the pattern's other points:
// so the best is always the first position examined among those of least
// SAD, and a position examined before can never win again. Marking the
// positions examined therefore changes no result; it saves the SADs the
// descriptions save (the points a pattern shares with the one before) and
// the rarer returns to older positions, and it counts the distinct positions.
//
// Like the program's search, each is compiled once for AVX2 and once for the
// baseline for every block size up to 64, and once for the others.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "motion/kernels.h"
#include "motion/motion.h"
#include "pyramid/pyramid.h"
#include "settings/settings.h"
#include "util/simd.h"
#include "util/util.h"

// One mark for each position of the largest window of the run, marks_rows by
// marks_cols: the stamp of the last search that examined it. A search takes
// the next stamp, so that nothing is cleared between searches.
static std::uint32_t *point_marks;
static std::int64_t marks_rows, marks_cols;
static std::uint32_t mark_stamp;

// The search in hand: the block, its window, the best position so far and
// its SAD, and the count of positions whose SAD it computed.
static int block_row, block_col;
static int window_row_min, window_row_max, window_col_min, window_col_max;
static std::int32_t best_row, best_col, best_sad;
static int points;

// The current block packed into bytes, for the byte-SAD kernels.
alignas(32) static std::uint8_t packed_block[packed_block_bytes];

// The points of the patterns other than their centre, as (row, column)
// offsets in raster order: the square of the eight neighbours (at a step),
// the large and the small diamond, and the large hexagon.
static constexpr int square_pattern[8][2] = {
    {-1, -1}, {-1, 0}, {-1, +1}, {0, -1}, {0, +1}, {+1, -1}, {+1, 0}, {+1, +1},
};
static constexpr int large_diamond[8][2] = {
    {-2, 0}, {-1, -1}, {-1, +1}, {0, -2}, {0, +2}, {+1, -1}, {+1, +1}, {+2, 0},
};
static constexpr int small_diamond[4][2] = {
    {-1, 0}, {0, -1}, {0, +1}, {+1, 0},
};
static constexpr int large_hexagon[6][2] = {
    {-2, -1}, {-2, +1}, {0, -2}, {0, +2}, {+2, -1}, {+2, +1},
};

bool create_point_marks()
{
    std::free(point_marks);
    // 64-bit sizes keep ranges near the 32-bit limit exact; the window never
    // holds more positions than the frame.
    const std::int64_t reach = 2 * std::int64_t{std::max(settings.search_range, 0)} + 1;
    marks_rows = std::clamp<std::int64_t>(std::int64_t{settings.height} - settings.block_size + 1, 1, reach);
    marks_cols = std::clamp<std::int64_t>(std::int64_t{settings.width} - settings.block_size + 1, 1, reach);
    point_marks = static_cast<std::uint32_t *>(
        std::calloc(static_cast<std::size_t>(marks_rows * marks_cols), sizeof(std::uint32_t)));
    mark_stamp = 0;
    return point_marks != nullptr;
}

// Computes the SAD of the position (y, x) if it lies in the window and has
// not been examined in this search, and makes it the best when it is
// strictly below the best so far.
template <int block, KernelPath path>
BLOCKMOTION_INLINE void examine(std::int64_t y, std::int64_t x)
{
    if (y < window_row_min || y > window_row_max || x < window_col_min || x > window_col_max)
        return;
    std::uint32_t &mark = point_marks[(y - window_row_min) * marks_cols + (x - window_col_min)];
    if (mark == mark_stamp)
        return;
    mark = mark_stamp;
    points++;
    const std::int32_t sad = exact_sad<block, path>(packed_block, byte_at(cur_bytes, block_row, block_col),
                                                    byte_at(prev_bytes, y, x), settings.width,
                                                    settings.block_size);
    if (sad < best_sad) {
        best_sad = sad;
        best_row = static_cast<std::int32_t>(y);
        best_col = static_cast<std::int32_t>(x);
    }
}

// Starts the search of the block at (row, col): its window, a new stamp, the
// block packed, and its own position examined.
template <int block, KernelPath path>
BLOCKMOTION_INLINE void start_search(int row, int col)
{
    search_window(row, col, window_row_min, window_row_max, window_col_min, window_col_max);
    if (++mark_stamp == 0) {
        // After 2^32 - 1 searches the stamps start again from a cleared table.
        std::memset(point_marks, 0, static_cast<std::size_t>(marks_rows * marks_cols) * sizeof(std::uint32_t));
        mark_stamp = 1;
    }
    block_row = row;
    block_col = col;
    pack_block<block, path>(byte_at(cur_bytes, row, col), settings.width, packed_block);
    points = 0;
    best_sad = std::numeric_limits<std::int32_t>::max();
    examine<block, path>(row, col);
}

// Delivers the best position and returns the count of positions examined.
BLOCKMOTION_INLINE int end_search(int &ref_row, int &ref_col)
{
    ref_row = best_row;
    ref_col = best_col;
    return points;
}

// Examines the points of pattern, each offset times step, around the best so
// far; returns true when one of them beat it, so that the best moved.
template <int block, KernelPath path, int n>
BLOCKMOTION_INLINE bool examine_pattern(const int (&pattern)[n][2], std::int64_t step)
{
    const std::int64_t y = best_row;
    const std::int64_t x = best_col;
    for (const auto &d : pattern)
        examine<block, path>(y + step * d[0], x + step * d[1]);
    return best_row != y || best_col != x;
}

// The first step of the three-step searches: the least power of two whose
// steps, halving down to 1, sum to the range or more; 0 for no range.
static std::int64_t first_step()
{
    const std::int64_t range = std::max(settings.search_range, 0);
    if (range == 0)
        return 0;
    std::int64_t step = 1;
    while (2 * step - 1 < range)
        step *= 2;
    return step;
}

template <int block, KernelPath path>
BLOCKMOTION_INLINE int three_step(int row, int col, int &ref_row, int &ref_col)
{
    start_search<block, path>(row, col);
    for (std::int64_t step = first_step(); step > 0; step /= 2)
        examine_pattern<block, path>(square_pattern, step);
    return end_search(ref_row, ref_col);
}

template <int block, KernelPath path>
BLOCKMOTION_INLINE int new_three_step(int row, int col, int &ref_row, int &ref_col)
{
    start_search<block, path>(row, col);
    const std::int64_t step = first_step();
    if (step == 0)
        return end_search(ref_row, ref_col);
    // The first pattern, the ring at the first step and the ring at 1, in
    // raster order over both (with a first step of 1 they are one ring).
    const std::int64_t offsets[5] = {-step, -1, 0, 1, step};
    for (int i = 0; i < 5; i++) {
        for (int j = 0; j < 5; j++) {
            const bool outer = i % 2 == 0 && j % 2 == 0;
            const bool inner = i >= 1 && i <= 3 && j >= 1 && j <= 3;
            if (outer || inner)
                examine<block, path>(row + offsets[i], col + offsets[j]);
        }
    }
    const std::int64_t dy = best_row - row, dx = best_col - col;
    if (dy == 0 && dx == 0)
        return end_search(ref_row, ref_col);
    if (dy >= -1 && dy <= 1 && dx >= -1 && dx <= 1) {
        // A best neighbour at step 1: its own eight neighbours, then stop.
        examine_pattern<block, path>(square_pattern, 1);
        return end_search(ref_row, ref_col);
    }
    for (std::int64_t s = step / 2; s > 0; s /= 2)
        examine_pattern<block, path>(square_pattern, s);
    return end_search(ref_row, ref_col);
}

template <int block, KernelPath path>
BLOCKMOTION_INLINE int four_step(int row, int col, int &ref_row, int &ref_col)
{
    start_search<block, path>(row, col);
    for (int stage = 0; stage < 3; stage++)
        if (!examine_pattern<block, path>(square_pattern, 2))
            break;
    examine_pattern<block, path>(square_pattern, 1);
    return end_search(ref_row, ref_col);
}

template <int block, KernelPath path>
BLOCKMOTION_INLINE int diamond(int row, int col, int &ref_row, int &ref_col)
{
    start_search<block, path>(row, col);
    // Each move lowers the best SAD, so the walk ends.
    while (examine_pattern<block, path>(large_diamond, 1)) {
    }
    examine_pattern<block, path>(small_diamond, 1);
    return end_search(ref_row, ref_col);
}

template <int block, KernelPath path>
BLOCKMOTION_INLINE int hexagon(int row, int col, int &ref_row, int &ref_col)
{
    start_search<block, path>(row, col);
    while (examine_pattern<block, path>(large_hexagon, 1)) {
    }
    examine_pattern<block, path>(small_diamond, 1);
    return end_search(ref_row, ref_col);
}

// The copies of a search, method<block, path>, for AVX2 and the baseline, and
// its entry point, which picks the copy for the block size (a compile-time
// constant up to 64, so that the kernels unroll completely, and 0 for the
// others) and the kernels in force.
#define BLOCKMOTION_CLASSIC_SEARCH(method, entry)                                                  \
    template <int block>                                                                           \
    BLOCKMOTION_AVX2 __attribute__((noinline)) static int method##_avx2(int row, int col, int &ref_row, \
                                                                        int &ref_col)              \
    {                                                                                              \
        return method<block, KernelPath::avx2>(row, col, ref_row, ref_col);                        \
    }                                                                                              \
    template <int block>                                                                           \
    __attribute__((noinline)) static int method##_baseline(int row, int col, int &ref_row, int &ref_col) \
    {                                                                                              \
        return method<block, KernelPath::baseline>(row, col, ref_row, ref_col);                    \
    }                                                                                              \
    int entry(int row, int col, int &ref_row, int &ref_col)                                        \
    {                                                                                              \
        const bool avx2 = avx2_kernels() != 0;                                                     \
        switch (settings.block_size) {                                                             \
        case 1: return avx2 ? method##_avx2<1>(row, col, ref_row, ref_col)                         \
                            : method##_baseline<1>(row, col, ref_row, ref_col);                    \
        case 2: return avx2 ? method##_avx2<2>(row, col, ref_row, ref_col)                         \
                            : method##_baseline<2>(row, col, ref_row, ref_col);                    \
        case 4: return avx2 ? method##_avx2<4>(row, col, ref_row, ref_col)                         \
                            : method##_baseline<4>(row, col, ref_row, ref_col);                    \
        case 8: return avx2 ? method##_avx2<8>(row, col, ref_row, ref_col)                         \
                            : method##_baseline<8>(row, col, ref_row, ref_col);                    \
        case 16: return avx2 ? method##_avx2<16>(row, col, ref_row, ref_col)                       \
                             : method##_baseline<16>(row, col, ref_row, ref_col);                  \
        case 32: return avx2 ? method##_avx2<32>(row, col, ref_row, ref_col)                       \
                             : method##_baseline<32>(row, col, ref_row, ref_col);                  \
        case 64: return avx2 ? method##_avx2<64>(row, col, ref_row, ref_col)                       \
                             : method##_baseline<64>(row, col, ref_row, ref_col);                  \
        default: return avx2 ? method##_avx2<0>(row, col, ref_row, ref_col)                        \
                             : method##_baseline<0>(row, col, ref_row, ref_col);                   \
        }                                                                                          \
    }

BLOCKMOTION_CLASSIC_SEARCH(three_step, search_block_tss)
BLOCKMOTION_CLASSIC_SEARCH(new_three_step, search_block_ntss)
BLOCKMOTION_CLASSIC_SEARCH(four_step, search_block_4ss)
BLOCKMOTION_CLASSIC_SEARCH(diamond, search_block_ds)
BLOCKMOTION_CLASSIC_SEARCH(hexagon, search_block_hexbs)
