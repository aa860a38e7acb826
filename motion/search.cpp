// The block search. Each stage of the staged best-first search offers the
// current best and its neighbours at the stage's step, and its heap procedure
// (bounds from the top pyramid level, the top refined a level at a time)
// always ends on an entry of least SAD: the top's exact cost is no greater
// than any other entry's bound. So a stage whose least SAD belongs to one
// entry has that entry as its result, whatever path the heap takes to it.
// The search computes the exact SAD of every entry of a stage, from the byte
// copies of level 0, and runs the heap procedure only when two or more
// entries share the least SAD; there the procedure alone decides, with
// its order and its tie rules. Every delivered position is that of the plain
// procedure, which the tests check on both kernel paths.
//
// The arithmetic (SADs, level costs) is in motion/kernels.h; this file holds
// the search's storage, the heap procedure, the stage loop, the frame pass and
// the entry points, each compiled once for AVX2 and once for the baseline.
// The frame pass shares the rows of blocks out to the thread pool; each thread
// has its own search storage, and the blocks are independent of each other, so
// every position is the same for every number of threads.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "driver/settings.h"
#include "motion/kernels.h"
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

// The nine candidate slots and the min-heap of slot numbers over them, for
// the heap procedure, one set per thread. Heap operations move slot numbers
// only; slots are written in place.
static thread_local SearchNode search_nodes[9];
static thread_local std::int32_t heap[9];
// The cost of the slot at each heap position, kept beside heap so that the
// comparisons of a sift read one table, not two in a row.
static thread_local std::int32_t heap_cost[9];

// The eight neighbours of a stage's centre, in the order they are tried.
static constexpr int directions[8][2] = {
    {+1, 0}, {-1, 0}, {0, +1}, {0, -1}, {+1, +1}, {-1, +1}, {+1, -1}, {-1, -1},
};

// The current block of a search packed into bytes, for the byte-SAD kernels;
// one per thread.
alignas(32) static thread_local std::uint8_t packed_block[packed_block_bytes];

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

// Asks for the cache lines of count bytes from p on.
template <int count>
BLOCKMOTION_INLINE void prefetch_span(const std::uint8_t *p)
{
    constexpr int line = 64;
#pragma GCC unroll 16
    for (int i = 0; i < count - 1; i += line)
        __builtin_prefetch(p + i);
    __builtin_prefetch(p + count - 1);
}

// The most levels of a block size known at compile time (64 = 2^6), plus one.
static constexpr int max_known_levels = 7;

// Returns the SAD of the candidate at (y, x) for the block at (r, c), whose
// samples the search has packed.
template <int block, KernelPath path>
BLOCKMOTION_INLINE std::int32_t candidate_sad(int r, int c, int y, int x)
{
    return exact_sad<block, path>(packed_block, byte_at(cur_bytes, r, c), byte_at(prev_bytes, y, x), settings.width,
                                  settings.block_size);
}

// One stage's entries: the centre (the best so far) at index 0, then the
// neighbours inside the window in direction order, with the exact SAD of
// each.
struct StageEntries {
    int count;
    std::int32_t row[9];
    std::int32_t col[9];
    std::int32_t sad[9];
};

// Runs the heap procedure of one stage over the given entries and returns the
// index of the entry it leaves on top: the centre at heap position 0 with its
// exact cost, the k-th neighbour at position k with its top-level bound, the
// heap built, then the top refined a level at a time until it is exact. An
// entry's slot is its index. A level-0 cost is the entry's SAD, already known.
template <int block>
BLOCKMOTION_INLINE int settle_stage(int row, int col, const StageEntries &entries)
{
    const int n = entries.count;

    for (int p = 0; p < 9; p++)
        heap[p] = p;
    search_nodes[0] = {entries.row[0], entries.col[0], 0, entries.sad[0]};
    heap_cost[0] = entries.sad[0];
    const std::int32_t block_total = cur_pyramid[levels][row][col];
    for (int p = 1; p < n; p++) {
        const std::int32_t bound =
            levels == 0 ? entries.sad[p]
                        : std::abs(block_total - prev_pyramid[levels][entries.row[p]][entries.col[p]]);
        search_nodes[p] = {entries.row[p], entries.col[p], levels, bound};
        heap_cost[p] = bound;
    }

    for (int p = n / 2 - 1; p >= 0; p--)
        sift_down(p, n);

    // Refine only the top entry, a level at a time, until it is exact. For the
    // block sizes known at compile time an entry's costs at the levels
    // between are summed from level 0 at its first refinement (blocks of 1
    // and 2 have no level between).
    std::int32_t finer[9][max_known_levels];
    while (search_nodes[heap[0]].level > 0) {
        const int slot = heap[0];
        SearchNode &top = search_nodes[slot];
        top.level--;
        if (top.level == 0) {
            top.cost = entries.sad[slot];
        } else if constexpr (block >= 4) {
            if (top.level == levels - 1)
                between_level_costs<block>(byte_at(cur_bytes, row, col), byte_at(prev_bytes, top.row, top.col),
                                           settings.width, levels - 1, finer[slot]);
            top.cost = finer[slot][top.level];
        } else {
            top.cost = strided_cost(sample_at(cur_pyramid, top.level, row, col),
                                    sample_at(prev_pyramid, top.level, top.row, top.col), settings.width,
                                    settings.block_size, level_step[top.level]);
        }
        heap_cost[0] = top.cost;
        sift_down(0, n);
    }
    return heap[0];
}

void search_window(int row, int col, int &row_min, int &row_max, int &col_min, int &col_max)
{
    // 64-bit bounds keep ranges near the 32-bit limits exact.
    const std::int64_t block_size = settings.block_size;
    const std::int64_t range = std::max(settings.search_range, 0);
    row_min = static_cast<int>(std::max<std::int64_t>(row - range, 0));
    row_max = static_cast<int>(std::min<std::int64_t>(row + range, settings.height - block_size));
    col_min = static_cast<int>(std::max<std::int64_t>(col - range, 0));
    col_max = static_cast<int>(std::min<std::int64_t>(col + range, settings.width - block_size));
}

// The most entries the stages of one search offer: nine a stage, and at most
// 32 stages, the steps falling from 2^30 for the largest range.
static constexpr int max_offered = 9 * 32;

// The positions the stages of the search in hand offered, as row * width +
// col, when it counts them; offered_count of them.
static std::int64_t offered[max_offered];
static int offered_count;

// The staged search for the block at (row, col): stages of falling step, each
// decided by its least SAD, or by the heap procedure where that is shared.
// With count, it also keeps every entry of every stage in offered.
template <int block, KernelPath path, bool count = false>
BLOCKMOTION_INLINE void staged_search(int row, int col, int &ref_row, int &ref_col)
{
    // The window is centred on the block's own position for the whole search.
    int row_min, row_max, col_min, col_max;
    search_window(row, col, row_min, row_max, col_min, col_max);

    std::int32_t best_row = row;
    std::int32_t best_col = col;
    pack_block<block, path>(byte_at(cur_bytes, row, col), settings.width, packed_block);
    std::int32_t best_sad = candidate_sad<block, path>(row, col, row, col);

    const IntImage prev_top = prev_pyramid[levels];
    StageEntries entries;
    for (std::int64_t step = (std::int64_t{settings.search_range} + 1) / 2; step > 0;
         step = step == 1 ? 0 : (step + 1) / 2) {
        entries.row[0] = best_row;
        entries.col[0] = best_col;
        entries.sad[0] = best_sad;
        int n = 1;
        for (const auto &d : directions) {
            const std::int64_t y = best_row + step * d[0];
            const std::int64_t x = best_col + step * d[1];
            if (y < row_min || y > row_max || x < col_min || x > col_max)
                continue;
            entries.row[n] = static_cast<std::int32_t>(y);
            entries.col[n] = static_cast<std::int32_t>(x);
            // The top-level bound is needed only if the stage ties; fetching
            // it now hides the miss behind the SADs of the stage.
            __builtin_prefetch(prev_top[y] + x);
            entries.sad[n] = candidate_sad<block, path>(row, col, entries.row[n], entries.col[n]);
            n++;
        }
        entries.count = n;
        if constexpr (count) {
            for (int i = 0; i < n; i++)
                offered[offered_count++] = std::int64_t{entries.row[i]} * settings.width + entries.col[i];
        }

        // The heap procedure always ends on an entry of least SAD, so a single
        // least SAD decides the stage; equal least SADs are settled by the
        // procedure itself.
        int winner = 0;
        int ties = 0;
        for (int i = 1; i < n; i++) {
            if (entries.sad[i] < entries.sad[winner]) {
                winner = i;
                ties = 0;
            } else if (entries.sad[i] == entries.sad[winner]) {
                ties++;
            }
        }
        if (ties > 0)
            winner = settle_stage<block>(row, col, entries);
        best_row = entries.row[winner];
        best_col = entries.col[winner];
        best_sad = entries.sad[winner];
    }

    ref_row = best_row;
    ref_col = best_col;
}

// The staged search compiled once for each block size and kernel path, called
// by the frame pass and by search_block alike.
template <int block>
BLOCKMOTION_AVX2 __attribute__((noinline)) static void search_copy_avx2(int row, int col, int &ref_row,
                                                                          int &ref_col)
{
    staged_search<block, KernelPath::avx2>(row, col, ref_row, ref_col);
}

template <int block>
__attribute__((noinline)) static void search_copy_baseline(int row, int col, int &ref_row, int &ref_col)
{
    staged_search<block, KernelPath::baseline>(row, col, ref_row, ref_col);
}

// The staged search with its entries kept, compiled once for each block size
// and kernel path; the positions are those of the copies above.
template <int block>
BLOCKMOTION_AVX2 __attribute__((noinline)) static void count_copy_avx2(int row, int col, int &ref_row,
                                                                         int &ref_col)
{
    staged_search<block, KernelPath::avx2, true>(row, col, ref_row, ref_col);
}

template <int block>
__attribute__((noinline)) static void count_copy_baseline(int row, int col, int &ref_row, int &ref_col)
{
    staged_search<block, KernelPath::baseline, true>(row, col, ref_row, ref_col);
}

// How many blocks ahead of the search the pyramids are fetched into the cache,
// and the largest range whose window is fetched whole.
static constexpr int prefetch_distance = 2;
static constexpr int max_prefetch_range = 32;

// Fetches the bytes of level 0 that the search of the block at (row, col) will
// read and the searches before it have not: its own block, and the columns
// its window adds on the right, over all rows of the window. The frames are
// read along many rows at once, more streams than the processor's own
// prefetcher follows.
template <int block>
BLOCKMOTION_INLINE void prefetch_block(int row, int col)
{
    // Beyond a few steps the search visits few of the window's rows; fetching
    // all of a huge window for every block would cost more than it saves.
    const std::int64_t range = std::clamp(settings.search_range, 0, max_prefetch_range);
    const std::ptrdiff_t width = settings.width;
    const std::int64_t first_row = std::max<std::int64_t>(row - range, 0);
    const std::int64_t last_row = std::min<std::int64_t>(row + range + block, settings.height) - 1;
    const std::int64_t new_col = std::min<std::int64_t>(col + range, width - block);
    const std::uint8_t *cur = byte_at(cur_bytes, row, col);
    for (int i = 0; i < block; i++, cur += width)
        prefetch_span<block>(cur);
    const std::uint8_t *prev = byte_at(prev_bytes, first_row, new_col);
    for (std::int64_t y = first_row; y <= last_row; y++, prev += width)
        prefetch_span<block>(prev);
}

std::int32_t *match_positions;

// The shape of the frame pass in hand, set by estimate_frame before it shares
// out the parts: each row of blocks is cut into row_segments parts of
// consecutive blocks.
static int row_segments;
static int blocks_per_row;

// One part of the frame pass: a segment of a row of blocks, searched from left
// to right, its positions stored at the blocks' own places in raster order.
template <int block, KernelPath path>
BLOCKMOTION_INLINE void frame_part(int part)
{
    const int block_size = settings.block_size;
    const int col_end = settings.width - block_size + 1;
    const std::int64_t row_index = part / row_segments;
    const std::int64_t segment = part % row_segments;
    const int row = static_cast<int>(row_index * block_size);
    const std::int64_t first = segment * blocks_per_row / row_segments;
    const std::int64_t end = (segment + 1) * blocks_per_row / row_segments;
    std::int32_t *match = match_positions;
    if (match != nullptr)
        match += 2 * (row_index * blocks_per_row + first);
    for (std::int64_t j = first; j < end; j++) {
        const int col = static_cast<int>(j * block_size);
        if constexpr (block != 0) {
            const std::int64_t ahead = col + std::int64_t{prefetch_distance} * block;
            if (ahead < col_end)
                prefetch_block<block>(row, static_cast<int>(ahead));
        }
        int ref_row;
        int ref_col;
        if constexpr (path == KernelPath::avx2)
            search_copy_avx2<block>(row, col, ref_row, ref_col);
        else
            search_copy_baseline<block>(row, col, ref_row, ref_col);
        if (match != nullptr) {
            *match++ = ref_row;
            *match++ = ref_col;
        }
    }
}

// The part of the frame pass compiled once for each block size and kernel
// path: the task that the pool runs.
template <int block>
BLOCKMOTION_AVX2 __attribute__((noinline)) static void frame_part_avx2(void *, int part)
{
    frame_part<block, KernelPath::avx2>(part);
}

template <int block>
__attribute__((noinline)) static void frame_part_baseline(void *, int part)
{
    frame_part<block, KernelPath::baseline>(part);
}

// Parts per thread that the frame pass aims at, so that the dynamic hand-out
// evens out rows of unequal cost and the last part is short.
static constexpr int parts_per_thread = 8;

// The entry points pick the compiled copy for the block size, a compile-time
// constant up to 64, so that the kernels unroll completely, and 0 for the
// others.
#define BLOCKMOTION_FOR_BLOCK_SIZE(call)                                                           \
    switch (settings.block_size) {                                                                 \
    case 1: call(1); break;                                                                        \
    case 2: call(2); break;                                                                        \
    case 4: call(4); break;                                                                        \
    case 8: call(8); break;                                                                        \
    case 16: call(16); break;                                                                      \
    case 32: call(32); break;                                                                      \
    case 64: call(64); break;                                                                      \
    default: call(0); break;                                                                       \
    }

void search_block(int row, int col, int &ref_row, int &ref_col)
{
    const bool avx2 = avx2_kernels() != 0;
#define BLOCKMOTION_SEARCH_COPY(block)                                                             \
    avx2 ? search_copy_avx2<block>(row, col, ref_row, ref_col)                                     \
         : search_copy_baseline<block>(row, col, ref_row, ref_col)
    BLOCKMOTION_FOR_BLOCK_SIZE(BLOCKMOTION_SEARCH_COPY)
}

int count_pyramid_points(int row, int col)
{
    const bool avx2 = avx2_kernels() != 0;
    int ref_row;
    int ref_col;
    offered_count = 0;
#define BLOCKMOTION_COUNT_COPY(block)                                                              \
    avx2 ? count_copy_avx2<block>(row, col, ref_row, ref_col)                                      \
         : count_copy_baseline<block>(row, col, ref_row, ref_col)
    BLOCKMOTION_FOR_BLOCK_SIZE(BLOCKMOTION_COUNT_COPY)
    // The block's own position opens the first stage; with no stage it is
    // the only position.
    if (offered_count == 0)
        return 1;
    std::sort(offered, offered + offered_count);
    return static_cast<int>(std::unique(offered, offered + offered_count) - offered);
}

void estimate_frame()
{
    const int block_size = settings.block_size;
    if (settings.width < block_size || settings.height < block_size)
        return;
    const int block_rows = settings.height / block_size;
    blocks_per_row = settings.width / block_size;
    // One part a row on one thread, as the plain raster pass; with more, rows
    // are cut until there are enough parts to go round.
    const int threads = pool_threads();
    row_segments = 1;
    if (threads > 1) {
        const std::int64_t wanted = std::int64_t{parts_per_thread} * threads;
        row_segments = static_cast<int>(
            std::clamp<std::int64_t>((wanted + block_rows - 1) / block_rows, 1, blocks_per_row));
    }
    const std::int64_t parts = std::int64_t{block_rows} * row_segments;

    const bool avx2 = avx2_kernels() != 0;
    void (*task)(void *context, int part) = nullptr;
#define BLOCKMOTION_FRAME_PART(block) task = avx2 ? frame_part_avx2<block> : frame_part_baseline<block>
    BLOCKMOTION_FOR_BLOCK_SIZE(BLOCKMOTION_FRAME_PART)
    run_parts(task, nullptr, static_cast<int>(parts));
}
