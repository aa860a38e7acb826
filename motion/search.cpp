// The block search. Each stage of the staged best-first search offers the
// current best and its neighbours at the stage's step, and its heap procedure
// (bounds from the top pyramid level, the top refined a level at a time)
// always ends on an entry of least SAD: the top's exact cost is no greater
// than any other entry's bound. So a stage whose least SAD belongs to one
// entry has that entry as its result, whatever path the heap takes to it.
// The search computes the exact SAD of every entry of a stage, with the
// samples packed into bytes, and runs the heap procedure only when two or
// more entries share the least SAD; there the procedure alone decides, with
// its order and its tie rules. Every delivered position is that of the plain
// procedure, which the tests check on both kernel paths.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "driver/settings.h"
#include "motion/motion.h"
#include "pyramid/pyramid.h"
#include "util/simd.h"
#include "util/util.h"

#if BLOCKMOTION_HAS_AVX2_TARGET
#include <immintrin.h>
#endif

// One candidate of a stage; cost is a lower bound of its SAD, exact at level 0.
struct SearchNode {
    std::int32_t row;
    std::int32_t col;
    std::int32_t level;
    std::int32_t cost;
};

// The nine candidate slots and the min-heap of slot numbers over them, for
// the heap procedure. Heap operations move slot numbers only; slots are
// written in place.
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

// The exact SAD at byte width. Level 0 holds the frame's bytes, so the
// samples of a block pack losslessly into bytes, and the processor's
// byte-SAD instruction sums 8 differences at a time. The current block is
// packed once per search; a candidate is packed as it is compared, by the
// same instructions, so both come out in the same order and no buffer of the
// previous frame is kept. A block is read as groups of consecutive samples in
// row-major order, four vectors to a group; block sizes from 8 on are
// multiples of a vector, so no vector straddles two rows.
#if BLOCKMOTION_HAS_AVX2_TARGET
alignas(32) static std::uint8_t packed_block[64 * 64];

// A group is four vectors of lanes samples, consecutive in row-major order:
// part of a row for wide blocks, several whole rows for narrow ones.
template <int block, int lanes>
inline constexpr int vectors_per_row = block / lanes;
template <int block, int lanes>
inline constexpr int rows_per_group = vectors_per_row<block, lanes> >= 4 ? 1 : 4 / vectors_per_row<block, lanes>;
template <int block, int lanes>
inline constexpr int groups_per_row = vectors_per_row<block, lanes> >= 4 ? vectors_per_row<block, lanes> / 4 : 1;

// Returns the address of vector v of the group that starts part groups into
// the rows from row on.
template <int block, int lanes>
BLOCKMOTION_INLINE const std::int32_t *group_vector(const std::int32_t *row, std::ptrdiff_t width, int part,
                                                    int v)
{
    constexpr int per_row = vectors_per_row<block, lanes>;
    if constexpr (per_row >= 4)
        return row + (part * 4 + v) * lanes;
    else
        return row + (v / per_row) * width + (v % per_row) * lanes;
}

inline BLOCKMOTION_AVX2 __m256i load_vector_avx2(const std::int32_t *p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// A group of level-0 samples packed into 32 bytes: four vectors of eight.
template <int block>
inline BLOCKMOTION_AVX2 __m256i pack_group_avx2(const std::int32_t *row, std::ptrdiff_t width, int part)
{
    const __m256i low = _mm256_packus_epi32(load_vector_avx2(group_vector<block, 8>(row, width, part, 0)),
                                            load_vector_avx2(group_vector<block, 8>(row, width, part, 1)));
    const __m256i high = _mm256_packus_epi32(load_vector_avx2(group_vector<block, 8>(row, width, part, 2)),
                                             load_vector_avx2(group_vector<block, 8>(row, width, part, 3)));
    return _mm256_packus_epi16(low, high);
}

template <int block>
inline BLOCKMOTION_AVX2 void pack_block_avx2(const std::int32_t *cur, std::ptrdiff_t width)
{
    auto *out = reinterpret_cast<__m256i *>(packed_block);
#pragma GCC unroll 64
    for (int i = 0; i < block; i += rows_per_group<block, 8>, cur += rows_per_group<block, 8> * width)
#pragma GCC unroll 2
        for (int part = 0; part < groups_per_row<block, 8>; part++)
            _mm256_store_si256(out++, pack_group_avx2<block>(cur, width, part));
}

template <int block>
inline BLOCKMOTION_AVX2 std::int32_t packed_sad_avx2(const std::int32_t *prev, std::ptrdiff_t width)
{
    const auto *cur = reinterpret_cast<const __m256i *>(packed_block);
    __m256i sums = _mm256_setzero_si256();
#pragma GCC unroll 64
    for (int i = 0; i < block; i += rows_per_group<block, 8>, prev += rows_per_group<block, 8> * width)
#pragma GCC unroll 2
        for (int part = 0; part < groups_per_row<block, 8>; part++)
            sums = _mm256_add_epi32(sums, _mm256_sad_epu8(pack_group_avx2<block>(prev, width, part),
                                                          _mm256_load_si256(cur++)));
    const __m128i half = _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    return _mm_cvtsi128_si32(half) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(half, half));
}

BLOCKMOTION_INLINE __m128i load_vector_sse2(const std::int32_t *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// A group of level-0 samples packed into 16 bytes: four vectors of four.
template <int block>
BLOCKMOTION_INLINE __m128i pack_group_sse2(const std::int32_t *row, std::ptrdiff_t width, int part)
{
    const __m128i low = _mm_packs_epi32(load_vector_sse2(group_vector<block, 4>(row, width, part, 0)),
                                        load_vector_sse2(group_vector<block, 4>(row, width, part, 1)));
    const __m128i high = _mm_packs_epi32(load_vector_sse2(group_vector<block, 4>(row, width, part, 2)),
                                         load_vector_sse2(group_vector<block, 4>(row, width, part, 3)));
    return _mm_packus_epi16(low, high);
}

template <int block>
BLOCKMOTION_INLINE void pack_block_sse2(const std::int32_t *cur, std::ptrdiff_t width)
{
    auto *out = reinterpret_cast<__m128i *>(packed_block);
#pragma GCC unroll 64
    for (int i = 0; i < block; i += rows_per_group<block, 4>, cur += rows_per_group<block, 4> * width)
#pragma GCC unroll 4
        for (int part = 0; part < groups_per_row<block, 4>; part++)
            _mm_store_si128(out++, pack_group_sse2<block>(cur, width, part));
}

template <int block>
BLOCKMOTION_INLINE std::int32_t packed_sad_sse2(const std::int32_t *prev, std::ptrdiff_t width)
{
    const auto *cur = reinterpret_cast<const __m128i *>(packed_block);
    __m128i sums = _mm_setzero_si128();
#pragma GCC unroll 64
    for (int i = 0; i < block; i += rows_per_group<block, 4>, prev += rows_per_group<block, 4> * width)
#pragma GCC unroll 4
        for (int part = 0; part < groups_per_row<block, 4>; part++)
            sums = _mm_add_epi32(sums, _mm_sad_epu8(pack_group_sse2<block>(prev, width, part), _mm_load_si128(cur++)));
    return _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums));
}
#endif

// Whether the exact SAD of a block of this size goes through packed bytes.
template <int block>
inline constexpr bool packs_bytes = BLOCKMOTION_HAS_AVX2_TARGET && block >= 8 && block <= 64;

// Packs the current block at (r, c) for exact_sad, where that packs bytes.
template <int block, bool avx2>
BLOCKMOTION_INLINE void pack_current_block(int r, int c)
{
#if BLOCKMOTION_HAS_AVX2_TARGET
    if constexpr (packs_bytes<block>) {
        const std::ptrdiff_t width = settings.width;
        const std::int32_t *cur = cur_pyramid[0][0] + r * width + c;
        if constexpr (avx2)
            pack_block_avx2<block>(cur, width);
        else
            pack_block_sse2<block>(cur, width);
    }
#else
    (void)r;
    (void)c;
#endif
}

// Returns the SAD of the candidate at (y, x) against the block at (r, c),
// whose samples pack_current_block has packed: its level-0 cost.
template <int block, bool avx2>
BLOCKMOTION_INLINE std::int32_t exact_sad(int r, int c, int y, int x)
{
#if BLOCKMOTION_HAS_AVX2_TARGET
    if constexpr (packs_bytes<block>) {
        const std::ptrdiff_t width = settings.width;
        const std::int32_t *prev = prev_pyramid[0][0] + y * width + x;
        if constexpr (avx2)
            return packed_sad_avx2<block>(prev, width);
        else
            return packed_sad_sse2<block>(prev, width);
    }
#endif
    return cost_at<block>(0, r, c, y, x);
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

// Asks for the cache lines of count samples from p on.
template <int count>
BLOCKMOTION_INLINE void prefetch_span(const std::int32_t *p)
{
    constexpr int line = 64 / sizeof(std::int32_t);
#pragma GCC unroll 16
    for (int i = 0; i < count - 1; i += line)
        __builtin_prefetch(p + i);
    __builtin_prefetch(p + count - 1);
}

// The most levels of a block size known at compile time (64 = 2^6), plus one.
static constexpr int max_known_levels = 7;

// Sums each 2 x 2 square of an n x n table into an n/2 x n/2 table and
// returns the sum of the absolute values of the new table.
template <int n>
BLOCKMOTION_INLINE std::int32_t sum_squares(const std::int32_t *in, std::int32_t *out)
{
    constexpr int half = n / 2;
    if constexpr (n >= lane_count) {
        // Sixteen consecutive sums of row pairs, all of one row pair when n is
        // 16 or more and of two when it is 8, give eight consecutive outputs.
        lanes8 total = {};
        for (int t = 0; t < half * n; t += 2 * lane_count) {
            const int pair = t / n;
            const std::int32_t *upper = in + 2 * pair * n + t % n;
            const int next = (t + lane_count) / n;
            const std::int32_t *next_upper = in + 2 * next * n + (t + lane_count) % n;
            const lanes8 left = load_lanes(upper) + load_lanes(upper + n);
            const lanes8 right = load_lanes(next_upper) + load_lanes(next_upper + n);
            const lanes8 sums = __builtin_shufflevector(left, right, 0, 2, 4, 6, 8, 10, 12, 14) +
                                __builtin_shufflevector(left, right, 1, 3, 5, 7, 9, 11, 13, 15);
            store_lanes(out + t / 2, sums);
            total += abs_lanes(sums);
        }
        return sum_lanes(total);
    } else {
        std::int32_t total = 0;
        for (int i = 0; i < half; i++) {
            for (int j = 0; j < half; j++) {
                const std::int32_t *square = in + 2 * i * n + 2 * j;
                out[i * half + j] = square[0] + square[1] + square[n] + square[n + 1];
                total += std::abs(out[i * half + j]);
            }
        }
        return total;
    }
}

// Fills costs[k], for k from first to last, with the level-k costs of a
// candidate whose level-(first - 1) differences, a table of n x n squares,
// are given.
template <int n>
BLOCKMOTION_INLINE void square_costs(const std::int32_t *table, std::int32_t *costs, int first, int last)
{
    if constexpr (n >= 2) {
        if (first > last)
            return;
        alignas(32) std::int32_t next[n * n / 4];
        costs[first] = sum_squares<n>(table, next);
        square_costs<n / 2>(next, costs, first + 1, last);
    }
}

// Fills costs[k], for k from 1 to levels - 1, with the level-k costs of the
// candidate at (y, x) for the block at (r, c). By the pyramid's invariant a
// level-k sample is the sum of the level-0 square it covers, so a level-k
// cost is the sum of the absolute values of the squares' sums of level-0
// differences; those samples are in the cache from the stage's SADs, unlike
// the levels between, which nothing else reads.
template <int block>
BLOCKMOTION_INLINE void finer_costs(int r, int c, int y, int x, std::int32_t *costs)
{
    const std::ptrdiff_t width = settings.width;
    const std::int32_t *cur = cur_pyramid[0][0] + r * width + c;
    const std::int32_t *prev = prev_pyramid[0][0] + y * width + x;
    alignas(32) std::int32_t differences[block * block];
    for (int i = 0; i < block; i++) {
        if constexpr (block >= lane_count) {
            for (int j = 0; j < block; j += lane_count)
                store_lanes(differences + i * block + j,
                            load_lanes(cur + i * width + j) - load_lanes(prev + i * width + j));
        } else {
            for (int j = 0; j < block; j++)
                differences[i * block + j] = cur[i * width + j] - prev[i * width + j];
        }
    }
    square_costs<block>(differences, costs, 1, levels - 1);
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
    // between are summed from level 0 at its first refinement.
    std::int32_t finer[9][max_known_levels];
    while (search_nodes[heap[0]].level > 0) {
        const int slot = heap[0];
        SearchNode &top = search_nodes[slot];
        top.level--;
        if (top.level == 0) {
            top.cost = entries.sad[slot];
        } else if constexpr (block != 0) {
            if (top.level == levels - 1)
                finer_costs<block>(row, col, top.row, top.col, finer[slot]);
            top.cost = finer[slot][top.level];
        } else {
            top.cost = cost_at<block>(top.level, row, col, top.row, top.col);
        }
        heap_cost[0] = top.cost;
        sift_down(0, n);
    }
    return heap[0];
}

// The block search for the block at (row, col): stages of falling step, each
// decided by its least SAD, or by the heap procedure where that is shared.
template <int block, bool avx2>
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

    std::int32_t best_row = row;
    std::int32_t best_col = col;
    pack_current_block<block, avx2>(row, col);
    std::int32_t best_sad = exact_sad<block, avx2>(row, col, row, col);

    const IntImage prev_top = prev_pyramid[levels];
    StageEntries entries;
    for (std::int64_t step = (range + 1) / 2; step > 0; step = step == 1 ? 0 : (step + 1) / 2) {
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
            entries.sad[n] = exact_sad<block, avx2>(row, col, entries.row[n], entries.col[n]);
            n++;
        }
        entries.count = n;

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

// How many blocks ahead of the search the pyramids are fetched into the cache,
// and the largest range whose window is fetched whole.
static constexpr int prefetch_distance = 2;
static constexpr int max_prefetch_range = 32;

// Fetches the level-0 samples that the search of the block at (row, col) will
// read and the searches before it have not: its own block, and the columns
// its window adds on the right, over all rows of the window. The pyramids are
// far larger than the cache and read along many rows at once, more streams
// than the processor's own prefetcher follows.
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
    const std::int32_t *cur = cur_pyramid[0][0] + static_cast<std::ptrdiff_t>(row) * width + col;
    for (int i = 0; i < block; i++, cur += width)
        prefetch_span<block>(cur);
    const std::int32_t *prev = prev_pyramid[0][0] + first_row * width + new_col;
    for (std::int64_t y = first_row; y <= last_row; y++, prev += width)
        prefetch_span<block>(prev);
}

// The block search compiled once for each block size and kernel path, called
// by the frame pass and by search_block alike.
template <int block>
BLOCKMOTION_AVX2 __attribute__((noinline)) static void search_avx2(int row, int col, int &ref_row,
                                                                     int &ref_col)
{
    search_one<block, true>(row, col, ref_row, ref_col);
}

template <int block>
__attribute__((noinline)) static void search_portable(int row, int col, int &ref_row, int &ref_col)
{
    search_one<block, false>(row, col, ref_row, ref_col);
}

// The frame pass: every block inside the frame, in raster order.
template <int block, bool avx2>
BLOCKMOTION_INLINE void estimate_all()
{
    const int block_size = settings.block_size;
    const int row_end = settings.height - block_size + 1;
    const int col_end = settings.width - block_size + 1;
    for (int row = 0; row < row_end; row += block_size) {
        for (int col = 0; col < col_end; col += block_size) {
            if constexpr (block != 0) {
                const std::int64_t ahead = col + std::int64_t{prefetch_distance} * block;
                if (ahead < col_end)
                    prefetch_block<block>(row, static_cast<int>(ahead));
            }
            int ref_row;
            int ref_col;
            if constexpr (avx2)
                search_avx2<block>(row, col, ref_row, ref_col);
            else
                search_portable<block>(row, col, ref_row, ref_col);
        }
    }
}

// The entry points take the block size as a compile-time constant for the
// common sizes, so that their cost loops unroll completely, and 0 for the
// others. (A switch, not a generic lambda: a lambda's body would not inherit
// the target of the function it is written in.)
#define BLOCKMOTION_FOR_BLOCK_SIZE(call)                                                           \
    switch (settings.block_size) {                                                                 \
    case 4: call(4); break;                                                                        \
    case 8: call(8); break;                                                                        \
    case 16: call(16); break;                                                                      \
    case 32: call(32); break;                                                                      \
    case 64: call(64); break;                                                                      \
    default: call(0); break;                                                                       \
    }

// Each entry point is compiled twice: for AVX2, and for the baseline.
#define BLOCKMOTION_SEARCH_AVX2(block) search_avx2<block>(row, col, ref_row, ref_col)
#define BLOCKMOTION_SEARCH_PORTABLE(block) search_portable<block>(row, col, ref_row, ref_col)
BLOCKMOTION_AVX2 static void search_block_avx2(int row, int col, int &ref_row, int &ref_col)
{
    BLOCKMOTION_FOR_BLOCK_SIZE(BLOCKMOTION_SEARCH_AVX2)
}

static void search_block_portable(int row, int col, int &ref_row, int &ref_col)
{
    BLOCKMOTION_FOR_BLOCK_SIZE(BLOCKMOTION_SEARCH_PORTABLE)
}

void search_block(int row, int col, int &ref_row, int &ref_col)
{
    if (avx2_kernels())
        search_block_avx2(row, col, ref_row, ref_col);
    else
        search_block_portable(row, col, ref_row, ref_col);
}

// The frame pass, compiled once for each block size and kernel path.
template <int block>
BLOCKMOTION_AVX2 __attribute__((noinline)) static void estimate_all_avx2()
{
    estimate_all<block, true>();
}

template <int block>
__attribute__((noinline)) static void estimate_all_portable()
{
    estimate_all<block, false>();
}

#define BLOCKMOTION_ESTIMATE_AVX2(block) estimate_all_avx2<block>()
#define BLOCKMOTION_ESTIMATE_PORTABLE(block) estimate_all_portable<block>()
BLOCKMOTION_AVX2 static void estimate_frame_avx2()
{
    BLOCKMOTION_FOR_BLOCK_SIZE(BLOCKMOTION_ESTIMATE_AVX2)
}

static void estimate_frame_portable()
{
    BLOCKMOTION_FOR_BLOCK_SIZE(BLOCKMOTION_ESTIMATE_PORTABLE)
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
