#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "driver/driver.h"
#include "motion/motion.h"
#include "pyramid/pyramid.h"
#include "util/simd.h"
#include "util/util.h"

// One candidate of a stage; cost is a lower bound of its SAD, exact at level 0.
struct SearchNode {
    std::int32_t row;
    std::int32_t col;
    std::int32_t level;
    std::int32_t cost;
};

// The nine candidate slots and the min-heap of slot numbers over them. Heap
// operations move slot numbers only; slots are written in place.
static SearchNode search_nodes[9];
static std::int32_t heap[9];
// The cost of the slot at each heap position, kept beside heap so that the
// comparisons of a sift read one table, not two in a row.
static std::int32_t heap_cost[9];

// The eight neighbours of a stage's centre, in the order they are tried.
static constexpr int directions[8][2] = {
    {+1, 0}, {-1, 0}, {0, +1}, {0, -1}, {+1, +1}, {-1, +1}, {+1, -1}, {-1, -1},
};

// Lane masks that keep, within a group of eight columns, the samples at the
// multiples of a level's step: steps 1, 2 and 4. From step 8 on a group
// holds one sample, and the scalar sum serves.
template <int step>
inline constexpr lanes8 step_mask = step == 1   ? lanes8{-1, -1, -1, -1, -1, -1, -1, -1}
                                    : step == 2 ? lanes8{-1, 0, -1, 0, -1, 0, -1, 0}
                                                : lanes8{-1, 0, 0, 0, -1, 0, 0, 0};

// The level cost over a block of known size at a level of step 1, 2 or 4, in
// whole groups of eight columns. Lanes between the step's columns may lie
// outside the level's valid domain; they are masked off, never summed.
template <int block, int step>
BLOCKMOTION_INLINE std::int32_t vector_cost(const std::int32_t *cur, const std::int32_t *prev,
                                            std::ptrdiff_t width)
{
    lanes8 even = {};
    lanes8 odd = {};
#pragma GCC unroll 16
    for (int i = 0; i < block; i += step) {
        const std::int32_t *c = cur + i * width;
        const std::int32_t *p = prev + i * width;
#pragma GCC unroll 8
        for (int j = 0; j < block; j += 2 * lane_count) {
            even += abs_lanes(load_lanes(c + j) - load_lanes(p + j)) & step_mask<step>;
            if (j + lane_count < block)
                odd += abs_lanes(load_lanes(c + j + lane_count) - load_lanes(p + j + lane_count)) &
                       step_mask<step>;
        }
    }
    return sum_lanes(even + odd);
}

// The level cost over a block of known size at a level of step 8 or more,
// where a group of eight columns holds a single sample.
template <int block, int step>
BLOCKMOTION_INLINE std::int32_t scalar_cost(const std::int32_t *cur, const std::int32_t *prev,
                                            std::ptrdiff_t width)
{
    std::int32_t cost = 0;
#pragma GCC unroll 16
    for (int i = 0; i < block; i += step)
#pragma GCC unroll 16
        for (int j = 0; j < block; j += step)
            cost += std::abs(cur[i * width + j] - prev[i * width + j]);
    return cost;
}

// Returns the level-k cost of the candidate at (y, x) for the block at (r, c):
// the sum of absolute differences of the level-k squares that tile the block.
// block is the block size when known at compile time, 0 otherwise. Sums are
// exact in 32 bits for every accepted block size, so the order of the
// additions, and so the vector form, does not change the result.
template <int block>
BLOCKMOTION_INLINE std::int32_t cost_at(int k, int r, int c, int y, int x)
{
    const std::ptrdiff_t width = settings.width;
    const std::int32_t *cur = cur_pyramid[k][0] + r * width + c;
    const std::int32_t *prev = prev_pyramid[k][0] + y * width + x;
    if constexpr (block >= lane_count) {
        switch (k) {
        case 0:
            return vector_cost<block, 1>(cur, prev, width);
        case 1:
            return vector_cost<block, 2>(cur, prev, width);
        case 2:
            return vector_cost<block, 4>(cur, prev, width);
        case 3:
            return scalar_cost<block, 8>(cur, prev, width);
        case 4:
            if constexpr (block >= 16)
                return scalar_cost<block, 16>(cur, prev, width);
            break;
        case 5:
            if constexpr (block >= 32)
                return scalar_cost<block, 32>(cur, prev, width);
            break;
        default:
            break;
        }
    }
    const int block_size = block != 0 ? block : settings.block_size;
    const int step = level_step[k];
    const std::ptrdiff_t row_step = step * width;
    std::int32_t cost = 0;
    for (int i = 0; i < block_size; i += step, cur += row_step, prev += row_step)
        for (int j = 0; j < block_size; j += step)
            cost += std::abs(cur[j] - prev[j]);
    return cost;
}

// Moves the entry at heap position p down below every child of lower cost;
// the left child wins ties, and an entry never passes a child of equal cost.
BLOCKMOTION_INLINE void sift_down(int p, int n)
{
    const std::int32_t v = heap[p];
    const std::int32_t key = heap_cost[p];
    while (p < n / 2) {
        int child = 2 * p + 1;
        if (child + 1 < n && heap_cost[child + 1] < heap_cost[child])
            child++;
        if (key <= heap_cost[child])
            break;
        heap[p] = heap[child];
        heap_cost[p] = heap_cost[child];
        p = child;
    }
    heap[p] = v;
    heap_cost[p] = key;
}

template <int block>
BLOCKMOTION_INLINE void search_one(int row, int col, int &ref_row, int &ref_col)
{
    const std::int64_t block_size = settings.block_size;
    const std::int64_t range = settings.search_range;

    // The window is centred on the block's own position for the whole search;
    // 64-bit bounds keep ranges near the 32-bit limits exact.
    const std::int64_t row_min = std::max<std::int64_t>(row - range, 0);
    const std::int64_t row_max = std::min<std::int64_t>(row + range, settings.height - block_size);
    const std::int64_t col_min = std::max<std::int64_t>(col - range, 0);
    const std::int64_t col_max = std::min<std::int64_t>(col + range, settings.width - block_size);

    for (int p = 0; p < 9; p++)
        heap[p] = p;
    search_nodes[0] = {row, col, 0, cost_at<block>(0, row, col, row, col)};
    heap_cost[0] = search_nodes[0].cost;

    // The block's own total, for the top-level bound of every neighbour.
    const std::int32_t block_total = cur_pyramid[levels][row][col];
    IntImage prev_top = prev_pyramid[levels];

    for (std::int64_t step = (range + 1) / 2; step > 0; step = step == 1 ? 0 : (step + 1) / 2) {
        const SearchNode &centre = search_nodes[heap[0]];
        const std::int64_t centre_row = centre.row;
        const std::int64_t centre_col = centre.col;

        // Neighbours inside the window enter at heap positions 1, 2, ... in
        // direction order, costed at the top level.
        int n = 1;
        for (const auto &d : directions) {
            const std::int64_t y = centre_row + step * d[0];
            const std::int64_t x = centre_col + step * d[1];
            if (y < row_min || y > row_max || x < col_min || x > col_max)
                continue;
            const int yi = static_cast<int>(y);
            const int xi = static_cast<int>(x);
            const std::int32_t bound = std::abs(block_total - prev_top[yi][xi]);
            search_nodes[heap[n]] = {yi, xi, levels, bound};
            heap_cost[n] = bound;
            n++;
        }
        for (int p = n / 2 - 1; p >= 0; p--)
            sift_down(p, n);

        // Refine only the top entry, a level at a time, until it is exact.
        while (search_nodes[heap[0]].level > 0) {
            SearchNode &top = search_nodes[heap[0]];
            top.level--;
            top.cost = cost_at<block>(top.level, row, col, top.row, top.col);
            heap_cost[0] = top.cost;
            sift_down(0, n);
        }
    }

    ref_row = search_nodes[heap[0]].row;
    ref_col = search_nodes[heap[0]].col;
}

// Asks for the cache lines of count samples from p on.
BLOCKMOTION_INLINE void prefetch_span(const std::int32_t *p, std::ptrdiff_t count)
{
    constexpr std::ptrdiff_t line = 64 / sizeof(std::int32_t);
    for (std::ptrdiff_t i = 0; i < count; i += line)
        __builtin_prefetch(p + i);
    __builtin_prefetch(p + count - 1);
}

// How many blocks ahead of the search the pyramids are fetched into the cache,
// and the largest range whose window is fetched whole.
static constexpr int prefetch_distance = 2;
static constexpr int max_prefetch_range = 32;

// Fetches what the search of the block at (row, col) will read that the
// searches before it have not: its own block at every level, and the columns
// its window adds on the right, over all rows of the window. The pyramids are
// far larger than the cache and read along many rows at once, more streams
// than the processor's own prefetcher follows.
BLOCKMOTION_INLINE void prefetch_block(int row, int col)
{
    const std::int64_t block_size = settings.block_size;
    // Beyond a few steps the search visits few of the window's rows; fetching
    // all of a huge window for every block would cost more than it saves.
    const std::int64_t range = std::clamp(settings.search_range, 0, max_prefetch_range);
    const std::ptrdiff_t width = settings.width;
    const std::int64_t first_row = std::max<std::int64_t>(row - range, 0);
    const std::int64_t last_row = std::min<std::int64_t>(row + range + block_size, settings.height) - 1;
    const std::int64_t new_col = std::min<std::int64_t>(col + range, width - block_size);
    for (int k = 0; k <= levels; k++) {
        const int step = level_step[k];
        const std::int32_t *cur = cur_pyramid[k][0] + static_cast<std::ptrdiff_t>(row) * width + col;
        for (int i = 0; i < block_size; i += step)
            prefetch_span(cur + i * width, block_size);
        const std::int32_t *prev = prev_pyramid[k][0] + new_col;
        for (std::int64_t y = first_row; y <= last_row; y++)
            prefetch_span(prev + y * width, block_size);
    }
}

// The frame pass: every block inside the frame, in raster order.
template <int block>
BLOCKMOTION_INLINE void estimate_all()
{
    const int block_size = settings.block_size;
    const int row_end = settings.height - block_size + 1;
    const int col_end = settings.width - block_size + 1;
    for (int row = 0; row < row_end; row += block_size) {
        for (int col = 0; col < col_end; col += block_size) {
            const std::int64_t ahead = col + std::int64_t{prefetch_distance} * block_size;
            if (prefetch_distance > 0 && ahead < col_end)
                prefetch_block(row, static_cast<int>(ahead));
            int ref_row;
            int ref_col;
            search_one<block>(row, col, ref_row, ref_col);
        }
    }
}

// The entry points take the block size as a compile-time constant for the
// common sizes, so that their cost loops unroll completely, and 0 for the
// others. (A switch, not a generic lambda: a lambda's body would not inherit
// the target of the function it is written in.)
#define BLOCKMOTION_FOR_BLOCK_SIZE(call)                                                           \
    switch (settings.block_size) {                                                                 \
    case 8: call(8); break;                                                                        \
    case 16: call(16); break;                                                                      \
    case 32: call(32); break;                                                                      \
    case 64: call(64); break;                                                                      \
    default: call(0); break;                                                                       \
    }

// Each entry point is compiled twice: for AVX2, and for the baseline.
#define BLOCKMOTION_SEARCH(block) search_one<block>(row, col, ref_row, ref_col)
BLOCKMOTION_AVX2 static void search_block_avx2(int row, int col, int &ref_row, int &ref_col)
{
    BLOCKMOTION_FOR_BLOCK_SIZE(BLOCKMOTION_SEARCH)
}

static void search_block_portable(int row, int col, int &ref_row, int &ref_col)
{
    BLOCKMOTION_FOR_BLOCK_SIZE(BLOCKMOTION_SEARCH)
}

void search_block(int row, int col, int &ref_row, int &ref_col)
{
    if (avx2_kernels())
        search_block_avx2(row, col, ref_row, ref_col);
    else
        search_block_portable(row, col, ref_row, ref_col);
}

#define BLOCKMOTION_ESTIMATE(block) estimate_all<block>()
BLOCKMOTION_AVX2 static void estimate_frame_avx2()
{
    BLOCKMOTION_FOR_BLOCK_SIZE(BLOCKMOTION_ESTIMATE)
}

static void estimate_frame_portable()
{
    BLOCKMOTION_FOR_BLOCK_SIZE(BLOCKMOTION_ESTIMATE)
}

void estimate_frame()
{
    if (avx2_kernels())
        estimate_frame_avx2();
    else
        estimate_frame_portable();
}

#define BLOCKMOTION_COST(block) cost = cost_at<block>(level, row, col, ref_row, ref_col)
BLOCKMOTION_AVX2 static int level_cost_avx2(int level, int row, int col, int ref_row, int ref_col)
{
    int cost = 0;
    BLOCKMOTION_FOR_BLOCK_SIZE(BLOCKMOTION_COST)
    return cost;
}

static int level_cost_portable(int level, int row, int col, int ref_row, int ref_col)
{
    int cost = 0;
    BLOCKMOTION_FOR_BLOCK_SIZE(BLOCKMOTION_COST)
    return cost;
}

int level_cost(int level, int row, int col, int ref_row, int ref_col)
{
    return avx2_kernels() ? level_cost_avx2(level, row, col, ref_row, ref_col)
                          : level_cost_portable(level, row, col, ref_row, ref_col);
}
