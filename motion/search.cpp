// The block search. Each stage of the staged best-first search offers the
// current best and its neighbours at the stage's step, and its heap procedure
// (bounds from the top pyramid level, the top refined a level at a time)
// always ends on an entry of least SAD: the top's exact cost is no greater
// than any other entry's bound. So a stage whose least SAD belongs to one
// entry has that entry as its result, whatever path the heap takes to it.
// The search computes the exact SAD of every entry of a stage, from the byte
// copies of level 0, and runs the heap procedure only when two or more
// entries share the least SAD; there the procedure alone decides, with
// its order and its tie rules, on bounds summed from the same bytes (the top
// level's block totals, the levels between): the search reads no pyramid
// level, and a run of it alone builds none. Every delivered position is that
// of the plain procedure, which the tests check on both kernel paths.
//
// The arithmetic (SADs, level costs) is in motion/kernels.h; this file holds
// the heap procedure, the stage loop, compiled once for each block size and
// kernel path, the frame pass of every method and the entry points. The frame
// pass shares the rows of blocks out to the thread pool; each part searches
// in a search state of its own, and the blocks are independent of each
// other, so every position is the same for every number of threads. The
// methods that read their neighbours' vectors, and every method in a rated
// pass, search the rows in wavefronts instead, each block after those it
// reads. At block 16 on AVX2 the plain pass searches two neighbours of a
// row at a time, side by side, each as it would be searched alone.
#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <utility>

#include "motion/copies.h"
#include "motion/kernels.h"
#include "motion/motion.h"
#include "pyramid/pyramid.h"
#include "settings/settings.h"
#include "util/simd.h"
#include "util/util.h"

// The moves of a stage's decision: the eight neighbours of its centre, in the
// order they are tried, then a ninth that stays.
static constexpr int stage_moves[9][2] = {
    {+1, 0}, {-1, 0}, {0, +1}, {0, -1}, {+1, +1}, {-1, +1}, {+1, -1}, {-1, -1}, {0, 0},
};

// The SAD a neighbour outside the window takes: above every SAD of a block
// size known at compile time, and with room for a move below it.
static constexpr std::int32_t outside_sad = std::numeric_limits<std::int32_t>::max() >> 4;
static constexpr int move_bits = 4;

// Returns the least of the lanes of v.
BLOCKMOTION_INLINE std::int32_t least_lane(lanes8 v)
{
    lanes8 other = __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3);
    v = v < other ? v : other;
    other = __builtin_shufflevector(v, v, 2, 3, 0, 1, 6, 7, 4, 5);
    v = v < other ? v : other;
    other = __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6);
    v = v < other ? v : other;
    return v[0];
}

// The bit of each lane.
static constexpr lanes8 lane_bits = {1, 2, 4, 8, 16, 32, 64, 128};

// Returns the bit set of the lanes of v equal to value.
BLOCKMOTION_INLINE unsigned equal_lanes(lanes8 v, std::int32_t value)
{
    const lanes8 equal = (v == value) & lane_bits;
    lanes8 bits = equal | __builtin_shufflevector(equal, equal, 4, 5, 6, 7, 0, 1, 2, 3);
    bits |= __builtin_shufflevector(bits, bits, 2, 3, 0, 1, 6, 7, 4, 5);
    return static_cast<unsigned>(bits[0] | bits[1]);
}

// Returns the least of the neighbours' SADs and centre's, times 2^move_bits
// plus its move (the ninth, 8, for the centre): of a least SAD shared, the
// first neighbour's. For the block sizes known at compile time, whose SADs
// leave room for the move.
BLOCKMOTION_INLINE std::int32_t least_key(lanes8 sads, std::int32_t centre)
{
    constexpr lanes8 moves = {0, 1, 2, 3, 4, 5, 6, 7};
    const std::int32_t key = least_lane(sads << move_bits | moves);
    const std::int32_t centre_key = centre << move_bits | 8;
    return key < centre_key ? key : centre_key;
}

// Moves the entry at heap position p down below every child of lower cost;
// the left child wins ties, and an entry never passes a child of equal cost.
BLOCKMOTION_INLINE void sift_down(SearchState &state, int p, int n)
{
    std::int32_t *const heap = state.heap;
    std::int32_t *const heap_cost = state.heap_cost;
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

// Asks for the cache lines of count bytes from p on that the same request
// for the count bytes before p has not asked for: a line that holds p and
// the byte before it was.
template <int count>
BLOCKMOTION_INLINE void prefetch_new(const std::uint8_t *p)
{
    constexpr int line = 64;
#pragma GCC unroll 16
    for (int i = line - 1; i < count - 1; i += line)
        __builtin_prefetch(p + i);
    __builtin_prefetch(p + count - 1);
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
template <int block, KernelPath path>
BLOCKMOTION_INLINE int settle_stage(SearchState &state, int row, int col, const StageEntries &entries)
{
    const int n = entries.count;
    SearchNode *const search_nodes = state.search_nodes;

    for (int p = 0; p < 9; p++)
        state.heap[p] = p;
    search_nodes[0] = {entries.row[0], entries.col[0], 0, entries.sad[0]};
    state.heap_cost[0] = entries.sad[0];
    // The top level's samples are the blocks' totals, summed from the bytes.
    const std::int32_t block_total =
        levels == 0 ? 0 : bytes_total<block, path>(byte_at(cur_bytes, row, col), settings.width, settings.block_size);
    for (int p = 1; p < n; p++) {
        const std::int32_t bound =
            levels == 0 ? entries.sad[p]
                        : std::abs(block_total - bytes_total<block, path>(byte_at(prev_bytes, entries.row[p], entries.col[p]),
                                                                    settings.width, settings.block_size));
        search_nodes[p] = {entries.row[p], entries.col[p], levels, bound};
        state.heap_cost[p] = bound;
    }

    for (int p = n / 2 - 1; p >= 0; p--)
        sift_down(state, p, n);

    // Refine only the top entry, a level at a time, until it is exact. For the
    // block sizes known at compile time an entry's costs at the levels
    // between are summed from level 0 at its first refinement (blocks of 1
    // and 2 have no level between).
    std::int32_t finer[9][max_known_levels];
    while (search_nodes[state.heap[0]].level > 0) {
        const int slot = state.heap[0];
        SearchNode &top = search_nodes[slot];
        top.level--;
        if (top.level == 0) {
            top.cost = entries.sad[slot];
        } else if constexpr (block >= 4) {
            if (top.level == levels - 1)
                between_level_costs<block, path>(byte_at(cur_bytes, row, col), byte_at(prev_bytes, top.row, top.col),
                                           settings.width, levels - 1, finer[slot]);
            top.cost = finer[slot][top.level];
        } else {
            // Block sizes not known at compile time: 128 and up, rare.
            top.cost = bytes_level_cost(byte_at(cur_bytes, row, col), byte_at(prev_bytes, top.row, top.col),
                                        settings.width, settings.block_size, level_step[top.level]);
        }
        state.heap_cost[0] = top.cost;
        sift_down(state, 0, n);
    }
    return state.heap[0];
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

// How many blocks ahead of the search the frames are fetched into the cache,
// and the largest range whose window is fetched whole.
static constexpr int prefetch_distance = 2;
static constexpr int max_prefetch_range = 32;

// Fetches the bytes of level 0 that the search of the block at (row, col) will
// read and the searches before it have not: its own block, and the columns
// its window adds on the right, over all rows of the window; with a span of
// two blocks, the same for the block on its right too. The frames are read
// along many rows at once, more streams than the processor's own prefetcher
// follows.
template <int block, int span = block>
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
        prefetch_new<span>(cur);
    const std::uint8_t *prev = byte_at(prev_bytes, first_row, new_col);
    for (std::int64_t y = first_row; y <= last_row; y++, prev += width)
        prefetch_new<span>(prev);
}

// Fetches what the search of the block prefetch_distance blocks to the right
// of (row, col) will read, since the frame pass searches a row from left to
// right.
template <int block>
BLOCKMOTION_INLINE void prefetch_ahead(int row, int col)
{
    if constexpr (block != 0) {
        const std::int64_t ahead = col + std::int64_t{prefetch_distance} * block;
        if (ahead <= settings.width - block)
            prefetch_block<block>(row, static_cast<int>(ahead));
    }
}

// One block's way through the stages of its search: the block at (row, col),
// packed at packed, and its window, centred on the block's own position for
// the whole search; the best candidate so far with its exact SAD; the bytes
// of the block and of the best candidate.
struct BlockWalk {
    int row;
    int col;
    int row_min;
    int row_max;
    int col_min;
    int col_max;
    std::int32_t best_row;
    std::int32_t best_col;
    std::int32_t best_sad;
    const std::uint8_t *packed;
    const std::uint8_t *cur;
    const std::uint8_t *centre;
};

// Starts the walk of the block at (row, col): packs the block into packed
// and takes its own position, with its SAD, as the best so far.
template <int block, KernelPath path>
BLOCKMOTION_INLINE void start_walk(BlockWalk &walk, std::uint8_t *packed, int row, int col)
{
    walk.row = row;
    walk.col = col;
    search_window(row, col, walk.row_min, walk.row_max, walk.col_min, walk.col_max);
    walk.best_row = row;
    walk.best_col = col;
    walk.packed = packed;
    walk.cur = byte_at(cur_bytes, row, col);
    walk.centre = byte_at(prev_bytes, row, col);
    pack_block<block, path>(walk.cur, settings.width, packed);
    walk.best_sad = exact_sad<block, path>(packed, walk.cur, walk.centre, settings.width, settings.block_size);
}

// The first step of a search, and the step after step; 0 ends the search.
BLOCKMOTION_INLINE std::int64_t first_step()
{
    return (std::int64_t{settings.search_range} + 1) / 2;
}

BLOCKMOTION_INLINE std::int64_t next_step(std::int64_t step)
{
    return step == 1 ? 0 : (step + 1) / 2;
}

// Fills offsets with the offsets of a stage's nine moves at step from its
// centre, in frames whose rows are width apart.
BLOCKMOTION_INLINE void stage_offsets(std::int64_t step, std::ptrdiff_t width, std::ptrdiff_t *offsets)
{
    const std::ptrdiff_t down = static_cast<std::ptrdiff_t>(step) * width;
    const std::ptrdiff_t right = static_cast<std::ptrdiff_t>(step);
    for (int k = 0; k < 9; k++)
        offsets[k] = stage_moves[k][0] * down + stage_moves[k][1] * right;
}

// Fills sads with the SADs of the eight neighbours at step of the walk's
// best, in direction order, offsets as stage_offsets gives them, and returns
// which of them lie inside the window, a bit each; one outside takes no part,
// and has a SAD above every other.
template <int block, KernelPath path>
BLOCKMOTION_INLINE unsigned stage_sads(const BlockWalk &walk, std::int64_t step, const std::ptrdiff_t *offsets,
                                       lanes8 &sads)
{
    const std::ptrdiff_t width = settings.width;
    if (walk.best_row - step >= walk.row_min && walk.best_row + step <= walk.row_max &&
        walk.best_col - step >= walk.col_min && walk.best_col + step <= walk.col_max) {
        neighbour_sads<block, path>(walk.packed, walk.cur, walk.centre, offsets, width, settings.block_size, sads);
        return 0xff;
    }
    unsigned inside = 0;
    for (int k = 0; k < 8; k++) {
        const std::int64_t y = walk.best_row + step * stage_moves[k][0];
        const std::int64_t x = walk.best_col + step * stage_moves[k][1];
        sads[k] = outside_sad;
        if (y < walk.row_min || y > walk.row_max || x < walk.col_min || x > walk.col_max)
            continue;
        inside |= 1u << k;
        sads[k] = exact_sad<block, path>(walk.packed, walk.cur, byte_at(prev_bytes, y, x), width, settings.block_size);
    }
    return inside;
}

// Moves the walk's best to the decision of its stage at step, from the
// neighbours' sads and inside as stage_sads gives them: the one entry of
// least SAD, or where that is shared, the heap procedure's. With count, it
// also keeps the stage's entries in state.offered.
template <int block, KernelPath path, bool count>
BLOCKMOTION_INLINE void decide_stage(SearchState &state, BlockWalk &walk, std::int64_t step,
                                     const std::ptrdiff_t *offsets, lanes8 sads, unsigned inside)
{
    // The heap procedure always ends on an entry of least SAD, so a single
    // least SAD decides the stage; equal least SADs are settled by the
    // procedure itself, over the entries in their order.
    const std::int32_t best_sad = walk.best_sad;
    std::int32_t least = best_sad;
    int move = 8;
    bool shared = false;
    if constexpr (block != 0 && path == KernelPath::avx2) {
        // The least of the SADs, each with its move in the low bits: the
        // move of a single least SAD comes out with it, without a branch.
        const std::int32_t key = least_key(sads, best_sad);
        least = key >> move_bits;
        move = key & ((1 << move_bits) - 1);
        shared = std::popcount(equal_lanes(sads, least) & inside) + (best_sad == least ? 1 : 0) > 1;
    } else {
        // Without eight-lane minima, one comparison a neighbour.
        for (int k = 0; k < 8; k++) {
            if ((inside >> k & 1) == 0)
                continue;
            if (sads[k] < least) {
                least = sads[k];
                move = k;
                shared = false;
            } else if (sads[k] == least) {
                shared = true;
            }
        }
    }
    StageEntries entries;
    if (count || shared) {
        entries.row[0] = walk.best_row;
        entries.col[0] = walk.best_col;
        entries.sad[0] = best_sad;
        int n = 1;
        for (int k = 0; k < 8; k++) {
            if ((inside >> k & 1) == 0)
                continue;
            entries.row[n] = static_cast<std::int32_t>(walk.best_row + step * stage_moves[k][0]);
            entries.col[n] = static_cast<std::int32_t>(walk.best_col + step * stage_moves[k][1]);
            entries.sad[n] = sads[k];
            n++;
        }
        entries.count = n;
        if constexpr (count) {
            for (int i = 0; i < n; i++)
                state.offered[state.offered_count++] = std::int64_t{entries.row[i]} * settings.width + entries.col[i];
        }
    }
    if (shared) {
        const int winner = settle_stage<block, path>(state, walk.row, walk.col, entries);
        walk.best_row = entries.row[winner];
        walk.best_col = entries.col[winner];
        walk.best_sad = entries.sad[winner];
        walk.centre = byte_at(prev_bytes, walk.best_row, walk.best_col);
    } else {
        // The one neighbour of least SAD, or the ninth move, which stays,
        // when that is the centre's.
        walk.best_row += static_cast<std::int32_t>(step) * stage_moves[move][0];
        walk.best_col += static_cast<std::int32_t>(step) * stage_moves[move][1];
        walk.best_sad = least;
        walk.centre += offsets[move];
    }
}

// The staged search for the block at (row, col): stages of falling step, each
// decided by its least SAD, or by the heap procedure where that is shared.
// With count, it also keeps every entry of every stage in state.offered.
// First it fetches what a search further along the row will read.
template <int block, KernelPath path, bool count>
BLOCKMOTION_INLINE void staged_search(SearchState &state, int row, int col, int &ref_row, int &ref_col)
{
    prefetch_ahead<block>(row, col);
    BlockWalk walk;
    start_walk<block, path>(walk, state.packed_block, row, col);
    for (std::int64_t step = first_step(); step > 0; step = next_step(step)) {
        std::ptrdiff_t offsets[9];
        stage_offsets(step, settings.width, offsets);
        lanes8 sads;
        const unsigned inside = stage_sads<block, path>(walk, step, offsets, sads);
        decide_stage<block, path, count>(state, walk, step, offsets, sads, inside);
    }
    ref_row = walk.best_row;
    ref_col = walk.best_col;
}

// The staged search of two neighbours in a row, the block at (row, col) and
// the one on its right, each exactly as staged_search searches it alone. The
// two have the same stages and are independent of each other, so they take
// them side by side: while one stage's decision waits for its SADs, the other
// block's SADs of that stage run.
template <int block, KernelPath path>
BLOCKMOTION_INLINE void paired_search(SearchState &state, int row, int col, std::int32_t *matches)
{
    const int right = col + settings.block_size;
    if constexpr (block != 0) {
        const std::int64_t ahead = col + std::int64_t{prefetch_distance} * block;
        if (ahead + block <= settings.width - block) {
            prefetch_block<block, 2 * block>(row, static_cast<int>(ahead));
        } else {
            prefetch_ahead<block>(row, col);
            prefetch_ahead<block>(row, right);
        }
    }
    BlockWalk first;
    BlockWalk second;
    start_walk<block, path>(first, state.packed_block, row, col);
    start_walk<block, path>(second, state.second_packed_block, row, right);
    for (std::int64_t step = first_step(); step > 0; step = next_step(step)) {
        std::ptrdiff_t offsets[9];
        stage_offsets(step, settings.width, offsets);
        lanes8 first_sads;
        lanes8 second_sads;
        const unsigned first_inside = stage_sads<block, path>(first, step, offsets, first_sads);
        const unsigned second_inside = stage_sads<block, path>(second, step, offsets, second_sads);
        decide_stage<block, path, false>(state, first, step, offsets, first_sads, first_inside);
        decide_stage<block, path, false>(state, second, step, offsets, second_sads, second_inside);
    }
    matches[0] = first.best_row;
    matches[1] = first.best_col;
    matches[2] = second.best_row;
    matches[3] = second.best_col;
}

// The program's own search, the method pyramid: returns 0.
struct PyramidSearch {
    template <int block, KernelPath path>
    BLOCKMOTION_INLINE static int run(SearchState &state, int row, int col, int &ref_row, int &ref_col)
    {
        staged_search<block, path, false>(state, row, col, ref_row, ref_col);
        return 0;
    }
};

// Its points: the distinct positions that its stages offer.
struct PyramidPoints {
    template <int block, KernelPath path>
    BLOCKMOTION_INLINE static std::int64_t run(SearchState &state, int row, int col)
    {
        int ref_row;
        int ref_col;
        state.offered_count = 0;
        staged_search<block, path, true>(state, row, col, ref_row, ref_col);
        // The block's own position opens the first stage; with no stage it is
        // the only position.
        if (state.offered_count == 0)
            return 1;
        std::int64_t *const offered = state.offered;
        std::sort(offered, offered + state.offered_count);
        return std::unique(offered, offered + state.offered_count) - offered;
    }
};

constinit const SearchCopies pyramid_search_copies = Compiled<PyramidSearch, SearchSignature>::make<SearchCopies>();
constinit const PointCopies pyramid_point_copies = Compiled<PyramidPoints, PointSignature>::make<PointCopies>();

// The same search of two neighbours in a row side by side.
struct PyramidPair {
    template <int block, KernelPath path>
    BLOCKMOTION_INLINE static void run(SearchState &state, int row, int col, std::int32_t *matches)
    {
        paired_search<block, path>(state, row, col, matches);
    }
};

constinit const CopiesOf<PairSearch> pyramid_pair_copies =
    Compiled<PyramidPair, PairSignature>::make<CopiesOf<PairSearch>>();

std::int32_t *match_positions;

// Parts per thread that the frame pass aims at, so that the dynamic hand-out
// evens out rows of unequal cost and the last part is short.
static constexpr int parts_per_thread = 8;

// The progress of a row of blocks in a wavefront: the blocks finished and
// the blocks taken, one more while a thread searches the next. Each row on
// a cache line of its own, since its blocks are taken and finished by
// threads that scan the other rows.
struct alignas(64) RowProgress {
    std::atomic<int> finished;
    std::atomic<int> taken;
};

// How long a thread that finds no block ready spins before it sleeps: a
// few blocks' searches, so that a short wait costs no system call, and a
// long one (behind a thread that has lost its processor) frees the processor.
static constexpr auto idle_spin_time = std::chrono::microseconds(50);

// A frame pass in hand: the method's search or its count of points, the
// shape of the parts (each row of blocks cut into row_segments parts of
// consecutive blocks), where the positions go, and the sum of the points of
// the parts done.
struct FramePass {
    BlockSearch search;
    PointCount points;
    int row_segments;
    int blocks_per_row;
    std::int32_t *positions;
    std::atomic<std::int64_t> point_sum;
    // For a method that needs its neighbours: the frame's vectors and the
    // previous frame's (or null), the progress of each row of blocks, the
    // first row not finished, the count of blocks finished, which a thread
    // with no block ready sleeps on, and the count of those sleeping.
    std::int32_t *field_current;
    const std::int32_t *field_previous;
    RowProgress *rows;
    alignas(64) std::atomic<int> first_open;
    alignas(64) std::atomic<int> blocks_finished;
    std::atomic<int> sleepers;
    // In a rated frame pass, its rate term; null otherwise.
    const VectorRate *rate;
    // The search of two neighbours at once that a plain pass takes in place
    // of two of search, or null.
    PairSearch pair;
};

// One part of a frame pass: a segment of a row of blocks, searched from left
// to right, its positions stored at the blocks' own places in raster order.
static void frame_part(FramePass *pass, SearchState &state, int part)
{
    const int block_size = settings.block_size;
    const std::int64_t row_index = part / pass->row_segments;
    const std::int64_t segment = part % pass->row_segments;
    const int row = static_cast<int>(row_index * block_size);
    std::int64_t first = segment * pass->blocks_per_row / pass->row_segments;
    const std::int64_t end = (segment + 1) * pass->blocks_per_row / pass->row_segments;
    std::int32_t *match = pass->positions;
    if (match != nullptr)
        match += 2 * (row_index * pass->blocks_per_row + first);
    std::int64_t points = 0;
    state.field_current = pass->field_current;
    state.field_previous = pass->field_previous;
    state.field_blocks_per_row = pass->blocks_per_row;
    state.rate = pass->rate;
    if (pass->pair != nullptr) {
        // Two blocks at a time, an odd last one alone below.
        std::int32_t matches[4];
        for (; first + 1 < end; first += 2) {
            pass->pair(state, row, static_cast<int>(first * block_size), matches);
            if (match != nullptr) {
                std::copy(matches, matches + 4, match);
                match += 4;
            }
        }
    }
    for (std::int64_t j = first; j < end; j++) {
        const int col = static_cast<int>(j * block_size);
        if (pass->points != nullptr) {
            points += pass->points(state, row, col);
            continue;
        }
        int ref_row;
        int ref_col;
        if (pass->rate != nullptr)
            start_rated_block(state, *pass->rate, row, col);
        points += pass->search(state, row, col, ref_row, ref_col);
        if (pass->rate != nullptr)
            end_rated_block(state, *pass->rate, row, col, ref_row, ref_col);
        if (match != nullptr) {
            *match++ = ref_row;
            *match++ = ref_col;
        }
    }
    state.field_current = nullptr;
    state.field_previous = nullptr;
    pass->point_sum.fetch_add(points, std::memory_order_relaxed);
}

// Takes the next block of the row if it is ready: no other block of the row
// in hand (each reads the vector of the one on its left) and the row above
// past the column after it. Returns its column, or -1.
static int take_block(FramePass *pass, int row)
{
    RowProgress &progress = pass->rows[row];
    const int next = progress.taken.load(std::memory_order_relaxed);
    if (next >= pass->blocks_per_row || progress.finished.load(std::memory_order_acquire) != next)
        return -1;
    if (row > 0 &&
        pass->rows[row - 1].finished.load(std::memory_order_acquire) < std::min(next + 2, pass->blocks_per_row))
        return -1;
    int expected = next;
    if (!progress.taken.compare_exchange_strong(expected, next + 1, std::memory_order_acq_rel))
        return -1;
    return next;
}

// Returns once the count of blocks finished has moved from seen: at once if
// it moves within the spin time, else after a sleep. The sleeper counts itself before it
// reads the count; a thread that finishes a block raises the count before it
// reads the sleepers: one of the two sees the other.
static void wait_for_a_block(FramePass *pass, int seen)
{
    const auto end = std::chrono::steady_clock::now() + idle_spin_time;
    do {
        for (int i = 0; i < 32; i++) {
            if (pass->blocks_finished.load(std::memory_order_acquire) != seen)
                return;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
    } while (std::chrono::steady_clock::now() < end);
    pass->sleepers.fetch_add(1, std::memory_order_seq_cst);
    if (pass->blocks_finished.load(std::memory_order_seq_cst) == seen)
        pass->blocks_finished.wait(seen, std::memory_order_seq_cst);
    pass->sleepers.fetch_sub(1, std::memory_order_relaxed);
}

// One part of a wavefront pass: any block whose left, top and top-right
// neighbours are found, taken one at a time, until every row is finished.
// A thread goes on along its row, or down to the row below, and looks over
// the open rows only when neither is ready; so no row waits for a thread
// that has lost its processor, only its one block in hand does.
static void wavefront_part(FramePass *pass, SearchState &state, int)
{
    const int block_rows = settings.height / settings.block_size;
    const int block_size = settings.block_size;
    state.field_current = pass->field_current;
    state.field_previous = pass->field_previous;
    state.field_blocks_per_row = pass->blocks_per_row;
    state.rate = pass->rate;
    std::int64_t points = 0;
    int row = 0;
    for (;;) {
        int col = take_block(pass, row);
        if (col < 0 && row + 1 < block_rows && (col = take_block(pass, row + 1)) >= 0)
            row++;
        if (col < 0) {
            const int seen = pass->blocks_finished.load(std::memory_order_seq_cst);
            const int first = pass->first_open.load(std::memory_order_acquire);
            if (first >= block_rows)
                break;
            // Below a row with no block taken no block is ready.
            for (int r = first; r < block_rows && col < 0; r++) {
                col = take_block(pass, r);
                if (col >= 0)
                    row = r;
                else if (pass->rows[r].taken.load(std::memory_order_relaxed) == 0)
                    break;
            }
            if (col < 0) {
                wait_for_a_block(pass, seen);
                row = pass->first_open.load(std::memory_order_acquire);
                if (row >= block_rows)
                    break;
                continue;
            }
        }
        int ref_row;
        int ref_col;
        if (pass->rate != nullptr)
            start_rated_block(state, *pass->rate, row * block_size, col * block_size);
        points += pass->search(state, row * block_size, col * block_size, ref_row, ref_col);
        if (pass->rate != nullptr)
            end_rated_block(state, *pass->rate, row * block_size, col * block_size, ref_row, ref_col);
        if (pass->positions != nullptr) {
            std::int32_t *match = pass->positions + 2 * (std::int64_t{row} * pass->blocks_per_row + col);
            match[0] = ref_row;
            match[1] = ref_col;
        }
        // The rows finish in order: the last block of one waits for the last
        // of the row above.
        pass->rows[row].finished.store(col + 1, std::memory_order_release);
        // Raised, never lowered: the row below may finish, and raise it past
        // this one, before this thread gets here.
        if (col + 1 == pass->blocks_per_row) {
            int open = pass->first_open.load(std::memory_order_relaxed);
            while (open < row + 1 &&
                   !pass->first_open.compare_exchange_weak(open, row + 1, std::memory_order_release,
                                                           std::memory_order_relaxed)) {
            }
        }
        pass->blocks_finished.fetch_add(1, std::memory_order_seq_cst);
        if (pass->sleepers.load(std::memory_order_seq_cst) != 0)
            pass->blocks_finished.notify_all();
    }
    state.field_current = nullptr;
    state.field_previous = nullptr;
    state.rate = nullptr;
    pass->point_sum.fetch_add(points, std::memory_order_relaxed);
}

// Runs a frame pass of the search or of the count of points given, and
// returns the sum of what they returned.
// A method that needs its neighbours keeps the frame's vectors in history
// and searches its blocks in wavefronts, one part a thread.
static std::int64_t run_frame_pass(BlockSearch search, PointCount points, std::int32_t *positions,
                                   MotionHistory *history, const VectorRate *rate = nullptr,
                                   PairSearch pair = nullptr)
{
    const int block_size = settings.block_size;
    if (settings.width < block_size || settings.height < block_size)
        return 0;
    FramePass pass{search, points, 1, settings.width / block_size, positions, {0}, nullptr, nullptr, nullptr,
                   {0}, {0}, {0}, rate, pair};
    const int block_rows = settings.height / block_size;
    std::unique_ptr<RowProgress[]> rows;
    if (history != nullptr) {
        const std::size_t entries = 3 * static_cast<std::size_t>(block_rows) * static_cast<std::size_t>(pass.blocks_per_row);
        history->current.assign(entries, 0);
        pass.field_current = history->current.data();
        if (history->previous_blocks_per_row == pass.blocks_per_row && history->previous.size() == entries)
            pass.field_previous = history->previous.data();
        rows = std::make_unique<RowProgress[]>(static_cast<std::size_t>(block_rows));
        for (int i = 0; i < block_rows; i++) {
            rows[i].finished.store(0, std::memory_order_relaxed);
            rows[i].taken.store(0, std::memory_order_relaxed);
        }
        pass.rows = rows.get();
    }
    // One part a row on one thread, as the plain raster pass; with more, rows
    // are cut until there are enough parts to go round.
    const int threads = pool_threads();
    if (threads > 1 && history == nullptr) {
        const std::int64_t wanted = std::int64_t{parts_per_thread} * threads;
        pass.row_segments = static_cast<int>(
            std::clamp<std::int64_t>((wanted + block_rows - 1) / block_rows, 1, pass.blocks_per_row));
    }
    if (history != nullptr) {
        // No more parts than processors: a thread more would only wait.
        run_search_parts(wavefront_part, &pass, std::min({threads, usable_processors(), block_rows}));
    } else {
        const std::int64_t parts = std::int64_t{block_rows} * pass.row_segments;
        run_search_parts(frame_part, &pass, static_cast<int>(parts));
    }
    if (history != nullptr) {
        std::swap(history->current, history->previous);
        history->previous_blocks_per_row = pass.blocks_per_row;
    }
    return pass.point_sum.load(std::memory_order_relaxed);
}

LevelSet method_levels(int method)
{
    const auto levels_read = search_methods[method].levels_read;
    return levels_read != nullptr ? levels_read(settings.block_size) : no_levels;
}

std::int64_t search_frame(int method, std::int32_t *positions, MotionHistory *history)
{
    need_pyramid_levels(method_levels(method));
    MotionHistory own;
    if (search_methods[method].needs_neighbours && history == nullptr)
        history = &own;
    if (!search_methods[method].needs_neighbours)
        history = nullptr;
    return run_frame_pass(motion_kernels.method_search[method], nullptr, positions, history, nullptr,
                          method_pair_search(method));
}

std::int64_t search_frame_rated(int method, std::int32_t *positions, MotionHistory *history, const VectorRate &rate)
{
    // Every method runs in wavefronts, which a history brings; only the
    // methods that read their neighbours' vectors keep the run's. The rated
    // searches read the byte copies alone: no pyramid level is asked for.
    MotionHistory own;
    if (history == nullptr || !search_methods[method].needs_neighbours)
        history = &own;
    BlockSearch search = motion_kernels.method_search[method];
    if (method == pyramid_method)
        search = rated_pyramid_search;
    else if (method == exhaustive_method)
        search = rated_exact_search;
    return run_frame_pass(search, nullptr, positions, history, &rate);
}

std::int64_t count_frame_points(int method)
{
    need_pyramid_levels(method_levels(method));
    return run_frame_pass(nullptr, motion_kernels.method_points[method], nullptr, nullptr);
}

void estimate_frame()
{
    search_frame(pyramid_method, match_positions);
}

void search_block(int row, int col, int &ref_row, int &ref_col)
{
    motion_kernels.method_search[pyramid_method](entry_state(), row, col, ref_row, ref_col);
}

PairSearch method_pair_search(int method)
{
    return method == pyramid_method ? motion_kernels.pyramid_pair : nullptr;
}

void search_block_pair(int row, int col, std::int32_t *matches)
{
    const int size = compiled_size_index(settings.block_size);
    const PairSearch pair = avx2_kernels() != 0 ? pyramid_pair_copies.avx2[size] : pyramid_pair_copies.baseline[size];
    pair(entry_state(), row, col, matches);
}

int count_pyramid_points(int row, int col)
{
    return static_cast<int>(motion_kernels.method_points[pyramid_method](entry_state(), row, col));
}

int search_block_by_method(int method, int row, int col, int &ref_row, int &ref_col)
{
    return motion_kernels.method_search[method](entry_state(), row, col, ref_row, ref_col);
}
