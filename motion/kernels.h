// The arithmetic of the block search: exact SADs of a candidate, read from the
// byte copies of level 0, level costs, and the costs of the levels between
// level 0 and the top summed from level-0 differences. Plain functions of
// sample pointers and a row width; they know nothing of the search's order or
// tie rules.
//
// Everything here is inlined into its caller and takes the caller's
// instruction set: the search includes this header and calls the kernels
// from functions compiled once for AVX2 and once for the baseline, and the
// kernel tests do the same. A kernel with "_avx2" in its name may only be
// called from a function compiled for AVX2.
#ifndef BLOCKMOTION_MOTION_KERNELS_H
#define BLOCKMOTION_MOTION_KERNELS_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "util/simd.h"

#if BLOCKMOTION_HAS_AVX2_TARGET
#include <immintrin.h>
#endif

// The compiled forms of the search: AVX2, and the x86-64 baseline (SSE2),
// which on other architectures is their own vector code. The exact search at
// blocks of 16 has a third, avx512, which runs AVX2 code with wide kernels of
// its own in place of the AVX2 ones; no other procedure has copies of it.
enum class KernelPath { baseline, avx2, avx512 };

// The largest block whose current samples pack_block can pack, and the bytes
// it needs to hold them.
inline constexpr int max_packed_block = 64;
inline constexpr int packed_block_bytes = max_packed_block * max_packed_block;

// Whether the exact SAD of a block of this size goes through the processor's
// byte-SAD instruction, against the current block packed row after row.
template <int block>
inline constexpr bool packs_bytes = BLOCKMOTION_HAS_AVX2_TARGET && block >= 4 && block <= max_packed_block;

// Returns the level cost of a candidate at any level and block size: the sum
// of absolute differences between the samples of cur and prev at every step-th
// row and column of a block of block_size, rows width samples apart.
BLOCKMOTION_INLINE std::int32_t strided_cost(const std::int32_t *cur, const std::int32_t *prev, std::ptrdiff_t width,
                                             int block_size, int step)
{
    const std::ptrdiff_t row_step = step * width;
    std::int32_t cost = 0;
    for (int i = 0; i < block_size; i += step, cur += row_step, prev += row_step)
        for (int j = 0; j < block_size; j += step)
            cost += std::abs(cur[j] - prev[j]);
    return cost;
}

// Returns the SAD of two blocks of block_size bytes, rows width bytes apart:
// the plain loop, for the sizes that the byte-SAD kernels do not take.
BLOCKMOTION_INLINE std::int32_t bytes_sad(const std::uint8_t *cur, const std::uint8_t *prev, std::ptrdiff_t width,
                                          int block_size)
{
    std::int32_t cost = 0;
    for (int i = 0; i < block_size; i++, cur += width, prev += width)
        for (int j = 0; j < block_size; j++)
            cost += std::abs(int{cur[j]} - int{prev[j]});
    return cost;
}

#if BLOCKMOTION_HAS_AVX2_TARGET
// Returns the sum of the bytes of a block of 16 at p, rows width apart: their
// SAD against zero, two rows at a time.
inline BLOCKMOTION_AVX2 std::int32_t bytes_total16_avx2(const std::uint8_t *p, std::ptrdiff_t width)
{
    __m256i sums = _mm256_setzero_si256();
#pragma GCC unroll 8
    for (int i = 0; i < 16; i += 2, p += 2 * width)
        sums = _mm256_add_epi32(sums, _mm256_sad_epu8(_mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(p + width),
                                                                           reinterpret_cast<const __m128i *>(p)),
                                                      _mm256_setzero_si256()));
    const __m128i half = _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    return _mm_cvtsi128_si32(half) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(half, half));
}

// Returns the sum of the 32-bit lanes of a vector.
inline BLOCKMOTION_AVX2 std::int32_t lane_total_avx2(__m256i v)
{
    __m128i half = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    half = _mm_add_epi32(half, _mm_unpackhi_epi64(half, half));
    return _mm_cvtsi128_si32(half) + _mm_extract_epi32(half, 1);
}

// Returns the sums of the 2 x 2 squares of four rows of 16 bytes at p, rows
// width apart, in 16-bit lanes: the first row pair's in the low half, the
// second's in the high half.
inline BLOCKMOTION_AVX2 __m256i quad_square_sums_avx2(const std::uint8_t *p, std::ptrdiff_t width)
{
    const __m256i byte_ones = _mm256_set1_epi8(1);
    const __m256i even = _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(p + 2 * width),
                                             reinterpret_cast<const __m128i *>(p));
    const __m256i odd = _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(p + 3 * width),
                                            reinterpret_cast<const __m128i *>(p + width));
    return _mm256_add_epi16(_mm256_maddubs_epi16(even, byte_ones), _mm256_maddubs_epi16(odd, byte_ones));
}

// Fills costs[k], for k from 1 to last (at most 3), with the level-k costs of
// the candidate at prev for the block at cur, both blocks of 16 bytes, as
// between_level_costs gives them: the differences of the 2 x 2 square sums
// in 16-bit lanes (each row pair's squares from byte pairs added across two
// rows), then those of the squares of 4 and 8 summed from them.
inline BLOCKMOTION_AVX2 void between_level_costs16_avx2(const std::uint8_t *cur, const std::uint8_t *prev,
                                                        std::ptrdiff_t width, int last, std::int32_t *costs)
{
    const __m256i word_ones = _mm256_set1_epi16(1);
    // Row quad j: its first row pair's eight squares in the low half, its
    // second's in the high half.
    __m256i squares[4];
    __m256i absolute = _mm256_setzero_si256();
#pragma GCC unroll 4
    for (int j = 0; j < 4; j++) {
        const std::ptrdiff_t at = 4 * j * width;
        squares[j] = _mm256_sub_epi16(quad_square_sums_avx2(cur + at, width), quad_square_sums_avx2(prev + at, width));
        absolute = _mm256_add_epi16(absolute, _mm256_abs_epi16(squares[j]));
    }
    // Squares of 4: adjacent squares of 2 added in 32 bits, then the two row
    // pairs of each quad.
    __m256i fours[4];
#pragma GCC unroll 4
    for (int j = 0; j < 4; j++)
        fours[j] = _mm256_madd_epi16(squares[j], word_ones);
    const __m256i upper = _mm256_add_epi32(_mm256_permute2x128_si256(fours[0], fours[1], 0x20),
                                           _mm256_permute2x128_si256(fours[0], fours[1], 0x31));
    const __m256i lower = _mm256_add_epi32(_mm256_permute2x128_si256(fours[2], fours[3], 0x20),
                                           _mm256_permute2x128_si256(fours[2], fours[3], 0x31));
    // Squares of 8: adjacent squares of 4, then the two quads of each half.
    const __m256i pairs = _mm256_hadd_epi32(upper, lower);
    const __m128i eights = _mm_add_epi32(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
    if (last >= 1)
        costs[1] = lane_total_avx2(_mm256_madd_epi16(absolute, word_ones));
    if (last >= 2)
        costs[2] = lane_total_avx2(_mm256_add_epi32(_mm256_abs_epi32(upper), _mm256_abs_epi32(lower)));
    if (last >= 3) {
        __m128i total = _mm_abs_epi32(eights);
        total = _mm_add_epi32(total, _mm_unpackhi_epi64(total, total));
        costs[3] = _mm_cvtsi128_si32(total) + _mm_extract_epi32(total, 1);
    }
}
#endif

// Returns the sum of the bytes of the block at p, rows width apart: the
// block's sample of the top pyramid level, read from a byte copy of level 0.
// block is the block size when known at compile time, 0 otherwise;
// block_size is the block size in either case.
template <int block, KernelPath path>
BLOCKMOTION_INLINE std::int32_t bytes_total(const std::uint8_t *p, std::ptrdiff_t width, int block_size)
{
#if BLOCKMOTION_HAS_AVX2_TARGET
    if constexpr (block == 16 && path == KernelPath::avx2)
        return bytes_total16_avx2(p, width);
#endif
    const int side = block != 0 ? block : block_size;
    std::int32_t total = 0;
    for (int i = 0; i < side; i++, p += width)
        for (int j = 0; j < side; j++)
            total += p[j];
    return total;
}

// Returns the level cost at squares of side step of the candidate at prev for
// the block of block_size bytes at cur, rows width apart: the sum, over the
// squares that tile the block, of the absolute difference of their sums. The
// number strided_cost gives on the level of that step, read from the byte
// copies of level 0, for the block sizes that between_level_costs does not
// take.
BLOCKMOTION_INLINE std::int32_t bytes_level_cost(const std::uint8_t *cur, const std::uint8_t *prev,
                                                 std::ptrdiff_t width, int block_size, int step)
{
    std::int32_t cost = 0;
    for (int i = 0; i < block_size; i += step) {
        for (int j = 0; j < block_size; j += step) {
            std::int32_t difference = 0;
            for (int y = i; y < i + step; y++)
                for (int x = j; x < j + step; x++)
                    difference += int{cur[y * width + x]} - int{prev[y * width + x]};
            cost += std::abs(difference);
        }
    }
    return cost;
}

// The byte-SAD kernels. The current block is packed once per search, its rows
// one after another; a candidate's rows are loaded from the previous frame's
// bytes into the same arrangement: a vector holds part of a row for blocks of
// 16 (baseline) or 32 (AVX2) and more, and several whole rows for narrower
// blocks.
#if BLOCKMOTION_HAS_AVX2_TARGET

// Returns four rows of four bytes, rows width apart, as one vector.
BLOCKMOTION_INLINE __m128i load_rows4(const std::uint8_t *p, std::ptrdiff_t width)
{
    std::int32_t rows[4];
    for (int i = 0; i < 4; i++)
        std::memcpy(&rows[i], p + i * width, 4);
    return _mm_setr_epi32(rows[0], rows[1], rows[2], rows[3]);
}

// Returns two rows of eight bytes, rows width apart, as one vector.
BLOCKMOTION_INLINE __m128i load_rows8(const std::uint8_t *p, std::ptrdiff_t width)
{
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + width)));
}

BLOCKMOTION_INLINE __m128i load_bytes16(const std::uint8_t *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// Returns the sum of the two halves of a byte-SAD total.
BLOCKMOTION_INLINE std::int32_t sad_total(__m128i sums)
{
    return _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums));
}

// Returns the SAD between the block that pack_block packed and the candidate
// block of bytes at prev, sixteen bytes at a time.
template <int block>
BLOCKMOTION_INLINE std::int32_t packed_sad_baseline(const std::uint8_t *packed, const std::uint8_t *prev,
                                                    std::ptrdiff_t width)
{
    const auto *cur = reinterpret_cast<const __m128i *>(packed);
    __m128i sums = _mm_setzero_si128();
    if constexpr (block == 4) {
        sums = _mm_sad_epu8(load_rows4(prev, width), _mm_load_si128(cur));
    } else if constexpr (block == 8) {
#pragma GCC unroll 4
        for (int i = 0; i < block; i += 2, prev += 2 * width)
            sums = _mm_add_epi32(sums, _mm_sad_epu8(load_rows8(prev, width), _mm_load_si128(cur++)));
    } else {
#pragma GCC unroll 64
        for (int i = 0; i < block; i++, prev += width)
#pragma GCC unroll 4
            for (int j = 0; j < block; j += 16)
                sums = _mm_add_epi32(sums, _mm_sad_epu8(load_bytes16(prev + j), _mm_load_si128(cur++)));
    }
    return sad_total(sums);
}

// The same with 32 bytes at a time: two rows of a block of 16, part of a row
// of wider blocks. Narrower blocks take the baseline kernel.
template <int block>
inline BLOCKMOTION_AVX2 std::int32_t packed_sad_avx2(const std::uint8_t *packed, const std::uint8_t *prev,
                                                     std::ptrdiff_t width)
{
    if constexpr (block < 16) {
        return packed_sad_baseline<block>(packed, prev, width);
    } else {
        const auto *cur = reinterpret_cast<const __m256i *>(packed);
        __m256i sums = _mm256_setzero_si256();
        if constexpr (block == 16) {
#pragma GCC unroll 8
            for (int i = 0; i < block; i += 2, prev += 2 * width)
                sums = _mm256_add_epi32(
                    sums, _mm256_sad_epu8(_mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(prev + width),
                                                              reinterpret_cast<const __m128i *>(prev)),
                                          _mm256_load_si256(cur++)));
        } else {
#pragma GCC unroll 64
            for (int i = 0; i < block; i++, prev += width)
#pragma GCC unroll 2
                for (int j = 0; j < block; j += 32)
                    sums = _mm256_add_epi32(
                        sums, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(prev + j)),
                                              _mm256_load_si256(cur++)));
        }
        return sad_total(_mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1)));
    }
}

// Returns the SAD of two blocks of bytes of a size not known at compile time,
// a multiple of 32 (128 and up), straight from both frames.
BLOCKMOTION_INLINE std::int32_t wide_sad_baseline(const std::uint8_t *cur, const std::uint8_t *prev,
                                                  std::ptrdiff_t width, int block_size)
{
    __m128i sums = _mm_setzero_si128();
    for (int i = 0; i < block_size; i++, cur += width, prev += width)
        for (int j = 0; j < block_size; j += 16)
            sums = _mm_add_epi32(sums, _mm_sad_epu8(load_bytes16(prev + j), load_bytes16(cur + j)));
    return sad_total(sums);
}

inline BLOCKMOTION_AVX2 std::int32_t wide_sad_avx2(const std::uint8_t *cur, const std::uint8_t *prev,
                                                   std::ptrdiff_t width, int block_size)
{
    __m256i sums = _mm256_setzero_si256();
    for (int i = 0; i < block_size; i++, cur += width, prev += width)
        for (int j = 0; j < block_size; j += 32)
            sums = _mm256_add_epi32(sums,
                                    _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(prev + j)),
                                                    _mm256_loadu_si256(reinterpret_cast<const __m256i *>(cur + j))));
    return sad_total(_mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1)));
}
#endif

#if BLOCKMOTION_HAS_AVX2_TARGET
// Packs a block of 16 two rows to a store, as the SAD kernels load it: a
// load of the packed block right after is then served from the stores.
inline BLOCKMOTION_AVX2 void pack_block16_avx2(const std::uint8_t *cur, std::ptrdiff_t width, std::uint8_t *packed)
{
    auto *out = reinterpret_cast<__m256i *>(packed);
#pragma GCC unroll 8
    for (int i = 0; i < 16; i += 2, cur += 2 * width)
        _mm256_store_si256(out++, _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(cur + width),
                                                      reinterpret_cast<const __m128i *>(cur)));
}
#endif

// Packs the current block of bytes at cur, rows width apart, into packed
// (32-byte aligned, block * block bytes) for exact_sad, where the block size
// packs bytes; does nothing otherwise.
template <int block, KernelPath path>
BLOCKMOTION_INLINE void pack_block(const std::uint8_t *cur, std::ptrdiff_t width, std::uint8_t *packed)
{
#if BLOCKMOTION_HAS_AVX2_TARGET
    if constexpr (block == 16 && path == KernelPath::avx2) {
        pack_block16_avx2(cur, width, packed);
        return;
    }
#endif
    if constexpr (packs_bytes<block>) {
#pragma GCC unroll 64
        for (int i = 0; i < block; i++)
            std::memcpy(packed + i * block, cur + i * width, block);
    }
    (void)cur;
    (void)width;
    (void)packed;
}

// Returns the SAD between the current block of bytes at cur, which pack_block
// has packed into packed, and the candidate block of bytes at prev, both from
// the byte copies of level 0. block is the block size when known at compile
// time, 0 otherwise; block_size is the block size in either case.
template <int block, KernelPath path>
BLOCKMOTION_INLINE std::int32_t exact_sad(const std::uint8_t *packed, const std::uint8_t *cur,
                                          const std::uint8_t *prev, std::ptrdiff_t width, int block_size)
{
#if BLOCKMOTION_HAS_AVX2_TARGET
    if constexpr (packs_bytes<block>) {
        if constexpr (path == KernelPath::avx2)
            return packed_sad_avx2<block>(packed, prev, width);
        else
            return packed_sad_baseline<block>(packed, prev, width);
    } else if constexpr (block == 0) {
        // Sizes not known at compile time are 128 and up, multiples of 32.
        if (block_size % 32 == 0) {
            if constexpr (path == KernelPath::avx2)
                return wide_sad_avx2(cur, prev, width, block_size);
            else
                return wide_sad_baseline(cur, prev, width, block_size);
        }
    }
#endif
    (void)packed;
    return bytes_sad(cur, prev, width, block != 0 ? block : block_size);
}

#if BLOCKMOTION_HAS_AVX2_TARGET
// Fills sads[k], for k from 0 to 7, with the SAD between the block of 16 that
// pack_block packed and the candidate at prev + offsets[k]: each pair of
// packed rows is loaded once for all eight candidates, and the eight totals
// are gathered into one vector at the end instead of one at a time.
inline BLOCKMOTION_AVX2 void neighbour_sads16_avx2(const std::uint8_t *packed, const std::uint8_t *prev,
                                                   const std::ptrdiff_t *offsets, std::ptrdiff_t width, lanes8 &sads)
{
    const auto *cur = reinterpret_cast<const __m256i *>(packed);
    __m256i totals[8];
#pragma GCC unroll 8
    for (int k = 0; k < 8; k++)
        totals[k] = _mm256_setzero_si256();
#pragma GCC unroll 8
    for (int i = 0; i < 16; i += 2, prev += 2 * width) {
        const __m256i rows = _mm256_load_si256(cur++);
#pragma GCC unroll 8
        for (int k = 0; k < 8; k++) {
            const std::uint8_t *p = prev + offsets[k];
            totals[k] = _mm256_add_epi32(
                totals[k], _mm256_sad_epu8(_mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(p + width),
                                                               reinterpret_cast<const __m128i *>(p)),
                                           rows));
        }
        // Keeps the compiler from computing every row's SADs first and
        // holding them all on the stack: the totals are brought up to date
        // at every row pair.
#pragma GCC unroll 8
        for (int k = 0; k < 8; k++)
            __asm__("" : "+x"(totals[k]));
    }
    // Each total is four 64-bit sums below 2^32: candidate k + 1's moved into
    // the upper halves of candidate k's, then the four quarters of each
    // candidate added across the vectors.
    __m256i pairs[4];
#pragma GCC unroll 4
    for (int k = 0; k < 4; k++)
        pairs[k] = _mm256_or_si256(totals[2 * k], _mm256_slli_epi64(totals[2 * k + 1], 32));
    const __m256i first = _mm256_add_epi32(_mm256_unpacklo_epi64(pairs[0], pairs[1]),
                                           _mm256_unpackhi_epi64(pairs[0], pairs[1]));
    const __m256i second = _mm256_add_epi32(_mm256_unpacklo_epi64(pairs[2], pairs[3]),
                                            _mm256_unpackhi_epi64(pairs[2], pairs[3]));
    const __m256i all = _mm256_add_epi32(_mm256_permute2x128_si256(first, second, 0x20),
                                         _mm256_permute2x128_si256(first, second, 0x31));
    std::memcpy(&sads, &all, sizeof sads);
}
#endif

// Fills lane k of sads, for k from 0 to 7, with the SAD between the current
// block at cur, which pack_block has packed into packed, and the candidate at
// prev + offsets[k], as exact_sad gives each: the eight neighbours of a stage
// of the block search. block and block_size as for exact_sad.
template <int block, KernelPath path>
BLOCKMOTION_INLINE void neighbour_sads(const std::uint8_t *packed, const std::uint8_t *cur, const std::uint8_t *prev,
                                       const std::ptrdiff_t *offsets, std::ptrdiff_t width, int block_size,
                                       lanes8 &sads)
{
#if BLOCKMOTION_HAS_AVX2_TARGET
    if constexpr (block == 16 && path == KernelPath::avx2) {
        neighbour_sads16_avx2(packed, prev, offsets, width, sads);
        return;
    }
#endif
    // One candidate after another: unrolled, the compiler would start every
    // candidate's SAD at once and keep their partial sums on the stack.
    alignas(32) std::int32_t each[8];
#pragma GCC unroll 1
    for (int k = 0; k < 8; k++)
        each[k] = exact_sad<block, path>(packed, cur, prev + offsets[k], width, block_size);
    sads = load_lanes(each);
}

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

// Fills costs[k], for k from 1 to last, with the level-k costs of the
// candidate at prev for the block at cur, both blocks of block bytes of the
// byte copies of level 0. A level-k sample is the sum of the level-0 square it
// covers, so a level-k cost is the sum of the absolute values of the squares'
// sums of level-0 differences: the same numbers as the levels give, read from
// bytes that the stage's SADs have brought into the cache.
template <int block, KernelPath path>
BLOCKMOTION_INLINE void between_level_costs(const std::uint8_t *cur, const std::uint8_t *prev, std::ptrdiff_t width,
                                            int last, std::int32_t *costs)
{
#if BLOCKMOTION_HAS_AVX2_TARGET
    if constexpr (block == 16 && path == KernelPath::avx2) {
        between_level_costs16_avx2(cur, prev, width, last, costs);
        return;
    }
#endif
    alignas(32) std::int32_t differences[block * block];
    // A plain loop over a row of known length, which the compiler widens and
    // subtracts a vector at a time.
    for (int i = 0; i < block; i++)
        for (int j = 0; j < block; j++)
            differences[i * block + j] = int{cur[i * width + j]} - int{prev[i * width + j]};
    square_costs<block>(differences, costs, 1, last);
}


// The kernels of the exact search, which compares the current block with a
// group of eight candidates at once: the positions at eight consecutive
// columns of one row of the previous frame. A group's lower bounds come from
// the levels, its exact SADs from the byte copies of level 0.
inline constexpr int group_lanes = 8;

// Whether the exact search takes a group's SADs from these kernels for a block
// of this size; the others compute one candidate at a time.
template <int block>
inline constexpr bool sads_by_group = BLOCKMOTION_HAS_AVX2_TARGET && block >= 4 && block <= max_packed_block;

// The bytes of each row that group_sads reads from the group's first column
// on; the group's candidates need block + 7 of them.
template <int block>
inline constexpr int group_span = block >= 8 ? block + 8 : 16;

// The bytes that pack_group_operands fills for the largest block.
inline constexpr int group_operand_bytes = 2 * max_packed_block * max_packed_block;

// Returns the level cost of each candidate of a group at one level: the sum,
// over the step x step squares that tile the block, of the absolute difference
// between the current block's square sum (cur_sums, row by row) and the
// candidate's, read from prev, the group's first candidate in that level.
template <int block, int step>
BLOCKMOTION_INLINE lanes8 group_bound(const std::int32_t *cur_sums, const std::int32_t *prev, std::ptrdiff_t width)
{
    constexpr int tiles = block / step;
    lanes8 even = {};
    lanes8 odd = {};
#pragma GCC unroll 16
    for (int i = 0; i < tiles; i++) {
        const std::int32_t *row = prev + i * step * width;
#pragma GCC unroll 16
        for (int j = 0; j < tiles; j++) {
            const lanes8 d = abs_lanes(load_lanes(row + j * step) - cur_sums[i * tiles + j]);
            if (j % 2 == 0)
                even += d;
            else
                odd += d;
        }
    }
    return even + odd;
}

#if BLOCKMOTION_HAS_AVX2_TARGET

// Returns two 16-byte parts of rows as one vector: low in the low half.
inline BLOCKMOTION_AVX2 __m256i load_two_halves(const std::uint8_t *low, const std::uint8_t *high)
{
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(high), reinterpret_cast<const __m128i *>(low));
}

// The AVX2 group SADs use the byte instruction that sums four-byte-wide
// differences at eight consecutive offsets: each part of a candidate row is
// loaded once for all eight candidates and compared with every four-byte part
// of the current row. Sixteen-bit sums stay exact for this many rows.
template <int block>
inline constexpr int rows_per_word_sum = block >= 16 ? (512 / block < block ? 512 / block : block) : block;

// The rows between two looks at whether every candidate of a group is already
// past the limit, for the blocks whose SADs may stop early: a look costs about
// as much as a row of a block of 16.
template <int block>
inline constexpr int rows_per_check = 4;

// Packs the current block of bytes at cur into operands for group_sads_avx2:
// for blocks of 16 and more, each 16 columns of a row as 16 bytes twice; for
// 8, each row as 8 bytes and 8 zeros, twice; for 4, each pair of rows as the
// first row's 4 bytes and 12 zeros, then the second row's.
template <int block>
inline BLOCKMOTION_AVX2 void pack_group_operands_avx2(const std::uint8_t *cur, std::ptrdiff_t width,
                                                      std::uint8_t *operands)
{
    auto *out = reinterpret_cast<__m256i *>(operands);
    if constexpr (block >= 16) {
#pragma GCC unroll 4
        for (int i = 0; i < block; i++, cur += width)
#pragma GCC unroll 4
            for (int c = 0; c < block; c += 16)
                _mm256_store_si256(out++, _mm256_broadcastsi128_si256(load_bytes16(cur + c)));
    } else if constexpr (block == 8) {
        for (int i = 0; i < block; i++, cur += width)
            _mm256_store_si256(out++,
                               _mm256_broadcastsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(cur))));
    } else {
        for (int i = 0; i < block; i += 2, cur += 2 * width) {
            std::int32_t first;
            std::int32_t second;
            std::memcpy(&first, cur, 4);
            std::memcpy(&second, cur + width, 4);
            _mm256_store_si256(out++, _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_cvtsi32_si128(first)),
                                                              _mm_cvtsi32_si128(second), 1));
        }
    }
}

// Returns, in 32-bit lanes, the sums of the low and high halves of a byte
// instruction's 16-bit sums: candidate l's in lane l.
inline BLOCKMOTION_AVX2 __m256i widen_halves_avx2(__m256i words)
{
    return _mm256_add_epi32(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(words)),
                            _mm256_cvtepu16_epi32(_mm256_extracti128_si256(words, 1)));
}

// Fills sads with the SADs of the eight candidates from prev on (bytes of
// level 0, rows width apart) for the block that pack_group_operands_avx2
// packed, reading group_span bytes of each row. For blocks of 16 and more it
// stops as soon as every candidate's sum over the rows so far exceeds limit:
// sads then holds those sums, each above limit and at most its SAD. sads is
// a reference, not a returned value: a vector returned from AVX code to code
// without it changes the calling convention, which clang refuses.
template <int block>
inline BLOCKMOTION_AVX2 void group_sads_avx2(const std::uint8_t *operands, const std::uint8_t *prev,
                                             std::ptrdiff_t width, std::int32_t limit, lanes8 &sads)
{
    const auto *cur = reinterpret_cast<const __m256i *>(operands);
    __m256i total = _mm256_setzero_si256();
    if constexpr (block >= 16) {
        // Per 16 columns: columns 0 to 15 in the low half and 8 to 23 in the
        // high half, so that one operand serves both halves of the row part:
        // the low half sums the current row's columns 0 to 7, the high half
        // its columns 8 to 15.
        const __m256i bar = _mm256_set1_epi32(limit);
        for (int first = 0; first < block; first += rows_per_word_sum<block>) {
            __m256i words = _mm256_setzero_si256();
            for (int part = first; part < first + rows_per_word_sum<block>; part += rows_per_check<block>) {
#pragma GCC unroll 4
                for (int i = part; i < part + rows_per_check<block>; i++) {
                    const std::uint8_t *p = prev + i * width;
#pragma GCC unroll 4
                    for (int c = 0; c < block; c += 16) {
                        const __m256i bytes = load_two_halves(p + c, p + c + 8);
                        const __m256i row = _mm256_load_si256(cur++);
                        words = _mm256_add_epi16(words, _mm256_mpsadbw_epu8(bytes, row, 0x10));
                        words = _mm256_add_epi16(words, _mm256_mpsadbw_epu8(bytes, row, 0x3d));
                    }
                }
                if (part + rows_per_check<block> < block) {
                    const __m256i partial = _mm256_add_epi32(total, widen_halves_avx2(words));
                    if (_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(partial, bar))) == 0xff) {
                        std::memcpy(&sads, &partial, sizeof sads);
                        return;
                    }
                }
            }
            total = _mm256_add_epi32(total, widen_halves_avx2(words));
        }
    } else if constexpr (block == 8) {
        // Both halves hold the row's bytes 0 to 15: the low half sums the
        // current row's columns 0 to 3, the high half its columns 4 to 7.
        __m256i words = _mm256_setzero_si256();
#pragma GCC unroll 8
        for (int i = 0; i < block; i++) {
            const __m256i bytes = _mm256_broadcastsi128_si256(load_bytes16(prev + i * width));
            words = _mm256_add_epi16(words, _mm256_mpsadbw_epu8(bytes, _mm256_load_si256(cur++), 0x28));
        }
        total = widen_halves_avx2(words);
    } else {
        // A row in each half, two rows at a time.
        __m256i words = _mm256_setzero_si256();
#pragma GCC unroll 2
        for (int i = 0; i < block; i += 2) {
            const std::uint8_t *p = prev + i * width;
            words = _mm256_add_epi16(
                words, _mm256_mpsadbw_epu8(load_two_halves(p, p + width), _mm256_load_si256(cur++), 0));
        }
        total = widen_halves_avx2(words);
    }
    (void)limit;
    std::memcpy(&sads, &total, sizeof sads);
}

// The candidates that one call of square_survivors bounds: 16 consecutive
// columns of a row.
inline constexpr int square_survivor_lanes = 16;

// The absolute differences of unsigned 16-bit lanes.
inline BLOCKMOTION_AVX2 __m256i word_distance_avx2(const std::uint16_t *p, std::uint16_t v)
{
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    const __m256i b = _mm256_set1_epi16(static_cast<short>(v));
    return _mm256_or_si256(_mm256_subs_epu16(a, b), _mm256_subs_epu16(b, a));
}

inline BLOCKMOTION_AVX2 std::uint32_t square_survivors_avx2(const std::uint16_t *upper, const std::uint16_t *lower,
                                                            const std::uint16_t *cur, std::uint16_t limit)
{
    const __m256i bound =
        _mm256_add_epi16(_mm256_add_epi16(word_distance_avx2(upper, cur[0]), word_distance_avx2(upper + 8, cur[1])),
                         _mm256_add_epi16(word_distance_avx2(lower, cur[2]), word_distance_avx2(lower + 8, cur[3])));
    // A bound at most limit leaves nothing when limit is taken from it.
    const __m256i past = _mm256_subs_epu16(bound, _mm256_set1_epi16(static_cast<short>(limit)));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(past, _mm256_setzero_si256())));
}

BLOCKMOTION_INLINE __m128i word_distance_baseline(const std::uint16_t *p, std::uint16_t v)
{
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i b = _mm_set1_epi16(static_cast<short>(v));
    return _mm_or_si128(_mm_subs_epu16(a, b), _mm_subs_epu16(b, a));
}

BLOCKMOTION_INLINE std::uint32_t square_survivors_baseline(const std::uint16_t *upper, const std::uint16_t *lower,
                                                           const std::uint16_t *cur, std::uint16_t limit)
{
    std::uint32_t bits = 0;
    for (int at = 0; at < square_survivor_lanes; at += 8) {
        const __m128i bound = _mm_add_epi16(
            _mm_add_epi16(word_distance_baseline(upper + at, cur[0]), word_distance_baseline(upper + at + 8, cur[1])),
            _mm_add_epi16(word_distance_baseline(lower + at, cur[2]), word_distance_baseline(lower + at + 8, cur[3])));
        const __m128i past = _mm_subs_epu16(bound, _mm_set1_epi16(static_cast<short>(limit)));
        bits |= static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi16(past, _mm_setzero_si128()))) << (2 * at);
    }
    return bits;
}

// Returns, two bits for each of the 16 candidates at consecutive columns from
// the first sums of upper, those whose bound from squares of 8 x 8 is at most
// limit: the sum, over the block of 16's four squares, of the absolute
// difference between the current block's square sum (cur, row by row) and
// the candidate's, read from 16-bit tables of square sums at every position:
// upper the candidates' row, lower the row 8 below. Candidate l is bits 2l
// and 2l + 1, both set when it is at most limit. Sums and bounds fit 16 bits:
// a sum is at most 255 x 64, a bound at most four times that.
template <KernelPath path>
BLOCKMOTION_INLINE std::uint32_t square_survivors(const std::uint16_t *upper, const std::uint16_t *lower,
                                                  const std::uint16_t *cur, std::uint16_t limit)
{
    if constexpr (path == KernelPath::avx2)
        return square_survivors_avx2(upper, lower, cur, limit);
    else
        return square_survivors_baseline(upper, lower, cur, limit);
}

// The exact search's wide kernels, for blocks of 16 on AVX-512: a group of 16
// candidates at consecutive columns, SADs and bounds in 16-bit lanes, which
// hold them exactly (a SAD is at most 255 x 256 = 65,280).
inline constexpr int wide_group_lanes = 16;
//
// The kernels take the zero-masking forms of the instructions, all lanes
// kept: GCC 12's unmasked forms leave an undefined register that its
// warnings then call uninitialised.

// The bytes of each row that wide_group_sads_avx512 reads from the group's
// first column on: the 31 its candidates need, as one 32-byte load.
inline constexpr int wide_group_span = 32;

// The bytes that pack_wide_operands_avx512 fills.
inline constexpr int wide_operand_bytes = 8 * 4 * 64;

// Packs the block of 16 bytes at cur into operands for wide_group_sads_avx512:
// for each pair of rows and each four-byte part q of a row, 64 bytes that hold
// the first row's part q in every four bytes of their low half and the second
// row's in every four of their high half. operands is 64-byte aligned.
inline BLOCKMOTION_AVX512 void pack_wide_operands_avx512(const std::uint8_t *cur, std::ptrdiff_t width,
                                                         std::uint8_t *operands)
{
    auto *out = reinterpret_cast<__m512i *>(operands);
    for (int pair = 0; pair < 8; pair++, cur += 2 * width) {
        const __m512i rows = _mm512_maskz_inserti64x4(0xff, _mm512_castsi256_si512(_mm256_broadcastsi128_si256(load_bytes16(cur))),
                                                _mm256_broadcastsi128_si256(load_bytes16(cur + width)), 1);
        _mm512_store_si512(out++, _mm512_maskz_shuffle_epi32(0xffff, rows, _MM_PERM_AAAA));
        _mm512_store_si512(out++, _mm512_maskz_shuffle_epi32(0xffff, rows, _MM_PERM_BBBB));
        _mm512_store_si512(out++, _mm512_maskz_shuffle_epi32(0xffff, rows, _MM_PERM_CCCC));
        _mm512_store_si512(out++, _mm512_maskz_shuffle_epi32(0xffff, rows, _MM_PERM_DDDD));
    }
}

// Fills sads with the SADs of the 16 candidates from prev on (bytes of level
// 0, rows width apart, wide_group_span of each row read) for the block that
// pack_wide_operands_avx512 packed, candidate l in lane l. It stops once every
// candidate of live (lane l as bit l) is past limit after 8 rows: sads then
// holds their sums so far, each above limit and at most its SAD. One look
// halfway measured faster than three: each is a branch that the processor
// guesses badly.
//
// Two rows at a time: the instruction that sums four-byte-wide differences at
// four offsets, with its operand's four-byte parts chosen per 128-bit half,
// takes in each half a row part's eight bytes of candidates; per pair of rows
// the halves hold candidates 0 to 7 and 8 to 15 of the first row, then of
// the second, and four such sums cover the four parts of the rows.
inline BLOCKMOTION_AVX512 void wide_group_sads_avx512(const std::uint8_t *operands, const std::uint8_t *prev,
                                                      std::ptrdiff_t width, std::uint16_t limit, __mmask16 live,
                                                      __m256i &sads)
{
    const auto *cur = reinterpret_cast<const __m512i *>(operands);
    // Candidates 0 to 7 read bytes 0 to 15 of a row, 8 to 15 bytes 8 to 23; a
    // part's parts from 4 on start a half's 8 bytes later.
    const __m512i low_parts = _mm512_setr_epi64(0, 1, 1, 2, 4, 5, 5, 6);
    const __m512i high_parts = _mm512_setr_epi64(1, 2, 2, 3, 5, 6, 6, 7);
    const __m256i bar = _mm256_set1_epi16(static_cast<short>(limit));
    __m512i sums = _mm512_setzero_si512();
#pragma GCC unroll 8
    for (int pair = 0; pair < 8; pair++, prev += 2 * width, cur += 4) {
        const __m512i rows = _mm512_maskz_inserti64x4(0xff, 
            _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(prev))),
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(prev + width)), 1);
        const __m512i first = _mm512_maskz_permutexvar_epi64(0xff, low_parts, rows);
        const __m512i second = _mm512_maskz_permutexvar_epi64(0xff, high_parts, rows);
        // 0x94 takes a half's four-byte parts 0, 1, 1, 2 and 0xe9 parts 1, 2,
        // 2, 3: candidates 0 to 3 and 4 to 7 of the half against a row part.
        sums = _mm512_add_epi16(sums, _mm512_dbsad_epu8(cur[0], first, 0x94));
        sums = _mm512_add_epi16(sums, _mm512_dbsad_epu8(cur[1], first, 0xe9));
        sums = _mm512_add_epi16(sums, _mm512_dbsad_epu8(cur[2], second, 0x94));
        sums = _mm512_add_epi16(sums, _mm512_dbsad_epu8(cur[3], second, 0xe9));
        if (pair == 3) {
            const __m256i partial = _mm256_add_epi16(_mm512_maskz_extracti64x4_epi64(0xf, sums, 0), _mm512_maskz_extracti64x4_epi64(0xf, sums, 1));
            if ((_mm256_cmpgt_epu16_mask(partial, bar) | static_cast<__mmask16>(~live)) == 0xffff) {
                sads = partial;
                return;
            }
        }
    }
    sads = _mm256_add_epi16(_mm512_maskz_extracti64x4_epi64(0xf, sums, 0), _mm512_maskz_extracti64x4_epi64(0xf, sums, 1));
}

// The absolute differences of unsigned 16-bit lanes, 32 at a time.
inline BLOCKMOTION_AVX512 __m512i wide_word_distance_avx512(const std::uint16_t *p, std::uint16_t v)
{
    const __m512i a = _mm512_loadu_si512(p);
    const __m512i b = _mm512_set1_epi16(static_cast<short>(v));
    return _mm512_sub_epi16(_mm512_max_epu16(a, b), _mm512_min_epu16(a, b));
}

// Returns, a bit each, candidate l as bit l, those of the 32 at consecutive
// columns from the first sums of upper whose bound from squares of 8 x 8 is at
// most limit: square_survivors' bound, for twice its candidates.
inline BLOCKMOTION_AVX512 std::uint32_t wide_square_survivors_avx512(const std::uint16_t *upper,
                                                                     const std::uint16_t *lower,
                                                                     const std::uint16_t *cur, std::uint16_t limit)
{
    const __m512i bound = _mm512_add_epi16(
        _mm512_add_epi16(wide_word_distance_avx512(upper, cur[0]), wide_word_distance_avx512(upper + 8, cur[1])),
        _mm512_add_epi16(wide_word_distance_avx512(lower, cur[2]), wide_word_distance_avx512(lower + 8, cur[3])));
    return _mm512_cmple_epu16_mask(bound, _mm512_set1_epi16(static_cast<short>(limit)));
}

// Packs the current block of bytes at cur into operands for
// group_sads_baseline: its rows one after the other.
template <int block>
BLOCKMOTION_INLINE void pack_group_operands_baseline(const std::uint8_t *cur, std::ptrdiff_t width,
                                                     std::uint8_t *operands)
{
    for (int i = 0; i < block; i++, cur += width)
        std::memcpy(operands + i * block, cur, block);
}

// Returns the SADs of the eight candidates from prev on for the block that
// pack_group_operands_baseline packed: one byte-SAD instruction per candidate
// and 16 bytes (blocks of 4 and 8 put four or two rows in those 16 bytes). It
// computes every SAD in full: limit, as in group_sads_avx2, only allows it to
// stop.
template <int block>
BLOCKMOTION_INLINE lanes8 group_sads_baseline(const std::uint8_t *operands, const std::uint8_t *prev,
                                              std::ptrdiff_t width, std::int32_t limit)
{
    (void)limit;
    alignas(32) std::int32_t sads[group_lanes];
#pragma GCC unroll 8
    for (int l = 0; l < group_lanes; l++) {
        const std::uint8_t *candidate = prev + l;
        __m128i sums = _mm_setzero_si128();
        if constexpr (block >= 16) {
#pragma GCC unroll 16
            for (int i = 0; i < block; i++)
#pragma GCC unroll 4
                for (int c = 0; c < block; c += 16)
                    sums = _mm_add_epi32(sums, _mm_sad_epu8(load_bytes16(candidate + i * width + c),
                                                            load_bytes16(operands + i * block + c)));
        } else if constexpr (block == 8) {
#pragma GCC unroll 4
            for (int i = 0; i < block; i += 2)
                sums = _mm_add_epi32(sums, _mm_sad_epu8(load_rows8(candidate + i * width, width),
                                                        load_bytes16(operands + i * block)));
        } else {
            sums = _mm_sad_epu8(load_rows4(candidate, width), load_bytes16(operands));
        }
        sads[l] = sad_total(sums);
    }
    return load_lanes(sads);
}
#endif

#endif
