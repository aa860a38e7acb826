// The exact search: the least SAD of the whole search window and the first
// position of it in raster order, without the SAD of most positions. A
// level-k cost never exceeds the SAD (the absolute value of a square's sum of
// differences is at most the sum of their absolute values), so a candidate
// whose level cost already exceeds the best SAD so far cannot beat it, nor can
// one whose cost equals it when it lies later in raster order than the best:
// only a position earlier than the best wins with an equal SAD. Candidates are
// compared a group of eight consecutive columns at a time: first the coarsest
// levels' bounds, then the exact SADs of the groups that a bound leaves, from
// the byte copies of level 0, eight candidates a byte-SAD instruction, a
// group's rows stopping once every candidate is past the best. The
// block's own position, then the motions found for the block searched before
// and for the blocks above and above right, come first, and the rows of the window outward
// from the block's own row after them, so that a good match sets a low bar
// early. The order decides
// nothing but the time: the comparison of every candidate with the best so far
// follows the raster order, whatever the order of the candidates.
//
// The kernels are in motion/kernels.h; as in the block search, each block size
// known at compile time and each kernel path has a compiled copy of its own.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "motion/copies.h"
#include "motion/kernels.h"
#include "motion/motion.h"
#include "pyramid/pyramid.h"
#include "settings/settings.h"
#include "util/simd.h"
#include "util/util.h"

// The most positions tried before the rest of the window.
static constexpr int max_first_tries = 4;

// The positions that a search tries first: the block's own, then the motions
// of the block before and of the blocks above and above right, each once and
// inside the window.
struct FirstTries {
    int count;
    int row[max_first_tries];
    int col[max_first_tries];
};

// The best candidate so far of one search.
struct ExactBest {
    std::int32_t sad;
    std::int32_t row;
    std::int32_t col;
};

// The squares of the finest level whose bound a group passes before its exact
// SADs, by block size: the bounds of finer levels cost more than the byte
// SADs, which stop once every candidate is past the best (measured at blocks
// of 8 to 64 and ranges 7 to 32).
template <int block>
inline constexpr int least_bound_step = block < 8 ? block : 8;

// The squares of the coarsest level whose bound every candidate meets: for
// blocks up to 16 the finest bound level itself, whose bound costs a few
// loads a group and no branch, so that the bound a group passes is decided
// in one pass over a row; for greater blocks the top level, the block's own
// total, whose bound costs one load where the finest costs 16 or more.
template <int block>
inline constexpr int coarsest_bound_step = block <= 16 ? least_bound_step<block> : block;

// Whether the bounds of a block of this size come from the search's own
// 16-bit table of the previous frame's square sums (SquareSumTable), 16
// candidates an instruction, rather than from the pyramid's levels: at
// blocks of 16, whose four squares of 8 x 8 make a bound that fits 16 bits.
template <int block>
inline constexpr bool bounds_from_table = block == 16;

// The candidates of a group on each kernel path: the wide kernels take twice
// the AVX2 ones'.
template <KernelPath path>
inline constexpr int exact_group_lanes = path == KernelPath::avx512 ? wide_group_lanes : group_lanes;
static_assert(wide_operand_bytes <= group_operand_bytes, "the wide operands fit the state's");

// The side of the table's squares, and the rows below a candidate's that its
// bound reads.
static constexpr int table_step = 8;

// The most groups of a row whose bounds from the table are compared with the
// best SAD at once, a bit each of one word: reading the best SAD again more
// often, as the groups' SADs lower it, measured slower.
static constexpr int table_chunk_groups = 64;

// The zero entries past each row of the table's frame width: a pass over a
// row reads up to 32 + 8 columns from a group's first, at most the window's
// last, which ends a block of 16 from the frame's edge.
static constexpr int table_padding = 32;

void free_square_sums(SquareSumTable &table)
{
    std::free(table.sums);
    std::free(table.row_frames);
    std::free(table.column_sums);
    table = {};
}

// Makes table for the frame size of settings unless it is made for it, every
// row holding no frame. Returns false when memory runs out.
static bool fit_square_sums(SquareSumTable &table)
{
    if (table.sums != nullptr && table.width == settings.width && table.height == settings.height)
        return true;
    free_square_sums(table);
    const std::int64_t stride = std::int64_t{settings.width} + table_padding;
    table.sums = static_cast<std::uint16_t *>(
        std::calloc(static_cast<std::size_t>(stride) * static_cast<std::size_t>(settings.height), sizeof *table.sums));
    table.row_frames = static_cast<std::int64_t *>(std::malloc(sizeof *table.row_frames * settings.height));
    table.column_sums =
        static_cast<std::uint16_t *>(std::calloc(static_cast<std::size_t>(stride), sizeof *table.column_sums));
    if (table.sums == nullptr || table.row_frames == nullptr || table.column_sums == nullptr) {
        free_square_sums(table);
        return false;
    }
    std::fill(table.row_frames, table.row_frames + settings.height, std::int64_t{-1});
    table.column_row = -1;
    table.column_frame = -1;
    table.ready_frame = -1;
    table.stride = stride;
    table.width = settings.width;
    table.height = settings.height;
    return true;
}

// Fills row y of table (y at most the frame's height - 8) with the sums of
// the squares of prev_bytes, which holds frame: from the column sums of the
// row above when they are of this frame, summed anew otherwise. A template
// of the path so that each compiled copy of the search vectorises it with
// its own instruction set.
template <KernelPath path>
BLOCKMOTION_INLINE void build_square_row(SquareSumTable &table, std::int64_t frame, int y)
{
    const std::ptrdiff_t width = settings.width;
    std::uint16_t *__restrict columns = table.column_sums;
    const std::uint8_t *top = byte_at(prev_bytes, y, 0);
    if (table.column_frame == frame && table.column_row == y - 1) {
        const std::uint8_t *__restrict leaving = top - width;
        const std::uint8_t *__restrict entering = top + (table_step - 1) * width;
        for (std::ptrdiff_t x = 0; x < width; x++)
            columns[x] = static_cast<std::uint16_t>(columns[x] - leaving[x] + entering[x]);
    } else {
        for (std::ptrdiff_t x = 0; x < width; x++) {
            std::uint16_t sum = 0;
            for (int i = 0; i < table_step; i++)
                sum = static_cast<std::uint16_t>(sum + top[i * width + x]);
            columns[x] = sum;
        }
    }
    table.column_row = y;
    table.column_frame = frame;
    std::uint16_t *__restrict out = table.sums + y * table.stride;
    for (std::ptrdiff_t x = 0; x + table_step <= width; x++) {
        std::uint16_t sum = 0;
        for (int j = 0; j < table_step; j++)
            sum = static_cast<std::uint16_t>(sum + columns[x + j]);
        out[x] = sum;
    }
    table.row_frames[y] = frame;
}

static constexpr int log2_of(int n)
{
    int k = 0;
    while ((1 << k) < n)
        k++;
    return k;
}

BLOCKMOTION_INLINE lanes8 splat(std::int32_t v)
{
    return lanes8{} + v;
}

static constexpr lanes8 lane_numbers = {0, 1, 2, 3, 4, 5, 6, 7};

// Returns, for each candidate of the group at (y, x) on, the greatest SAD with
// which it beats best: one less than the best SAD, or the best SAD itself
// where the candidate comes first in raster order.
BLOCKMOTION_INLINE lanes8 beating_sads(const ExactBest &best, int y, int x)
{
    if (y != best.row)
        return splat(best.sad - (y < best.row ? 0 : 1));
    // A true comparison is -1.
    return splat(best.sad - 1) - (splat(x) + lane_numbers < splat(best.col));
}

#if BLOCKMOTION_HAS_AVX2_TARGET
// By reference: a vector passed by value between code with and without AVX
// changes the calling convention, which clang refuses.
inline BLOCKMOTION_AVX2 int lane_bits_avx2(const lanes8 &m)
{
    __m256i v;
    std::memcpy(&v, &m, sizeof v);
    return _mm256_movemask_ps(_mm256_castsi256_ps(v));
}

BLOCKMOTION_INLINE int lane_bits_baseline(lanes8 m)
{
    __m128i low;
    __m128i high;
    std::memcpy(&low, &m, sizeof low);
    std::memcpy(&high, reinterpret_cast<const char *>(&m) + sizeof low, sizeof high);
    return _mm_movemask_ps(_mm_castsi128_ps(low)) | _mm_movemask_ps(_mm_castsi128_ps(high)) << 4;
}
#endif

// Returns the lanes of a comparison's result that are true, lane l as bit l.
template <KernelPath path>
BLOCKMOTION_INLINE int lane_bits(lanes8 m)
{
#if BLOCKMOTION_HAS_AVX2_TARGET
    if constexpr (path != KernelPath::baseline)
        return lane_bits_avx2(m);
    else
        return lane_bits_baseline(m);
#else
    int bits = 0;
    for (int l = 0; l < group_lanes; l++)
        bits |= (m[l] != 0 ? 1 : 0) << l;
    return bits;
#endif
}

// Makes (y, x) the best when its SAD beats the best so far.
BLOCKMOTION_INLINE void offer(ExactBest &best, std::int32_t sad, int y, int x)
{
    if (sad < best.sad || (sad == best.sad && (y < best.row || (y == best.row && x < best.col))))
        best = {sad, y, x};
}

// Returns the positions that the search of the block at (row, col) tries
// first, in the order tried, from the hints of state; same tells when two
// count as one (the same group, the same row or the same position).
template <typename Same>
static FirstTries first_tries(const SearchState &state, int row, int col, int row_min, int row_max, int col_min,
                              int col_max, Same same)
{
    FirstTries tries = {1, {row}, {col}};
    const int column = col / settings.block_size;
    const bool above = column < max_hint_columns;
    // The entry right of the block's own column is still the row above's.
    const bool above_right = column + 1 < max_hint_columns;
    const std::int64_t motions[3][2] = {
        {state.hint_dy, state.hint_dx},
        {above ? state.above_dy[column] : 0, above ? state.above_dx[column] : 0},
        {above_right ? state.above_dy[column + 1] : 0, above_right ? state.above_dx[column + 1] : 0},
    };
    for (const auto &motion : motions) {
        const std::int64_t y = row + motion[0];
        const std::int64_t x = col + motion[1];
        if (y < row_min || y > row_max || x < col_min || x > col_max)
            continue;
        bool known = false;
        for (int t = 0; t < tries.count; t++)
            known = known || same(tries.row[t], tries.col[t], static_cast<int>(y), static_cast<int>(x));
        if (!known) {
            tries.row[tries.count] = static_cast<int>(y);
            tries.col[tries.count] = static_cast<int>(x);
            tries.count++;
        }
    }
    return tries;
}

// Keeps in state the motion found for the block at (row, col) for the
// searches after it.
static void remember_motion(SearchState &state, int row, int col, const ExactBest &best)
{
    state.hint_dy = best.row - row;
    state.hint_dx = best.col - col;
    const int column = col / settings.block_size;
    if (column < max_hint_columns) {
        state.above_dy[column] = state.hint_dy;
        state.above_dx[column] = state.hint_dx;
    }
}

// Whether the group at (y, x) passes the bound of the level of this step and
// of every finer one down to least_bound_step: whether some candidate's bound
// leaves it a chance to beat the best so far, whose SADs limit gives.
// prev_levels holds the address of the group's first candidate in each level.
template <int block, KernelPath path, int step>
BLOCKMOTION_INLINE bool passes_bounds(const SearchState &state, const std::int32_t *const *prev_levels,
                                      std::ptrdiff_t width, lanes8 limit)
{
    constexpr int k = log2_of(step);
    const lanes8 bound = group_bound<block, step>(state.cur_sums[k], prev_levels[k], width);
    if (lane_bits<path>(bound > limit) == 0xff)
        return false;
    if constexpr (step / 2 >= least_bound_step<block>)
        return passes_bounds<block, path, step / 2>(state, prev_levels, width, limit);
    return true;
}

#if BLOCKMOTION_HAS_AVX2_TARGET
// Compares the first lanes (1 to 16) candidates of the wide group at (y, x)
// with the best so far by their exact SADs, for the block of 16 at (row, col).
inline BLOCKMOTION_AVX512 void examine_wide_group(const SearchState &state, int row, int col, int y, int x,
                                                  int lanes, ExactBest &best)
{
    const std::ptrdiff_t width = settings.width;
    const auto live = static_cast<__mmask16>((1u << lanes) - 1);
    // No SAD of 16 x 16 bytes reaches 0xffff, so every candidate beats a
    // best that holds no SAD yet.
    const auto limit = static_cast<std::uint16_t>(std::min(best.sad, 0xffff));
    __m256i sads;
    if ((std::int64_t{y} + 15) * width + x + wide_group_span > std::int64_t{settings.height} * width) {
        // The group kernel would read past the last byte of the frame.
        alignas(32) std::uint16_t each[wide_group_lanes] = {};
        for (int l = 0; l < lanes; l++)
            each[l] = static_cast<std::uint16_t>(
                bytes_sad(byte_at(cur_bytes, row, col), byte_at(prev_bytes, y, x + l), width, 16));
        sads = _mm256_load_si256(reinterpret_cast<const __m256i *>(each));
    } else {
        wide_group_sads_avx512(state.group_operands, byte_at(prev_bytes, y, x), width, limit, live, sads);
    }
    // The lanes before the best in raster order, which beat it with an equal SAD.
    __mmask16 earlier = 0xffff;
    if (y > best.row)
        earlier = 0;
    else if (y == best.row)
        earlier = static_cast<__mmask16>((1u << std::clamp(best.col - x, 0, wide_group_lanes)) - 1);
    const __m256i bar = _mm256_set1_epi16(static_cast<short>(limit));
    const __mmask16 beating =
        live & (_mm256_cmplt_epu16_mask(sads, bar) | (earlier & _mm256_cmpeq_epu16_mask(sads, bar)));
    if (beating == 0)
        return;
    // The least SAD of the group, the first lane among equals, beats the best.
    const __m256i kept = _mm256_mask_mov_epi16(_mm256_set1_epi16(-1), live, sads);
    const int least = _mm_extract_epi16(
        _mm_minpos_epu16(_mm_min_epu16(_mm256_castsi256_si128(kept), _mm256_extracti128_si256(kept, 1))), 0);
    const int winner = __builtin_ctz(_mm256_cmpeq_epu16_mask(kept, _mm256_set1_epi16(static_cast<short>(least))));
    best = {least, y, x + winner};
}
#endif

// Compares the candidates of the group at (y, x) with the best so far by
// their exact SADs, for the block at (row, col): all eight, or the first lanes
// of them in a narrow window; on the wide path the first lanes of 16.
template <int block, KernelPath path, bool narrow>
BLOCKMOTION_INLINE void examine_group(const SearchState &state, int row, int col, int y, int x, int lanes,
                                      ExactBest &best)
{
#if BLOCKMOTION_HAS_AVX2_TARGET
    if constexpr (path == KernelPath::avx512) {
        static_assert(block == 16, "the wide kernels take blocks of 16");
        examine_wide_group(state, row, col, y, x, lanes, best);
        return;
    }
#endif
    const std::ptrdiff_t width = settings.width;
    lanes8 sads;
    // The group kernel reads group_span bytes of each of the block's rows,
    // past the row's end into the next: in a frame narrower than that span it
    // can pass the last byte from rows above the last too.
    const std::int64_t read_end = (std::int64_t{y} + block - 1) * width + x + group_span<block>;
    if (read_end > std::int64_t{settings.height} * width) {
        // The group kernel would read past the last byte of the frame.
        for (int l = 0; l < group_lanes; l++)
            sads[l] = l < lanes ? bytes_sad(byte_at(cur_bytes, row, col), byte_at(prev_bytes, y, x + l), width, block)
                                : 0;
    } else {
        // A candidate can still win with a SAD equal to the best one.
#if BLOCKMOTION_HAS_AVX2_TARGET
        if constexpr (path == KernelPath::avx2)
            group_sads_avx2<block>(state.group_operands, byte_at(prev_bytes, y, x), width, best.sad, sads);
        else
            sads = group_sads_baseline<block>(state.group_operands, byte_at(prev_bytes, y, x), width, best.sad);
#endif
    }
    // Lanes past the window's last column never win.
    if constexpr (narrow)
        sads = lane_numbers < splat(lanes) ? sads : splat(std::numeric_limits<std::int32_t>::max());
    if (lane_bits<path>(sads <= beating_sads(best, y, x)) == 0)
        return;
    // The least SAD of the group, the first lane among equals, beats the best.
    int winner = 0;
    for (int l = 1; l < group_lanes; l++)
        if (sads[l] < sads[winner])
            winner = l;
    best = {sads[winner], y, x + winner};
}

// The groups of a row whose top-level bounds are compared in one pass: a
// byte of lanes each.
static constexpr int max_chunk_groups = 8;

// Returns the candidates whose bound at the level of step x step squares
// leaves them a SAD no greater than limit, lane l of group i as bit 8i + l,
// among count groups: those from column first of level_row (the level's row
// of the candidates) on, 8 columns apart, the last one at column last instead
// where last is not negative. No branch depends on a bound, so that one is
// taken only per surviving group.
template <int block, KernelPath path, int step>
BLOCKMOTION_INLINE std::uint64_t bound_survivors(const std::int32_t *cur_sums, const std::int32_t *level_row,
                                                 std::ptrdiff_t width, int first, int count, int last, lanes8 limit)
{
    std::uint64_t past = 0;
    const std::int32_t *p = level_row + first;
    const int whole = last >= 0 ? count - 1 : count;
#pragma GCC unroll 8
    for (int i = 0; i < whole; i++, p += group_lanes)
        past |= std::uint64_t(lane_bits<path>(group_bound<block, step>(cur_sums, p, width) > limit))
                << (group_lanes * i);
    if (last >= 0)
        past |= std::uint64_t(lane_bits<path>(group_bound<block, step>(cur_sums, level_row + last, width) > limit))
                << (group_lanes * (count - 1));
    const std::uint64_t lanes = count == max_chunk_groups ? ~std::uint64_t{0}
                                                          : (std::uint64_t{1} << (group_lanes * count)) - 1;
    return ~past & lanes;
}

// How many blocks ahead of the search the samples it will read are fetched
// into the cache, and the largest range whose window is fetched.
static constexpr int prefetch_distance = 2;
static constexpr int max_prefetch_range = 32;

// The levels whose samples the search reads besides the byte copies: the
// coarsest bound level down to the finest.
template <int block>
inline constexpr int read_levels =
    bounds_from_table<block> ? 0 : log2_of(coarsest_bound_step<block>) - log2_of(least_bound_step<block>) + 1;

// Fetches, for the block at (row, col), the samples that its search reads and
// the searches of the blocks before it in its row have not: in the previous
// frame's byte copy and each level it reads, the columns that its window adds
// on the right, over the window's rows, and the block itself in the current
// frame.
template <int block>
BLOCKMOTION_INLINE void prefetch_ahead(int row, int col)
{
    constexpr int count = read_levels<block>;
    const std::ptrdiff_t width = settings.width;
    const std::int64_t range = std::clamp(settings.search_range, 0, max_prefetch_range);
    const std::int64_t first_row = std::max<std::int64_t>(row - range, 0);
    const std::int64_t last_row = std::min<std::int64_t>(row + range, settings.height - block) + block - 1;
    const std::int64_t window_end = std::min<std::int64_t>(col + range, settings.width - block) + block;
    const std::int32_t *prev[count > 0 ? count : 1];
    std::ptrdiff_t span[count > 0 ? count : 1];
#pragma GCC unroll 8
    for (int n = 0; n < count; n++) {
        const int level = log2_of(coarsest_bound_step<block>) - n;
        const int step = 1 << level;
        const std::int64_t last_col = window_end - step;
        const std::int64_t first_col = std::max<std::int64_t>(last_col - (block - 1), 0);
        prev[n] = sample_at(prev_pyramid, level, first_row, first_col);
        span[n] = last_col - first_col;
        // The current block's squares of this level, a row of them at a time.
        const std::int32_t *cur = sample_at(cur_pyramid, level, row, col);
        for (int i = 0; i < block; i += step, cur += step * width) {
            __builtin_prefetch(cur);
            __builtin_prefetch(cur + block - step);
        }
    }
    const std::int64_t first_byte = std::max<std::int64_t>(window_end - 1 - (block - 1), 0);
    const std::uint8_t *prev_row = byte_at(prev_bytes, first_row, first_byte);
    const std::ptrdiff_t byte_span = window_end - 1 - first_byte;
    const std::uint8_t *cur_row = byte_at(cur_bytes, row, col);
    for (int i = 0; i < block; i++, cur_row += width) {
        __builtin_prefetch(cur_row);
        __builtin_prefetch(cur_row + block - 1);
    }
    // Levels above 0 are read over fewer rows; fetching the few rows more
    // stays inside their images, which have the frame's size.
    for (std::int64_t y = first_row; y <= last_row; y++) {
        __builtin_prefetch(prev_row);
        __builtin_prefetch(prev_row + byte_span);
        prev_row += width;
#pragma GCC unroll 8
        for (int n = 0; n < count; n++) {
            __builtin_prefetch(prev[n]);
            __builtin_prefetch(prev[n] + span[n]);
            prev[n] += width;
        }
    }
}

// Fills cur with the sums of the four squares of 8 x 8 of the block of 16
// bytes at p (rows width apart), row by row: on x86 by the byte-SAD
// instruction against zeros, which sums each half of a row at once.
BLOCKMOTION_INLINE void block_square_sums(const std::uint8_t *p, std::ptrdiff_t width, std::uint16_t *cur)
{
#if BLOCKMOTION_HAS_AVX2_TARGET
    const __m128i zero = _mm_setzero_si128();
    __m128i upper = zero;
    __m128i lower = zero;
    for (int r = 0; r < table_step; r++, p += width) {
        upper = _mm_add_epi64(upper, _mm_sad_epu8(load_bytes16(p), zero));
        lower = _mm_add_epi64(lower, _mm_sad_epu8(load_bytes16(p + table_step * width), zero));
    }
    cur[0] = static_cast<std::uint16_t>(_mm_cvtsi128_si32(upper));
    cur[1] = static_cast<std::uint16_t>(_mm_extract_epi16(upper, 4));
    cur[2] = static_cast<std::uint16_t>(_mm_cvtsi128_si32(lower));
    cur[3] = static_cast<std::uint16_t>(_mm_extract_epi16(lower, 4));
#else
    for (int i = 0; i < 2; i++)
        for (int j = 0; j < 2; j++) {
            const std::uint8_t *square = p + i * table_step * width + j * table_step;
            int sum = 0;
            for (int r = 0; r < table_step; r++)
                for (int c = 0; c < table_step; c++)
                    sum += square[r * width + c];
            cur[i * 2 + j] = static_cast<std::uint16_t>(sum);
        }
#endif
}

// Compares with best every group of the window (row_min to row_max, col_min
// to col_max, at least a group wide but on the wide path) of the block at
// (row, col) but those of the first tries (tried_group, the group of each),
// row by row outward from the block's own: the bounds of each row's
// candidates from the table of state first, up to 64 groups at a time
// against the best SAD so far, then the exact SADs of the groups that some
// bound leaves. Makes the table and
// the rows of it that the window reads where they do not hold the frame of
// prev_bytes; where memory runs out for it, every group goes to its SADs.
template <int block, KernelPath path>
BLOCKMOTION_INLINE void search_rows_by_table(SearchState &state, int row, int col, int row_min, int row_max,
                                             int col_min, int col_max, const FirstTries &tries,
                                             const int *tried_group, ExactBest &best)
{
    static_assert(block == 2 * table_step, "four squares of the table's a block");
    SquareSumTable &table = state.square_sums;
    const bool bounded = fit_square_sums(table);
    const std::int64_t frame = prev_bytes_frame();
    if (bounded && (table.ready_frame != frame || row_min < table.ready_first ||
                    row_max + table_step > table.ready_last)) {
        for (int y = row_min; y <= row_max + table_step; y++)
            if (table.row_frames[y] != frame)
                build_square_row<path>(table, frame, y);
        table.ready_frame = frame;
        table.ready_first = row_min;
        table.ready_last = row_max + table_step;
    }
    const std::ptrdiff_t width = settings.width;
    std::uint16_t cur[4];
    block_square_sums(byte_at(cur_bytes, row, col), width, cur);

    // Groups start every group's width of the window, the last one moved left
    // to end at the window's last column; on the wide path it stays, and its
    // candidates past that column are left out.
    constexpr bool wide = path == KernelPath::avx512;
    constexpr int lanes = exact_group_lanes<path>;
    const int groups = (col_max - col_min + lanes) / lanes;
    const int last_column = wide ? col_min + lanes * (groups - 1) : col_max - (lanes - 1);
    const auto group_column = [&](int g) { return g == groups - 1 ? last_column : col_min + lanes * g; };
    const int reach = std::max(row - row_min, row_max - row);
#if BLOCKMOTION_HAS_AVX2_TARGET
    if constexpr (wide) {
        if (bounded && groups == 1) {
            // A window of 16 columns at most, as at range 7: one group a
            // row, whose bounds take one pass, left out of the chunks and
            // their bits, which cost such a row more than its pass.
            const int columns = col_max - col_min + 1;
            const std::uint32_t window_lanes = (1u << columns) - 1;
            for (int d = 0; d <= reach; d++)
                for (int side = d == 0 ? 1 : 0; side < 2; side++) {
                    const int y = side == 0 ? row - d : row + d;
                    bool tried = y < row_min || y > row_max;
                    for (int t = 0; t < tries.count; t++)
                        tried = tried || tries.row[t] == y;
                    if (tried)
                        continue;
                    const std::uint16_t *upper = table.sums + std::ptrdiff_t{y} * table.stride + col_min;
                    const auto limit = static_cast<std::uint16_t>(std::min(best.sad, 0xffff));
                    if ((wide_square_survivors_avx512(upper, upper + table_step * table.stride, cur, limit) &
                         window_lanes) != 0)
                        examine_group<block, path, false>(state, row, col, y, col_min, columns, best);
                }
            return;
        }
    }
#endif
    for (int d = 0; d <= reach; d++) {
        for (int side = d == 0 ? 1 : 0; side < 2; side++) {
            const int y = side == 0 ? row - d : row + d;
            if (y < row_min || y > row_max)
                continue;
            // The groups of this row already tried, as bits.
            std::uint64_t tried_bits = 0;
            for (int t = 0; t < tries.count; t++)
                if (tries.row[t] == y)
                    tried_bits |= std::uint64_t{1} << (tried_group[t] % max_chunk_groups);
            const std::ptrdiff_t row_start = bounded ? std::ptrdiff_t{y} * table.stride : 0;
            const std::uint16_t *upper = table.sums + row_start;
            const std::uint16_t *lower = upper + (bounded ? table_step * table.stride : 0);
            const int aligned = wide ? groups : groups - 1;
            for (int first = 0; first < groups; first += table_chunk_groups) {
                const int count = std::min(groups - first, table_chunk_groups);
                const int aligned_end = std::min(first + count, aligned);
                // The groups that some bound leaves against the best SAD so
                // far, group first + i as bit i, so that a branch is taken
                // only per such group: the groups at every group's width two
                // at a time, the last one, moved left, on its own.
                const auto limit = static_cast<std::uint16_t>(std::min(best.sad, 0xffff));
                std::uint64_t live = bounded ? 0 : ~std::uint64_t{0} >> (table_chunk_groups - count);
                for (int g = first; bounded && g < aligned_end; g += 2) {
                    const int x = col_min + lanes * g;
                    std::uint32_t bits;
#if BLOCKMOTION_HAS_AVX2_TARGET
                    if constexpr (wide)
                        bits = wide_square_survivors_avx512(upper + x, lower + x, cur, limit);
                    else
#endif
                        bits = square_survivors<path>(upper + x, lower + x, cur, limit);
                    const std::uint64_t pair = std::uint64_t{(bits & 0xffff) != 0} |
                                               std::uint64_t{g + 1 < aligned_end && (bits >> 16) != 0} << 1;
                    live |= pair << (g - first);
                }
                if (!wide && bounded && first + count == groups) {
                    const std::uint32_t bits =
                        square_survivors<path>(upper + last_column, lower + last_column, cur, limit);
                    live |= std::uint64_t{(bits & 0xffff) != 0} << (aligned - first);
                }
                for (; live != 0; live &= live - 1) {
                    const int g = first + __builtin_ctzll(live);
                    const int x = group_column(g);
                    if ((tried_bits >> (g % max_chunk_groups) & 1) != 0) {
                        bool tried = false;
                        for (int t = 0; t < tries.count; t++)
                            tried = tried || (tries.row[t] == y && tried_group[t] == g);
                        if (tried)
                            continue;
                    }
                    examine_group<block, path, false>(state, row, col, y, x, std::min(lanes, col_max - x + 1),
                                                      best);
                }
            }
        }
    }
}

// The exact search by groups, for block sizes that the group kernels take.
template <int block, KernelPath path>
BLOCKMOTION_INLINE int search_by_groups(SearchState &state, int row, int col, int &ref_row, int &ref_col)
{
    int row_min, row_max, col_min, col_max;
    search_window(row, col, row_min, row_max, col_min, col_max);

    const std::ptrdiff_t width = settings.width;
    const std::int64_t ahead = col + std::int64_t{prefetch_distance} * block;
    if (ahead <= settings.width - block)
        prefetch_ahead<block>(row, static_cast<int>(ahead));
#if BLOCKMOTION_HAS_AVX2_TARGET
    if constexpr (path == KernelPath::avx512)
        pack_wide_operands_avx512(byte_at(cur_bytes, row, col), width, state.group_operands);
    else if constexpr (path == KernelPath::avx2)
        pack_group_operands_avx2<block>(byte_at(cur_bytes, row, col), width, state.group_operands);
    else
        pack_group_operands_baseline<block>(byte_at(cur_bytes, row, col), width, state.group_operands);
#endif
    constexpr int top = log2_of(coarsest_bound_step<block>);
    for (int k = top; !bounds_from_table<block> && (1 << k) >= least_bound_step<block>; k--) {
        const int step = 1 << k;
        const int squares = block / step;
        for (int i = 0; i < squares; i++)
            for (int j = 0; j < squares; j++)
                state.cur_sums[k][i * squares + j] = cur_pyramid[k][row + i * step][col + j * step];
    }

    ExactBest best = {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max(), 0};
    const int reach = std::max(row - row_min, row_max - row);
    const int columns = col_max - col_min + 1;

    constexpr bool wide = path == KernelPath::avx512;
    constexpr int lanes = exact_group_lanes<path>;
    if (!wide && columns < group_lanes) {
        // A window narrower than a group: one group of as many candidates as
        // it has columns in each row, and no bounds. The wide path bounds
        // such a window too, its group's candidates past the window left out.
        const FirstTries tries = first_tries(state, row, col, row_min, row_max, col_min, col_max,
                                             [](int y0, int, int y1, int) { return y0 == y1; });
        for (int t = 0; t < tries.count; t++)
            examine_group<block, path, true>(state, row, col, tries.row[t], col_min, columns, best);
        for (int d = 0; d <= reach; d++)
            for (int side = d == 0 ? 1 : 0; side < 2; side++) {
                const int y = side == 0 ? row - d : row + d;
                bool tried = false;
                for (int t = 0; t < tries.count; t++)
                    tried = tried || tries.row[t] == y;
                if (y >= row_min && y <= row_max && !tried)
                    examine_group<block, path, true>(state, row, col, y, col_min, columns, best);
            }
    } else {
        // Groups start every group's width of the window, the last one moved
        // left to end at the window's last column but on the wide path, as
        // in search_rows_by_table.
        const int groups = (columns + lanes - 1) / lanes;
        const int last_column = wide ? col_min + lanes * (groups - 1) : col_max - (lanes - 1);
        const auto group_column = [&](int g) { return g == groups - 1 ? last_column : col_min + lanes * g; };
        const auto group_of = [&](int x) { return (x - col_min) / lanes; };

        const FirstTries tries = first_tries(state, row, col, row_min, row_max, col_min, col_max,
                                             [&](int y0, int x0, int y1, int x1) {
                                                 return y0 == y1 && group_of(x0) == group_of(x1);
                                             });
        int tried_group[max_first_tries];
        for (int t = 0; t < tries.count; t++) {
            tried_group[t] = group_of(tries.col[t]);
            const int x = group_column(tried_group[t]);
            examine_group<block, path, false>(state, row, col, tries.row[t], x, std::min(lanes, col_max - x + 1),
                                              best);
        }
        if constexpr (bounds_from_table<block>) {
            search_rows_by_table<block, path>(state, row, col, row_min, row_max, col_min, col_max, tries,
                                              tried_group, best);
            remember_motion(state, row, col, best);
            ref_row = best.row;
            ref_col = best.col;
            return best.sad;
        }

        // Row by row, the coarsest bounds of up to 64 groups at a time
        // against the best SAD so far, then each group that some bound leaves
        // through the finer levels' bounds against the SADs that beat the best.
        const std::int32_t *prev_top = sample_at(prev_pyramid, top, 0, 0);
        const std::int32_t *prev_bases[max_known_levels];
        for (int k = top - 1; (1 << k) >= least_bound_step<block>; k--)
            prev_bases[k] = sample_at(prev_pyramid, k, 0, 0);
        for (int d = 0; d <= reach; d++) {
            for (int side = d == 0 ? 1 : 0; side < 2; side++) {
                const int y = side == 0 ? row - d : row + d;
                if (y < row_min || y > row_max)
                    continue;
                // The groups of this row already tried, as bits.
                std::uint64_t tried_bits = 0;
                for (int t = 0; t < tries.count; t++)
                    if (tries.row[t] == y)
                        tried_bits |= std::uint64_t{1} << (tried_group[t] % max_chunk_groups);
                const std::ptrdiff_t row_start = std::ptrdiff_t{y} * width;
                for (int first = 0; first < groups; first += max_chunk_groups) {
                    const int count = std::min(groups - first, max_chunk_groups);
                    std::uint64_t left = bound_survivors<block, path, coarsest_bound_step<block>>(
                        state.cur_sums[top], prev_top + row_start, width, col_min + group_lanes * first, count,
                        first + count == groups ? last_column : -1, splat(best.sad));
                    while (left != 0) {
                        const int in_chunk = __builtin_ctzll(left) / group_lanes;
                        left &= ~(std::uint64_t{0xff} << (group_lanes * in_chunk));
                        const int g = first + in_chunk;
                        if ((tried_bits >> (g % max_chunk_groups) & 1) != 0) {
                            bool tried = false;
                            for (int t = 0; t < tries.count; t++)
                                tried = tried || (tries.row[t] == y && tried_group[t] == g);
                            if (tried)
                                continue;
                        }
                        const int x = group_column(g);
                        if constexpr (coarsest_bound_step<block> / 2 >= least_bound_step<block>) {
                            const std::int32_t *prev_levels[max_known_levels];
                            for (int k = top - 1; (1 << k) >= least_bound_step<block>; k--)
                                prev_levels[k] = prev_bases[k] + row_start + x;
                            if (!passes_bounds<block, path, coarsest_bound_step<block> / 2>(
                                    state, prev_levels, width, beating_sads(best, y, x)))
                                continue;
                        }
                        examine_group<block, path, false>(state, row, col, y, x, group_lanes, best);
                    }
                }
            }
        }
    }

    remember_motion(state, row, col, best);
    ref_row = best.row;
    ref_col = best.col;
    return best.sad;
}

// The exact search a candidate at a time, in the same order, for the block
// sizes that the group kernels do not take: every level's cost down to level 1
// as a bound, then the block search's exact SAD.
template <int block, KernelPath path>
BLOCKMOTION_INLINE int search_by_candidates(SearchState &state, int row, int col, int &ref_row, int &ref_col)
{
    int row_min, row_max, col_min, col_max;
    search_window(row, col, row_min, row_max, col_min, col_max);

    const std::ptrdiff_t width = settings.width;
    const int block_size = settings.block_size;
    pack_block<block, path>(byte_at(cur_bytes, row, col), width, state.packed_block);

    ExactBest best = {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max(), 0};
    const auto examine = [&](int y, int x) {
        const std::int32_t limit = best.sad - 1 + (y < best.row || (y == best.row && x < best.col) ? 1 : 0);
        for (int k = levels; k > 0; k--)
            if (strided_cost(sample_at(cur_pyramid, k, row, col), sample_at(prev_pyramid, k, y, x), width, block_size,
                             level_step[k]) > limit)
                return;
        offer(best,
              exact_sad<block, path>(state.packed_block, byte_at(cur_bytes, row, col), byte_at(prev_bytes, y, x),
                                     width, block_size),
              y, x);
    };

    const FirstTries tries = first_tries(state, row, col, row_min, row_max, col_min, col_max,
                                         [](int y0, int x0, int y1, int x1) { return y0 == y1 && x0 == x1; });
    for (int t = 0; t < tries.count; t++)
        examine(tries.row[t], tries.col[t]);

    const int reach = std::max(row - row_min, row_max - row);
    for (int d = 0; d <= reach; d++) {
        for (int side = d == 0 ? 1 : 0; side < 2; side++) {
            const int y = side == 0 ? row - d : row + d;
            if (y < row_min || y > row_max)
                continue;
            for (int x = col_min; x <= col_max; x++) {
                bool tried = false;
                for (int t = 0; t < tries.count; t++)
                    tried = tried || (tries.row[t] == y && tries.col[t] == x);
                if (!tried)
                    examine(y, x);
            }
        }
    }

    remember_motion(state, row, col, best);
    ref_row = best.row;
    ref_col = best.col;
    return best.sad;
}

// The exact search, the method exhaustive: returns the least SAD.
struct ExactSearch {
    template <int block, KernelPath path>
    BLOCKMOTION_INLINE static int run(SearchState &state, int row, int col, int &ref_row, int &ref_col)
    {
        if constexpr (sads_by_group<block>)
            return search_by_groups<block, path>(state, row, col, ref_row, ref_col);
        else
            return search_by_candidates<block, path>(state, row, col, ref_row, ref_col);
    }
};

// Its points: every position of the window.
struct WindowPoints {
    template <int block, KernelPath path>
    BLOCKMOTION_INLINE static std::int64_t run(SearchState &, int row, int col)
    {
        int row_min, row_max, col_min, col_max;
        search_window(row, col, row_min, row_max, col_min, col_max);
        return (std::int64_t{row_max} - row_min + 1) * (std::int64_t{col_max} - col_min + 1);
    }
};

constinit const SearchCopies exact_search_copies = Compiled<ExactSearch, SearchSignature>::make<SearchCopies>();

#if BLOCKMOTION_HAS_AVX2_TARGET
BLOCKMOTION_AVX512 __attribute__((noinline)) static int wide_exact_search(SearchState &state, int row, int col,
                                                                           int &ref_row, int &ref_col)
{
    return search_by_groups<16, KernelPath::avx512>(state, row, col, ref_row, ref_col);
}
#endif

BlockSearch exact_search_avx512(int block_size)
{
#if BLOCKMOTION_HAS_AVX2_TARGET
    if (block_size == 16)
        return &wide_exact_search;
#endif
    (void)block_size;
    return nullptr;
}
constinit const PointCopies window_point_copies = Compiled<WindowPoints, PointSignature>::make<PointCopies>();
// The levels that the search reads at one block size: from the top level down
// to the finest bound level where it searches by groups; where it searches a
// candidate at a time, every level but level 0, whose byte copy it reads.
template <int block>
static LevelSet levels_read_at(int block_size)
{
    LevelSet read = no_levels;
    if (sads_by_group<block> && bounds_from_table<block>)
        return no_levels;
    const int top = sads_by_group<block> ? log2_of(coarsest_bound_step<block>) : log2_of(block_size);
    const int finest = sads_by_group<block> ? log2_of(least_bound_step<block>) : 1;
    for (int k = top; k >= finest; k--)
        read |= level_bit(k);
    return read;
}

LevelSet exact_search_levels(int block_size)
{
    switch (block_size) {
    case 4:
        return levels_read_at<4>(block_size);
    case 8:
        return levels_read_at<8>(block_size);
    case 16:
        return levels_read_at<16>(block_size);
    case 32:
        return levels_read_at<32>(block_size);
    case 64:
        return levels_read_at<64>(block_size);
    default:
        // Sizes the group kernels do not take.
        return levels_read_at<0>(block_size);
    }
}

int search_block_exhaustive(int row, int col, int &ref_row, int &ref_col)
{
    return motion_kernels.method_search[exhaustive_method](entry_state(), row, col, ref_row, ref_col);
}
