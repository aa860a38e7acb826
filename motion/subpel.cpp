// Sub-pixel refinement: the half-sample planes of the previous frame,
// interpolated as H.264 interpolates luma, the SAD and SATD of a block at a
// vector in quarter pixels, the refinement of a whole-pixel match to the
// half and the quarter pixel, and the prediction of a block at such a vector.
//
// The three half-sample planes are filled once per frame, at the frame's
// full size, rather than a (block + 5)-square neighbourhood per block: at
// 1080p with blocks of 16 the whole planes are the faster (the
// neighbourhoods overlap and are filtered over again), and the refinement
// then reads every candidate, half or quarter, as one or two blocks of
// bytes rows width apart.
//
// Every kernel is inlined into two copies of its caller, one compiled for
// AVX2 and one for the baseline, which avx2_kernels chooses between; the
// arithmetic is integer, so both give the same bytes and costs.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "driver/settings.h"
#include "motion/motion.h"
#include "util/simd.h"
#include "util/util.h"

// Columns filtered at a time for the vertical and centre half samples: the
// unrounded vertical sums of a piece of row, with the five more that the
// centre's horizontal filter reaches, fit on the stack.
static constexpr int piece_columns = 256;

BLOCKMOTION_INLINE int clip_sample(int value)
{
    return value < 0 ? 0 : (value > 255 ? 255 : value);
}

// The six-tap filter (1, -5, 20, 20, -5, 1) over six successive samples,
// unrounded.
BLOCKMOTION_INLINE int six_tap(int a, int b, int c, int d, int e, int f)
{
    return (a + f) - 5 * (b + e) + 20 * (c + d);
}

BLOCKMOTION_INLINE int clamp_index(int index, int count)
{
    return index < 0 ? 0 : (index >= count ? count - 1 : index);
}

// The horizontal half sample between columns x and x + 1 of a row of width
// samples, the row's edge samples repeated beyond it.
BLOCKMOTION_INLINE std::uint8_t horizontal_half_at_edge(const std::uint8_t *src, int x, int width)
{
    const int sum = six_tap(src[clamp_index(x - 2, width)], src[clamp_index(x - 1, width)], src[x],
                            src[x + 1], src[clamp_index(x + 2, width)], src[clamp_index(x + 3, width)]);
    return static_cast<std::uint8_t>(clip_sample((sum + 16) >> 5));
}

// Fills row y of the three half-sample planes from reference.whole.
BLOCKMOTION_INLINE void fill_half_row(const SubpelReference &reference, int y)
{
    const int width = settings.width, height = settings.height;
    Image frame = reference.whole;
    const std::uint8_t *src = frame[y];
    if (width >= 2) {
        std::uint8_t *out = reference.horizontal[y];
        // Columns 2 to width - 4 reach no edge.
        const int inner_begin = std::min(2, width - 1);
        const int inner_end = std::max(inner_begin, width - 3);
        for (int x = 0; x < inner_begin; x++)
            out[x] = horizontal_half_at_edge(src, x, width);
        for (int x = inner_begin; x < inner_end; x++)
            out[x] = static_cast<std::uint8_t>(
                clip_sample((six_tap(src[x - 2], src[x - 1], src[x], src[x + 1], src[x + 2], src[x + 3]) + 16) >> 5));
        for (int x = inner_end; x < width - 1; x++)
            out[x] = horizontal_half_at_edge(src, x, width);
    }
    if (y >= height - 1)
        return;
    const std::uint8_t *r0 = frame[clamp_index(y - 2, height)];
    const std::uint8_t *r1 = frame[clamp_index(y - 1, height)];
    const std::uint8_t *r2 = frame[y];
    const std::uint8_t *r3 = frame[y + 1];
    const std::uint8_t *r4 = frame[clamp_index(y + 2, height)];
    const std::uint8_t *r5 = frame[clamp_index(y + 3, height)];
    std::uint8_t *vertical = reference.vertical[y];
    std::uint8_t *centre = reference.centre[y];
    // sums[i] is the unrounded vertical sum of column begin - 2 + i; the
    // centre samples filter these horizontally and round once.
    std::int16_t sums[piece_columns + 5];
    for (int begin = 0; begin < width; begin += piece_columns) {
        const int end = std::min(begin + piece_columns, width);
        const int first = std::max(begin - 2, 0), last = std::min(end + 3, width);
        std::int16_t *at = sums + 2 - begin;
        for (int x = first; x < last; x++)
            at[x] = static_cast<std::int16_t>(six_tap(r0[x], r1[x], r2[x], r3[x], r4[x], r5[x]));
        // Beyond the frame's edge the columns repeat, and so do their sums.
        for (int x = begin - 2; x < first; x++)
            at[x] = at[first];
        for (int x = last; x < end + 3; x++)
            at[x] = at[last - 1];
        for (int x = begin; x < end; x++)
            vertical[x] = static_cast<std::uint8_t>(clip_sample((at[x] + 16) >> 5));
        const int centre_end = std::min(end, width - 1);
        for (int x = begin; x < centre_end; x++)
            centre[x] = static_cast<std::uint8_t>(
                clip_sample((six_tap(at[x - 2], at[x - 1], at[x], at[x + 1], at[x + 2], at[x + 3]) + 512) >> 10));
    }
}

BLOCKMOTION_AVX2 __attribute__((noinline)) static void fill_rows_avx2(const SubpelReference &reference, int begin,
                                                                        int end)
{
    for (int y = begin; y < end; y++)
        fill_half_row(reference, y);
}

__attribute__((noinline)) static void fill_rows_baseline(const SubpelReference &reference, int begin, int end)
{
    for (int y = begin; y < end; y++)
        fill_half_row(reference, y);
}

bool create_half_planes(SubpelReference &reference)
{
    reference.horizontal = create_image(settings.width, settings.height);
    reference.vertical = reference.horizontal ? create_image(settings.width, settings.height) : nullptr;
    reference.centre = reference.vertical ? create_image(settings.width, settings.height) : nullptr;
    if (reference.centre != nullptr)
        return true;
    for (Image plane : {reference.horizontal, reference.vertical}) {
        if (plane != nullptr) {
            std::free(plane[0]);
            std::free(plane);
        }
    }
    reference.horizontal = reference.vertical = nullptr;
    return false;
}

void fill_half_planes(const SubpelReference &reference, int row_begin, int row_end)
{
    if (avx2_kernels() != 0)
        fill_rows_avx2(reference, row_begin, row_end);
    else
        fill_rows_baseline(reference, row_begin, row_end);
}

// The samples of a candidate: the quarter-pixel block at (4 y + fy, 4 x + fx)
// is the rounded average of the blocks at first and second, or the block at
// first alone when second is null (a whole or half position), rows width
// apart.
struct CandidateBlocks {
    const std::uint8_t *first;
    const std::uint8_t *second;
};

// Returns the sample of the half-sample grid at (hy, hx), in half pixels: a
// whole sample when both are even, else one of the three half planes.
BLOCKMOTION_INLINE const std::uint8_t *grid_point(const SubpelReference &reference, std::int64_t hy, std::int64_t hx)
{
    Image plane = (hy & 1) != 0 ? ((hx & 1) != 0 ? reference.centre : reference.vertical)
                                : ((hx & 1) != 0 ? reference.horizontal : reference.whole);
    return plane[hy >> 1] + (hx >> 1);
}

// Returns the blocks of the candidate whose top-left sample is at (qy, qx) in
// quarter pixels, both at least 0: the one grid point there, or the two that
// H.264 averages, along the axis for the quarter positions beside a whole or
// half sample, and for the four diagonal ones the two half samples, of the
// four grid points around, that lie on a row or column of whole samples.
BLOCKMOTION_INLINE CandidateBlocks candidate_blocks(const SubpelReference &reference, std::int64_t qy, std::int64_t qx)
{
    const bool odd_row = (qy & 1) != 0, odd_col = (qx & 1) != 0;
    if (!odd_row && !odd_col)
        return {grid_point(reference, qy >> 1, qx >> 1), nullptr};
    if (!odd_col)
        return {grid_point(reference, qy >> 1, qx >> 1), grid_point(reference, (qy >> 1) + 1, qx >> 1)};
    if (!odd_row)
        return {grid_point(reference, qy >> 1, qx >> 1), grid_point(reference, qy >> 1, (qx >> 1) + 1)};
    const std::int64_t hy = qy >> 1, hx = qx >> 1;
    if (((hy + hx) & 1) == 0)
        return {grid_point(reference, hy, hx + 1), grid_point(reference, hy + 1, hx)};
    return {grid_point(reference, hy, hx), grid_point(reference, hy + 1, hx + 1)};
}

// Returns the SAD between the current block at cur and a candidate.
template <int block>
BLOCKMOTION_INLINE int candidate_sad(const std::uint8_t *cur, CandidateBlocks candidate, std::ptrdiff_t width,
                                     int block_size)
{
    const int size = block > 0 ? block : block_size;
    const std::uint8_t *p = candidate.first;
    int sum = 0;
    if (candidate.second == nullptr) {
        for (int i = 0; i < size; i++, cur += width, p += width)
            for (int j = 0; j < size; j++)
                sum += std::abs(int{cur[j]} - int{p[j]});
        return sum;
    }
    const std::uint8_t *q = candidate.second;
    for (int i = 0; i < size; i++, cur += width, p += width, q += width)
        for (int j = 0; j < size; j++)
            sum += std::abs(int{cur[j]} - ((int{p[j]} + int{q[j]} + 1) >> 1));
    return sum;
}

// Returns half the sum of the absolute values of the 4 x 4 Hadamard
// transform of the differences d (rows of 4). Every coefficient has the
// parity of the sum of the differences, so the sum of 16 of them is even and
// the half exact.
BLOCKMOTION_INLINE int hadamard_4x4(const int (&d)[16])
{
    int t[16];
    for (int i = 0; i < 4; i++) {
        const int s01 = d[4 * i] + d[4 * i + 1], d01 = d[4 * i] - d[4 * i + 1];
        const int s23 = d[4 * i + 2] + d[4 * i + 3], d23 = d[4 * i + 2] - d[4 * i + 3];
        t[4 * i] = s01 + s23;
        t[4 * i + 1] = s01 - s23;
        t[4 * i + 2] = d01 + d23;
        t[4 * i + 3] = d01 - d23;
    }
    int sum = 0;
    for (int j = 0; j < 4; j++) {
        const int s01 = t[j] + t[4 + j], d01 = t[j] - t[4 + j];
        const int s23 = t[8 + j] + t[12 + j], d23 = t[8 + j] - t[12 + j];
        sum += std::abs(s01 + s23) + std::abs(s01 - s23) + std::abs(d01 + d23) + std::abs(d01 - d23);
    }
    return sum >> 1;
}

// Returns the SATD between the current block at cur and a candidate: the
// halved sums of hadamard_4x4 over the block's 4 x 4 sub-blocks; blocks of 1
// and 2, which hold no 4 x 4 sub-block, take the SAD.
template <int block>
BLOCKMOTION_INLINE int candidate_satd(const std::uint8_t *cur, CandidateBlocks candidate, std::ptrdiff_t width,
                                      int block_size)
{
    const int size = block > 0 ? block : block_size;
    if (size < 4)
        return candidate_sad<block>(cur, candidate, width, block_size);
    const std::uint8_t *q = candidate.second != nullptr ? candidate.second : candidate.first;
    int sum = 0;
    for (int i = 0; i < size; i += 4) {
        for (int j = 0; j < size; j += 4) {
            int d[16];
            for (int u = 0; u < 4; u++) {
                const std::ptrdiff_t at = (i + u) * width + j;
                for (int v = 0; v < 4; v++)
                    d[4 * u + v] =
                        int{cur[at + v]} - ((int{candidate.first[at + v]} + int{q[at + v]} + 1) >> 1);
            }
            sum += hadamard_4x4(d);
        }
    }
    return sum;
}

template <int block>
BLOCKMOTION_INLINE int candidate_cost(const std::uint8_t *cur, CandidateBlocks candidate, std::ptrdiff_t width,
                                      int block_size, SubpelCost cost)
{
    return cost == SubpelCost::satd ? candidate_satd<block>(cur, candidate, width, block_size)
                                    : candidate_sad<block>(cur, candidate, width, block_size);
}

// The eight neighbours of a position, in raster order.
static constexpr int neighbour_rows[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
static constexpr int neighbour_cols[8] = {-1, 0, 1, -1, 1, -1, 0, 1};

// The refinement of one block, for block sizes known when compiled (block >
// 0) or not (block 0).
template <int block>
BLOCKMOTION_INLINE int refine(Image cur, const SubpelReference &reference, int row, int col, int ref_row,
                              int ref_col, int subpel, SubpelCost cost, int &vector_row, int &vector_col)
{
    const std::ptrdiff_t width = settings.width;
    const int block_size = settings.block_size;
    int row_min, row_max, col_min, col_max;
    search_window(row, col, row_min, row_max, col_min, col_max);
    const std::int64_t qy_min = 4 * std::int64_t{row_min}, qy_max = 4 * std::int64_t{row_max};
    const std::int64_t qx_min = 4 * std::int64_t{col_min}, qx_max = 4 * std::int64_t{col_max};
    const std::uint8_t *own = cur[row] + col;
    std::int64_t best_y = 4 * std::int64_t{ref_row}, best_x = 4 * std::int64_t{ref_col};
    int best = candidate_cost<block>(own, candidate_blocks(reference, best_y, best_x), width, block_size, cost);
    // Half pixels, then quarter pixels around the best half.
    for (int step = 2; step >= 1 && step * subpel >= 4; step--) {
        const std::int64_t centre_y = best_y, centre_x = best_x;
        for (int n = 0; n < 8; n++) {
            const std::int64_t qy = centre_y + step * neighbour_rows[n], qx = centre_x + step * neighbour_cols[n];
            if (qy < qy_min || qy > qy_max || qx < qx_min || qx > qx_max)
                continue;
            const int c = candidate_cost<block>(own, candidate_blocks(reference, qy, qx), width, block_size, cost);
            if (c < best) {
                best = c;
                best_y = qy;
                best_x = qx;
            }
        }
    }
    vector_row = static_cast<int>(best_y - 4 * std::int64_t{row});
    vector_col = static_cast<int>(best_x - 4 * std::int64_t{col});
    return best;
}

template <int block>
BLOCKMOTION_AVX2 __attribute__((noinline)) static int refine_avx2(Image cur, const SubpelReference &reference,
                                                                    int row, int col, int ref_row, int ref_col,
                                                                    int subpel, SubpelCost cost, int &vector_row,
                                                                    int &vector_col)
{
    return refine<block>(cur, reference, row, col, ref_row, ref_col, subpel, cost, vector_row, vector_col);
}

template <int block>
__attribute__((noinline)) static int refine_baseline(Image cur, const SubpelReference &reference, int row, int col,
                                                     int ref_row, int ref_col, int subpel, SubpelCost cost,
                                                     int &vector_row, int &vector_col)
{
    return refine<block>(cur, reference, row, col, ref_row, ref_col, subpel, cost, vector_row, vector_col);
}

using RefineCopy = int (*)(Image, const SubpelReference &, int, int, int, int, int, SubpelCost, int &, int &);

template <int block>
static RefineCopy refine_copy(bool avx2)
{
    return avx2 ? refine_avx2<block> : refine_baseline<block>;
}

int refine_subpel(Image cur, const SubpelReference &reference, int row, int col, int ref_row, int ref_col,
                  int subpel, SubpelCost cost, int &vector_row, int &vector_col)
{
    const bool avx2 = avx2_kernels() != 0;
    RefineCopy copy;
    switch (settings.block_size) {
    case 4: copy = refine_copy<4>(avx2); break;
    case 8: copy = refine_copy<8>(avx2); break;
    case 16: copy = refine_copy<16>(avx2); break;
    case 32: copy = refine_copy<32>(avx2); break;
    case 64: copy = refine_copy<64>(avx2); break;
    default: copy = refine_copy<0>(avx2); break;
    }
    return copy(cur, reference, row, col, ref_row, ref_col, subpel, cost, vector_row, vector_col);
}

int subpel_cost(Image cur, const SubpelReference &reference, int row, int col, int vector_row, int vector_col,
                SubpelCost cost)
{
    const CandidateBlocks candidate = candidate_blocks(reference, 4 * std::int64_t{row} + vector_row,
                                                       4 * std::int64_t{col} + vector_col);
    return candidate_cost<0>(cur[row] + col, candidate, settings.width, settings.block_size, cost);
}

void interpolate_block(const SubpelReference &reference, int row, int col, int vector_row, int vector_col,
                       std::uint8_t *out, std::ptrdiff_t out_stride)
{
    const std::ptrdiff_t width = settings.width;
    const int block_size = settings.block_size;
    const CandidateBlocks candidate = candidate_blocks(reference, 4 * std::int64_t{row} + vector_row,
                                                       4 * std::int64_t{col} + vector_col);
    const std::uint8_t *p = candidate.first;
    const std::uint8_t *q = candidate.second != nullptr ? candidate.second : candidate.first;
    for (int i = 0; i < block_size; i++, p += width, q += width, out += out_stride)
        for (int j = 0; j < block_size; j++)
            out[j] = static_cast<std::uint8_t>((int{p[j]} + int{q[j]} + 1) >> 1);
}

double predict_block_subpel(Image cur, const SubpelReference &reference, int row, int col, int vector_row,
                            int vector_col)
{
    interpolate_block(reference, row, col, vector_row, vector_col, comp_frame[row] + col, settings.width);
    const int block_size = settings.block_size;
    double sum = 0.0;
    for (int i = 0; i < block_size; i++) {
        const std::uint8_t *c = cur[row + i] + col;
        const std::uint8_t *p = comp_frame[row + i] + col;
        for (int j = 0; j < block_size; j++) {
            const double d = static_cast<double>(int{c[j]} - int{p[j]});
            sum += d * d;
        }
    }
    return sum;
}
