// Sub-pixel refinement: the half-sample planes of the previous frame,
// interpolated as H.264 interpolates luma, the SAD and SATD of a block at a
// vector in quarter pixels, the refinement of a whole-pixel match to the
// half and the quarter pixel, and the prediction of a block at such a vector.
//
// The three half-sample planes are filled once per frame, at the frame's
// full size, rather than a neighbourhood around each block: at 1080p with
// blocks of 16 the whole planes make quarter-pixel refinement about three
// times faster (the neighbourhoods overlap and are filtered over again, in
// short rows), and the refinement then reads every candidate, half or
// quarter, as one or two blocks of bytes rows width apart.
//
// Every kernel is inlined into two copies of its caller, one compiled for
// AVX2 and one for the baseline (and the refinement into one for each block
// size known when compiled), which the run's table of copies, motion_kernels,
// chooses between; the arithmetic is integer, so both give the same bytes and
// costs.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "motion/copies.h"
#include "motion/motion.h"
#include "settings/settings.h"
#include "util/simd.h"
#include "util/util.h"

#if BLOCKMOTION_HAS_AVX2_TARGET
#include <immintrin.h>
#endif

// The span templates below take AVX2 intrinsics from leaf functions of the
// AVX2 target, which GCC inlines into the AVX2 copies. Clang checks the target
// at each call before inlining, and refuses them in a template that has no
// target of its own, so its builds keep the generic forms there (the same
// results, by other instructions).
#if BLOCKMOTION_HAS_AVX2_TARGET && !defined(__clang__)
#define BLOCKMOTION_AVX2_LEAVES 1
#else
#define BLOCKMOTION_AVX2_LEAVES 0
#endif

// Columns filtered at a time for the vertical and centre half samples: the
// unrounded vertical sums of a piece of row, with the five more that the
// centre's horizontal filter reaches, fit on the stack.
static constexpr int piece_columns = 1024;

BLOCKMOTION_INLINE int clip_sample(int value)
{
    return value < 0 ? 0 : (value > 255 ? 255 : value);
}

// The six-tap filter (1, -5, 20, 20, -5, 1) over six successive samples,
// unrounded: of bytes, between -2550 and 10710.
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
BLOCKMOTION_INLINE std::uint8_t horizontal_half(const std::uint8_t *src, int x, int width)
{
    const int sum = six_tap(src[clamp_index(x - 2, width)], src[clamp_index(x - 1, width)], src[x], src[x + 1],
                            src[clamp_index(x + 2, width)], src[clamp_index(x + 3, width)]);
    return static_cast<std::uint8_t>(clip_sample((sum + 16) >> 5));
}

// Sixteen samples at a time, as GCC vectors: the same code compiles to AVX2
// in the AVX2 copies and to pairs of SSE2 operations in the baseline ones.
// The filter of bytes fits 16-bit lanes; the centre's, of unrounded sums,
// needs 32 bits (on x86 by pmaddwd, below).
using byte_lanes = std::uint8_t __attribute__((vector_size(16)));
using word_lanes = std::int16_t __attribute__((vector_size(32)));
static constexpr int span_lanes = 16;

// Sixteen bytes as 16-bit lanes.
template <bool avx2>
BLOCKMOTION_INLINE word_lanes widen_bytes(const std::uint8_t *p)
{
    byte_lanes v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_convertvector(v, word_lanes);
}

#if BLOCKMOTION_AVX2_LEAVES
// GCC widens the vector above in two halves; one vpmovzxbw does it.
template <>
inline BLOCKMOTION_AVX2 word_lanes widen_bytes<true>(const std::uint8_t *p)
{
    const __m256i v = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
    word_lanes w;
    std::memcpy(&w, &v, sizeof w);
    return w;
}
#endif

BLOCKMOTION_INLINE word_lanes load_words(const std::int16_t *p)
{
    word_lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

BLOCKMOTION_INLINE void store_words(std::int16_t *p, word_lanes v)
{
    std::memcpy(p, &v, sizeof v);
}

template <typename Lanes>
BLOCKMOTION_INLINE Lanes six_tap_lanes(Lanes a, Lanes b, Lanes c, Lanes d, Lanes e, Lanes f)
{
    return (a + f) - 5 * (b + e) + 20 * (c + d);
}

// Stores the sixteen lanes clipped to 0..255 as bytes.
template <bool avx2>
BLOCKMOTION_INLINE void store_clipped(std::uint8_t *p, word_lanes v)
{
    const word_lanes zero{}, top = zero + 255;
    v = v < zero ? zero : v;
    v = v > top ? top : v;
    const byte_lanes bytes = __builtin_convertvector(v, byte_lanes);
    std::memcpy(p, &bytes, sizeof bytes);
}

#if BLOCKMOTION_AVX2_LEAVES
// The saturating pack clips by itself.
template <>
inline BLOCKMOTION_AVX2 void store_clipped<true>(std::uint8_t *p, word_lanes v)
{
    __m256i w;
    std::memcpy(&w, &v, sizeof w);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p),
                     _mm_packus_epi16(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1)));
}
#endif

// Each span below is filled sixteen entries at a time, the last step moved
// back to end with the span (some entries are then written twice, with the
// same value); spans of fewer than 16 entries are filled one at a time.

// Writes out[x - begin] = the horizontal half sample at (y, x + 1/2) of the
// row src, for x from begin to end - 1, end at most width - 1.
template <bool avx2>
BLOCKMOTION_INLINE void horizontal_span(const std::uint8_t *src, int width, std::uint8_t *out, int begin, int end)
{
    int x = begin;
    // Columns 2 to width - 4 reach no edge.
    for (; x < end && x < 2; x++)
        out[x - begin] = horizontal_half(src, x, width);
    const int inner_end = std::max(x, std::min(end, width - 3));
    const int n = inner_end - x;
    const std::uint8_t *at = src + x;
    std::uint8_t *to = out + (x - begin);
    if (n < span_lanes) {
        for (int i = 0; i < n; i++)
            to[i] = horizontal_half(src, x + i, width);
    } else {
        for (int k = 0; k < n; k += span_lanes) {
            const int i = std::min(k, n - span_lanes);
            const word_lanes sum = six_tap_lanes(widen_bytes<avx2>(at + i - 2), widen_bytes<avx2>(at + i - 1),
                                                 widen_bytes<avx2>(at + i), widen_bytes<avx2>(at + i + 1),
                                                 widen_bytes<avx2>(at + i + 2), widen_bytes<avx2>(at + i + 3));
            store_clipped<avx2>(to + i, (sum + 16) >> 5);
        }
    }
    for (x = inner_end; x < end; x++)
        out[x - begin] = horizontal_half(src, x, width);
}

// Writes sums[x - begin] = the unrounded vertical sum of column x over the
// six rows, for x from begin to end - 1.
template <bool avx2>
BLOCKMOTION_INLINE void vertical_sums_span(const std::uint8_t *const (&rows)[6], std::int16_t *sums, int begin, int end)
{
    const int n = end - begin;
    if (n < span_lanes) {
        for (int x = begin; x < end; x++)
            sums[x - begin] = static_cast<std::int16_t>(
                six_tap(rows[0][x], rows[1][x], rows[2][x], rows[3][x], rows[4][x], rows[5][x]));
        return;
    }
    for (int k = 0; k < n; k += span_lanes) {
        const int i = std::min(k, n - span_lanes), x = begin + i;
        store_words(sums + i, six_tap_lanes(widen_bytes<avx2>(rows[0] + x), widen_bytes<avx2>(rows[1] + x),
                                            widen_bytes<avx2>(rows[2] + x), widen_bytes<avx2>(rows[3] + x),
                                            widen_bytes<avx2>(rows[4] + x), widen_bytes<avx2>(rows[5] + x)));
    }
}

// Writes the n vertical half samples of the unrounded sums.
template <bool avx2>
BLOCKMOTION_INLINE void vertical_span(const std::int16_t *sums, std::uint8_t *out, int n)
{
    if (n < span_lanes) {
        for (int i = 0; i < n; i++)
            out[i] = static_cast<std::uint8_t>(clip_sample((sums[i] + 16) >> 5));
        return;
    }
    for (int k = 0; k < n; k += span_lanes) {
        const int i = std::min(k, n - span_lanes);
        store_clipped<avx2>(out + i, (load_words(sums + i) + 16) >> 5);
    }
}

#if BLOCKMOTION_HAS_AVX2_TARGET
// The centre filter of eight sums at sums (reaching two before and three
// after), rounded, in 16-bit lanes: the pairs of sums that share a tap fit 16
// bits (at most 2 x 10710), and pmaddwd forms outer - 5 inner and 10 (middle
// + middle) in 32.
BLOCKMOTION_INLINE __m128i centre_8(const std::int16_t *sums)
{
    const auto at = [sums](int offset) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(sums + offset)); };
    const __m128i outer = _mm_add_epi16(at(-2), at(3)), inner = _mm_add_epi16(at(-1), at(2));
    const __m128i middle = _mm_add_epi16(at(0), at(1));
    const __m128i outer_inner = _mm_set1_epi32(static_cast<int>(0xfffb0001u)), twenty = _mm_set1_epi16(10);
    const __m128i round = _mm_set1_epi32(512);
    __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(outer, inner), outer_inner),
                               _mm_madd_epi16(_mm_unpacklo_epi16(middle, middle), twenty));
    __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(outer, inner), outer_inner),
                               _mm_madd_epi16(_mm_unpackhi_epi16(middle, middle), twenty));
    lo = _mm_srai_epi32(_mm_add_epi32(lo, round), 10);
    hi = _mm_srai_epi32(_mm_add_epi32(hi, round), 10);
    // The rounded totals lie within -110 and 450: the pack keeps them.
    return _mm_packs_epi32(lo, hi);
}

inline BLOCKMOTION_AVX2 __m256i words_16(const std::int16_t *p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// The same for sixteen sums, in the AVX2 copies.
inline BLOCKMOTION_AVX2 __m256i centre_16(const std::int16_t *sums)
{
    const __m256i outer = _mm256_add_epi16(words_16(sums - 2), words_16(sums + 3));
    const __m256i inner = _mm256_add_epi16(words_16(sums - 1), words_16(sums + 2));
    const __m256i middle = _mm256_add_epi16(words_16(sums), words_16(sums + 1));
    const __m256i outer_inner = _mm256_set1_epi32(static_cast<int>(0xfffb0001u)), twenty = _mm256_set1_epi16(10);
    const __m256i round = _mm256_set1_epi32(512);
    __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(outer, inner), outer_inner),
                                  _mm256_madd_epi16(_mm256_unpacklo_epi16(middle, middle), twenty));
    __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(outer, inner), outer_inner),
                                  _mm256_madd_epi16(_mm256_unpackhi_epi16(middle, middle), twenty));
    lo = _mm256_srai_epi32(_mm256_add_epi32(lo, round), 10);
    hi = _mm256_srai_epi32(_mm256_add_epi32(hi, round), 10);
    // Unpacking and packing within each 128-bit half keep the order.
    return _mm256_packs_epi32(lo, hi);
}

// Stores the sixteen centre samples of sums, clipped, at out.
inline BLOCKMOTION_AVX2 void store_centre_16(std::uint8_t *out, const std::int16_t *sums)
{
    const __m256i v = centre_16(sums);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                     _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}
#endif

// Writes the n centre half samples from the unrounded vertical sums, which
// must reach two entries before and three after the span.
template <bool avx2>
BLOCKMOTION_INLINE void centre_span(const std::int16_t *sums, std::uint8_t *out, int n)
{
    if (n < span_lanes) {
        for (int i = 0; i < n; i++) {
            const int total = six_tap(sums[i - 2], sums[i - 1], sums[i], sums[i + 1], sums[i + 2], sums[i + 3]);
            out[i] = static_cast<std::uint8_t>(clip_sample((total + 512) >> 10));
        }
        return;
    }
    for (int k = 0; k < n; k += span_lanes) {
        const int i = std::min(k, n - span_lanes);
#if BLOCKMOTION_HAS_AVX2_TARGET
        if constexpr (avx2 && BLOCKMOTION_AVX2_LEAVES) {
            store_centre_16(out + i, sums + i);
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i),
                             _mm_packus_epi16(centre_8(sums + i), centre_8(sums + i + 8)));
        }
#else
        using dword_lanes = std::int32_t __attribute__((vector_size(64)));
        const word_lanes outer = load_words(sums + i - 2) + load_words(sums + i + 3);
        const word_lanes inner = load_words(sums + i - 1) + load_words(sums + i + 2);
        const word_lanes middle = load_words(sums + i) + load_words(sums + i + 1);
        const dword_lanes total = __builtin_convertvector(outer, dword_lanes) -
                                  5 * __builtin_convertvector(inner, dword_lanes) +
                                  20 * __builtin_convertvector(middle, dword_lanes);
        store_clipped<avx2>(out + i, __builtin_convertvector((total + 512) >> 10, word_lanes));
#endif
    }
}

// Fills the half samples of the rectangle of rows row_begin to row_end - 1
// and columns col_begin to col_end - 1 (inside the frame) of the three planes
// from reference.whole, as far as each plane has entries there.
template <bool avx2>
BLOCKMOTION_INLINE void fill_region(const SubpelReference &reference, int row_begin, int row_end, int col_begin,
                                    int col_end)
{
    const int width = settings.width, height = settings.height;
    Image frame = reference.whole;
    for (int y = row_begin; y < row_end; y++) {
        const int horizontal_end = std::min(col_end, width - 1);
        if (col_begin < horizontal_end)
            horizontal_span<avx2>(frame[y], width, reference.horizontal[y] + col_begin, col_begin, horizontal_end);
        if (y >= height - 1)
            continue;
        const std::uint8_t *const rows[6] = {frame[clamp_index(y - 2, height)], frame[clamp_index(y - 1, height)],
                                             frame[y], frame[y + 1], frame[clamp_index(y + 2, height)],
                                             frame[clamp_index(y + 3, height)]};
        // sums[i] is the unrounded vertical sum of column begin - 2 + i.
        std::int16_t sums[piece_columns + 5];
        for (int begin = col_begin; begin < col_end; begin += piece_columns) {
            const int end = std::min(begin + piece_columns, col_end);
            const int first = std::max(begin - 2, 0), last = std::min(end + 3, width);
            vertical_sums_span<avx2>(rows, sums + (first - (begin - 2)), first, last);
            // Beyond the frame's edge the columns repeat, and so do their sums.
            for (int x = begin - 2; x < first; x++)
                sums[x - (begin - 2)] = sums[first - (begin - 2)];
            for (int x = last; x < end + 3; x++)
                sums[x - (begin - 2)] = sums[last - 1 - (begin - 2)];
            vertical_span<avx2>(sums + 2, reference.vertical[y] + begin, end - begin);
            const int centre_end = std::min(end, width - 1);
            if (begin < centre_end)
                centre_span<avx2>(sums + 2, reference.centre[y] + begin, centre_end - begin);
        }
    }
}

// The fill as a procedure of the run's table, one copy for each path: it does
// not depend on the block size.
struct FillRegion {
    template <int block, KernelPath path>
    BLOCKMOTION_INLINE static void run(const SubpelReference &reference, int row_begin, int row_end, int col_begin,
                                       int col_end)
    {
        fill_region<path == KernelPath::avx2>(reference, row_begin, row_end, col_begin, col_end);
    }
};

constinit const CopiesOf<HalfRegionFill> half_region_fill_copies =
    Compiled<FillRegion, std::remove_pointer_t<HalfRegionFill>>::make_by_path();

void fill_half_region(const SubpelReference &reference, int row_begin, int row_end, int col_begin, int col_end)
{
    motion_kernels.fill_half_region(reference, row_begin, row_end, col_begin, col_end);
}

void fill_half_planes(const SubpelReference &reference, int row_begin, int row_end)
{
    fill_half_region(reference, row_begin, row_end, 0, settings.width);
}

int half_rows_needed(int row)
{
    // Every candidate lies in the window's rectangle, so no sample below its
    // last row's block.
    int row_min, row_max, col_min, col_max;
    search_window(row, 0, row_min, row_max, col_min, col_max);
    return row_max + settings.block_size;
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


// The samples of a candidate: the rounded average of the blocks at first and
// second, rows width apart; both are the same block at whole and half
// positions.
struct CandidateBlocks {
    const std::uint8_t *first;
    const std::uint8_t *second;
};

// The two samples that H.264 averages for each quarter position of the whole
// sample G at (y, x), in half pixels from G: b, h and j are the half samples
// right of, below and diagonal to G, m the one below its right neighbour H
// and s the one right of the sample M below it; a whole or half position
// names its one sample twice. Indexed [fy][fx], the position's quarter
// pixels below and right of G.
struct GridPair {
    std::int8_t row1, col1, row2, col2;
};
static constexpr GridPair quarter_pairs[4][4] = {
    // fy 0: G, a = (G + b), b, c = (b + H).
    {{0, 0, 0, 0}, {0, 0, 0, 1}, {0, 1, 0, 1}, {0, 1, 0, 2}},
    // 1: d = (G + h), e = (b + h), f = (b + j), g = (b + m).
    {{0, 0, 1, 0}, {0, 1, 1, 0}, {0, 1, 1, 1}, {0, 1, 1, 2}},
    // 2: h, i = (h + j), j, k = (j + m).
    {{1, 0, 1, 0}, {1, 0, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 2}},
    // 3: n = (h + M), p = (h + s), q = (j + s), r = (m + s).
    {{1, 0, 2, 0}, {1, 0, 2, 1}, {1, 1, 2, 1}, {1, 2, 2, 1}},
};

// The first samples of the four planes of a reference, indexed by the
// parities of a grid position (odd row 2, odd column 1): whole,
// horizontal, vertical, centre. Each plane is one run of rows width apart.
struct PlaneStarts {
    const std::uint8_t *plane[4];
};

BLOCKMOTION_INLINE PlaneStarts plane_starts(const SubpelReference &reference)
{
    return {{reference.whole[0], reference.horizontal[0], reference.vertical[0], reference.centre[0]}};
}

// Returns the sample at (hy, hx) in half pixels, both at least 0.
BLOCKMOTION_INLINE const std::uint8_t *grid_sample(const PlaneStarts &starts, std::ptrdiff_t width, std::int64_t hy,
                                                   std::int64_t hx)
{
    return starts.plane[((hy & 1) << 1) | (hx & 1)] + (hy >> 1) * width + (hx >> 1);
}

// Returns the blocks of the candidate whose top-left sample is at (qy, qx) in
// quarter pixels, both at least 0; looked up rather than tested, since the
// positions examined alternate unpredictably.
BLOCKMOTION_INLINE CandidateBlocks candidate_blocks(const PlaneStarts &starts, std::ptrdiff_t width, std::int64_t qy,
                                                    std::int64_t qx)
{
    const GridPair pair = quarter_pairs[qy & 3][qx & 3];
    // G, in half pixels.
    const std::int64_t hy = 2 * (qy >> 2), hx = 2 * (qx >> 2);
    return {grid_sample(starts, width, hy + pair.row1, hx + pair.col1),
            grid_sample(starts, width, hy + pair.row2, hx + pair.col2)};
}

// The current block as the cost kernels read it: its rows stride bytes
// apart, the frame's width in the frame or the block's size once packed.
struct CurrentBlock {
    const std::uint8_t *samples;
    std::ptrdiff_t stride;
};

// The plain SAD between the current block and a candidate, for the blocks of
// 1 and 2 and where no vector kernel is compiled.
BLOCKMOTION_INLINE int plain_candidate_sad(CurrentBlock cur, CandidateBlocks candidate, std::ptrdiff_t width, int size)
{
    const std::uint8_t *c = cur.samples, *p = candidate.first, *q = candidate.second;
    int sum = 0;
    for (int i = 0; i < size; i++, c += cur.stride, p += width, q += width)
        for (int j = 0; j < size; j++)
            sum += std::abs(int{c[j]} - ((int{p[j]} + int{q[j]} + 1) >> 1));
    return sum;
}

#if !BLOCKMOTION_HAS_AVX2_TARGET
// Half the sum of the absolute values of the 4 x 4 Hadamard transform of the
// differences d (rows of 4). Every coefficient has the parity of the sum of
// the differences, so the sum of 16 of them is even and the half exact.
BLOCKMOTION_INLINE int plain_hadamard_4x4(const int (&d)[16])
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

// The plain SATD of a block of 4 or more where no vector kernel is compiled.
BLOCKMOTION_INLINE int plain_candidate_satd(CurrentBlock cur, CandidateBlocks candidate, std::ptrdiff_t width,
                                            int size)
{
    const std::uint8_t *p = candidate.first, *q = candidate.second;
    int sum = 0;
    for (int i = 0; i < size; i += 4) {
        for (int j = 0; j < size; j += 4) {
            int d[16];
            for (int u = 0; u < 4; u++) {
                const std::uint8_t *c = cur.samples + (i + u) * cur.stride + j;
                const std::ptrdiff_t at = (i + u) * width + j;
                for (int v = 0; v < 4; v++)
                    d[4 * u + v] = int{c[v]} - ((int{p[at + v]} + int{q[at + v]} + 1) >> 1);
            }
            sum += plain_hadamard_4x4(d);
        }
    }
    return sum;
}
#endif

#if BLOCKMOTION_HAS_AVX2_TARGET

// Four rows of four bytes, rows stride apart, as one vector.
BLOCKMOTION_INLINE __m128i four_rows_of_4(const std::uint8_t *p, std::ptrdiff_t stride)
{
    std::int32_t rows[4];
    for (int i = 0; i < 4; i++)
        std::memcpy(&rows[i], p + i * stride, 4);
    return _mm_setr_epi32(rows[0], rows[1], rows[2], rows[3]);
}

// Two rows of eight bytes, rows stride apart, as one vector.
BLOCKMOTION_INLINE __m128i two_rows_of_8(const std::uint8_t *p, std::ptrdiff_t stride)
{
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + stride)));
}

BLOCKMOTION_INLINE __m128i bytes_16(const std::uint8_t *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// The SAD of a candidate, sixteen bytes at a time: four rows of 4, two rows
// of 8, or part of a row; sizes otherwise a multiple of 16. The candidate's
// bytes are the rounded average of the blocks at p and q (pavgb is exactly
// (a + b + 1) >> 1).
BLOCKMOTION_INLINE int sad_baseline(CurrentBlock cur, const std::uint8_t *p, const std::uint8_t *q,
                                    std::ptrdiff_t width, int size)
{
    const std::uint8_t *c = cur.samples;
    __m128i sums = _mm_setzero_si128();
    if (size == 4) {
        const __m128i a = _mm_avg_epu8(four_rows_of_4(p, width), four_rows_of_4(q, width));
        sums = _mm_sad_epu8(four_rows_of_4(c, cur.stride), a);
    } else if (size == 8) {
#pragma GCC unroll 4
        for (int i = 0; i < 8; i += 2, c += 2 * cur.stride, p += 2 * width, q += 2 * width) {
            const __m128i a = _mm_avg_epu8(two_rows_of_8(p, width), two_rows_of_8(q, width));
            sums = _mm_add_epi32(sums, _mm_sad_epu8(two_rows_of_8(c, cur.stride), a));
        }
    } else {
#pragma GCC unroll 16
        for (int i = 0; i < size; i++, c += cur.stride, p += width, q += width)
#pragma GCC unroll 4
            for (int j = 0; j < size; j += 16) {
                const __m128i a = _mm_avg_epu8(bytes_16(p + j), bytes_16(q + j));
                sums = _mm_add_epi32(sums, _mm_sad_epu8(bytes_16(c + j), a));
            }
    }
    return _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums));
}

// Two rows of sixteen bytes, rows stride apart, as one vector.
inline BLOCKMOTION_AVX2 __m256i two_rows_of_16(const std::uint8_t *p, std::ptrdiff_t stride)
{
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(p + stride), reinterpret_cast<const __m128i *>(p));
}

inline BLOCKMOTION_AVX2 __m256i bytes_32(const std::uint8_t *p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// The same with 32 bytes at a time for blocks of 16 (two rows) and more;
// smaller blocks take the baseline kernel. A packed block of 16 holds its
// two rows in 32 successive bytes.
inline BLOCKMOTION_AVX2 int sad_avx2(CurrentBlock cur, const std::uint8_t *p, const std::uint8_t *q,
                                     std::ptrdiff_t width, int size)
{
    if (size < 16)
        return sad_baseline(cur, p, q, width, size);
    const std::uint8_t *c = cur.samples;
    __m256i sums = _mm256_setzero_si256();
    if (size == 16) {
#pragma GCC unroll 8
        for (int i = 0; i < 16; i += 2, c += 2 * cur.stride, p += 2 * width, q += 2 * width) {
            const __m256i a = _mm256_avg_epu8(two_rows_of_16(p, width), two_rows_of_16(q, width));
            const __m256i own = cur.stride == 16 ? bytes_32(c) : two_rows_of_16(c, cur.stride);
            sums = _mm256_add_epi32(sums, _mm256_sad_epu8(own, a));
        }
    } else {
#pragma GCC unroll 16
        for (int i = 0; i < size; i++, c += cur.stride, p += width, q += width)
#pragma GCC unroll 2
            for (int j = 0; j < size; j += 32) {
                const __m256i a = _mm256_avg_epu8(bytes_32(p + j), bytes_32(q + j));
                sums = _mm256_add_epi32(sums, _mm256_sad_epu8(bytes_32(c + j), a));
            }
    }
    const __m128i half = _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    return _mm_cvtsi128_si32(half) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(half, half));
}

// Sixteen-bit lanes negated where mask is all ones: (v ^ mask) - mask.
BLOCKMOTION_INLINE __m128i negate_where(__m128i v, __m128i mask)
{
    return _mm_sub_epi16(_mm_xor_si128(v, mask), mask);
}

inline BLOCKMOTION_AVX2 __m256i negate_where(__m256i v, __m256i mask)
{
    return _mm256_sub_epi16(_mm256_xor_si256(v, mask), mask);
}

// The sums of absolute 4 x 4 Hadamard coefficients of the sub-blocks side by
// side in the 4 rows of 16-bit differences r0 to r3 (two sub-blocks in 8
// lanes), not yet halved, in 32-bit lanes: the vertical transform across the
// rows, the horizontal one within each group of four lanes by adding swapped
// neighbours (x0 x1 x2 x3 with x1 x0 x3 x2, odd lanes negated, then the same
// with the pairs). No coefficient passes 16 x 255 in size, so 16-bit lanes
// hold them.
BLOCKMOTION_INLINE __m128i hadamard_sums_baseline(__m128i r0, __m128i r1, __m128i r2, __m128i r3)
{
    const __m128i a0 = _mm_add_epi16(r0, r1), a1 = _mm_sub_epi16(r0, r1);
    const __m128i a2 = _mm_add_epi16(r2, r3), a3 = _mm_sub_epi16(r2, r3);
    const __m128i v[4] = {_mm_add_epi16(a0, a2), _mm_sub_epi16(a0, a2), _mm_add_epi16(a1, a3), _mm_sub_epi16(a1, a3)};
    const __m128i odd = _mm_set1_epi32(static_cast<int>(0xffff0000u));
    const __m128i upper_pair = _mm_set_epi32(-1, 0, -1, 0);
    __m128i sums = _mm_setzero_si128();
    for (const __m128i &x : v) {
        const __m128i swapped = _mm_or_si128(_mm_slli_epi32(x, 16), _mm_srli_epi32(x, 16));
        const __m128i t = _mm_add_epi16(negate_where(x, odd), swapped);
        const __m128i u = _mm_add_epi16(negate_where(t, upper_pair), _mm_shuffle_epi32(t, 0xb1));
        const __m128i magnitude = _mm_max_epi16(u, _mm_sub_epi16(_mm_setzero_si128(), u));
        sums = _mm_add_epi32(sums, _mm_madd_epi16(magnitude, _mm_set1_epi16(1)));
    }
    return sums;
}

// Eight (or, for a block of 4, four) 16-bit differences between a row of the
// current block and of the candidate.
BLOCKMOTION_INLINE __m128i row_difference_8(const std::uint8_t *c, const std::uint8_t *p, const std::uint8_t *q,
                                            int size)
{
    __m128i cv, a;
    if (size == 4) {
        std::int32_t word;
        std::memcpy(&word, c, 4);
        cv = _mm_cvtsi32_si128(word);
        std::memcpy(&word, p, 4);
        a = _mm_cvtsi32_si128(word);
        std::memcpy(&word, q, 4);
        a = _mm_avg_epu8(a, _mm_cvtsi32_si128(word));
    } else {
        cv = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(c));
        a = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
        a = _mm_avg_epu8(a, _mm_loadl_epi64(reinterpret_cast<const __m128i *>(q)));
    }
    return _mm_sub_epi16(_mm_unpacklo_epi8(cv, _mm_setzero_si128()), _mm_unpacklo_epi8(a, _mm_setzero_si128()));
}

// The SATD of a candidate, eight columns (two sub-blocks) of four rows at a
// time; a block of 4 fills the upper half of each row with zero differences.
BLOCKMOTION_INLINE int satd_baseline(CurrentBlock cur, const std::uint8_t *p, const std::uint8_t *q,
                                     std::ptrdiff_t width, int size)
{
    __m128i sums = _mm_setzero_si128();
    for (int i = 0; i < size; i += 4)
        for (int j = 0; j < size; j += 8) {
            const std::uint8_t *c = cur.samples + i * cur.stride + j;
            const std::ptrdiff_t at = i * width + j;
            sums = _mm_add_epi32(
                sums, hadamard_sums_baseline(
                          row_difference_8(c, p + at, q + at, size),
                          row_difference_8(c + cur.stride, p + at + width, q + at + width, size),
                          row_difference_8(c + 2 * cur.stride, p + at + 2 * width, q + at + 2 * width, size),
                          row_difference_8(c + 3 * cur.stride, p + at + 3 * width, q + at + 3 * width, size)));
        }
    sums = _mm_add_epi32(sums, _mm_unpackhi_epi64(sums, sums));
    sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, 0x55));
    // Each sub-block's sum is even, so halving the total halves each exactly.
    return _mm_cvtsi128_si32(sums) >> 1;
}

// The AVX2 form of hadamard_sums_baseline: four sub-blocks in 16 lanes.
inline BLOCKMOTION_AVX2 __m256i hadamard_sums_avx2(__m256i r0, __m256i r1, __m256i r2, __m256i r3)
{
    const __m256i a0 = _mm256_add_epi16(r0, r1), a1 = _mm256_sub_epi16(r0, r1);
    const __m256i a2 = _mm256_add_epi16(r2, r3), a3 = _mm256_sub_epi16(r2, r3);
    const __m256i v[4] = {_mm256_add_epi16(a0, a2), _mm256_sub_epi16(a0, a2), _mm256_add_epi16(a1, a3),
                          _mm256_sub_epi16(a1, a3)};
    const __m256i odd = _mm256_set1_epi32(static_cast<int>(0xffff0000u));
    const __m256i upper_pair = _mm256_set_epi32(-1, 0, -1, 0, -1, 0, -1, 0);
    __m256i sums = _mm256_setzero_si256();
    for (const __m256i &x : v) {
        const __m256i swapped = _mm256_or_si256(_mm256_slli_epi32(x, 16), _mm256_srli_epi32(x, 16));
        const __m256i t = _mm256_add_epi16(negate_where(x, odd), swapped);
        const __m256i u = _mm256_add_epi16(negate_where(t, upper_pair), _mm256_shuffle_epi32(t, 0xb1));
        sums = _mm256_add_epi32(sums, _mm256_madd_epi16(_mm256_abs_epi16(u), _mm256_set1_epi16(1)));
    }
    return sums;
}

// The sixteen 16-bit differences between a row of the current block and of
// the candidate.
inline BLOCKMOTION_AVX2 __m256i row_difference_16(const std::uint8_t *c, const std::uint8_t *p, const std::uint8_t *q)
{
    const __m128i a = _mm_avg_epu8(bytes_16(p), bytes_16(q));
    return _mm256_sub_epi16(_mm256_cvtepu8_epi16(bytes_16(c)), _mm256_cvtepu8_epi16(a));
}

// The SATD of a candidate, sixteen columns of four rows at a time for blocks
// of 16 and more; smaller blocks take the baseline kernel.
inline BLOCKMOTION_AVX2 int satd_avx2(CurrentBlock cur, const std::uint8_t *p, const std::uint8_t *q,
                                      std::ptrdiff_t width, int size)
{
    if (size < 16)
        return satd_baseline(cur, p, q, width, size);
    __m256i sums = _mm256_setzero_si256();
    for (int i = 0; i < size; i += 4)
        for (int j = 0; j < size; j += 16) {
            const std::uint8_t *c = cur.samples + i * cur.stride + j;
            const std::ptrdiff_t at = i * width + j;
            sums = _mm256_add_epi32(
                sums, hadamard_sums_avx2(
                          row_difference_16(c, p + at, q + at),
                          row_difference_16(c + cur.stride, p + at + width, q + at + width),
                          row_difference_16(c + 2 * cur.stride, p + at + 2 * width, q + at + 2 * width),
                          row_difference_16(c + 3 * cur.stride, p + at + 3 * width, q + at + 3 * width)));
        }
    __m128i half = _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    half = _mm_add_epi32(half, _mm_unpackhi_epi64(half, half));
    half = _mm_add_epi32(half, _mm_shuffle_epi32(half, 0x55));
    return _mm_cvtsi128_si32(half) >> 1;
}

#endif

// Returns the cost between the current block and a candidate, by the kernels
// of the path for blocks of 4 and more, plainly for 1 and 2.
template <bool avx2>
BLOCKMOTION_INLINE int candidate_cost(CurrentBlock cur, CandidateBlocks candidate, std::ptrdiff_t width, int size,
                                      SubpelCost cost)
{
    if (size < 4)
        return plain_candidate_sad(cur, candidate, width, size);
#if BLOCKMOTION_HAS_AVX2_TARGET
    // Whole and half positions average a block with itself: one branch-free
    // kernel for every candidate.
    const std::uint8_t *p = candidate.first, *q = candidate.second;
    if (cost == SubpelCost::satd) {
        if constexpr (avx2)
            return satd_avx2(cur, p, q, width, size);
        else
            return satd_baseline(cur, p, q, width, size);
    }
    if constexpr (avx2)
        return sad_avx2(cur, p, q, width, size);
    else
        return sad_baseline(cur, p, q, width, size);
#else
    return cost == SubpelCost::satd ? plain_candidate_satd(cur, candidate, width, size)
                                    : plain_candidate_sad(cur, candidate, width, size);
#endif
}

// The eight neighbours of a position, in raster order.
static constexpr int neighbour_rows[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
static constexpr int neighbour_cols[8] = {-1, 0, 1, -1, 1, -1, 0, 1};

// The SADs of the eight candidates of a stage in one pass over the rows, each
// distinct block that they average loaded once: the blocks a stage reads,
// and for its n-th neighbour in raster order the two it averages (one block
// twice for the half pixels). With the centre of a quarter stage at a whole
// or a diagonal half sample, the neighbours average the centre C and the
// half-pixel grid's samples above (N), below (S), left (W) and right (E) of
// it: the ones on the axes with C, the diagonal ones two of N, S, W, E. At a
// horizontal or vertical half sample, every neighbour averages C and the
// grid sample beyond it in its direction.
struct StagePairs {
    int sources;
    std::int8_t first[8], second[8];
};
enum StageKind { half_stage, quarter_stage_by_axes, quarter_stage_by_direction };
static constexpr StagePairs stage_pairs[3] = {
    {8, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}},
    // Sources C, N, S, W, E.
    {5, {1, 0, 1, 0, 0, 2, 0, 2}, {3, 1, 4, 3, 4, 3, 2, 4}},
    // Sources C, then the eight grid samples beyond it in raster order.
    {9, {0, 0, 0, 0, 0, 0, 0, 0}, {1, 2, 3, 4, 5, 6, 7, 8}},
};

#if BLOCKMOTION_HAS_AVX2_TARGET

// The steps of the stage kernels for either width of vector.
BLOCKMOTION_INLINE __m128i add_sad(__m128i sum, __m128i c, __m128i p)
{
    return _mm_add_epi32(sum, _mm_sad_epu8(c, p));
}

BLOCKMOTION_INLINE __m128i average_bytes(__m128i p, __m128i q)
{
    return _mm_avg_epu8(p, q);
}

inline BLOCKMOTION_AVX2 __m256i add_sad(__m256i sum, __m256i c, __m256i p)
{
    return _mm256_add_epi32(sum, _mm256_sad_epu8(c, p));
}

inline BLOCKMOTION_AVX2 __m256i average_bytes(__m256i p, __m256i q)
{
    return _mm256_avg_epu8(p, q);
}

// Adds to the four sums the SADs between the current samples c and the
// samples of the neighbours of one group (0: the first four in raster
// order, 1: the others), loaded by load at offset from the sources; a block
// that several neighbours share is loaded once (the loads are the same
// expression, merged by the compiler). Four at a time keep the sums and the
// sources in registers.
template <int kind, int group, typename Lanes, typename Load>
BLOCKMOTION_INLINE void accumulate_stage(Lanes (&sums)[4], Lanes c, const std::uint8_t *const *sources,
                                         std::ptrdiff_t offset, Load load)
{
    constexpr StagePairs pairs = stage_pairs[kind];
#pragma GCC unroll 4
    for (int m = 0; m < 4; m++) {
        const int n = 4 * group + m;
        const Lanes p = load(sources[pairs.first[n]] + offset);
        if (pairs.first[n] == pairs.second[n])
            sums[m] = add_sad(sums[m], c, p);
        else
            sums[m] = add_sad(sums[m], c, average_bytes(p, load(sources[pairs.second[n]] + offset)));
    }
}

// Loaders of the baseline kernels' row groups, as objects so that they take
// the caller's instruction set.
struct FourRowsOf4 {
    std::ptrdiff_t stride;
    BLOCKMOTION_INLINE __m128i operator()(const std::uint8_t *p) const { return four_rows_of_4(p, stride); }
};
struct TwoRowsOf8 {
    std::ptrdiff_t stride;
    BLOCKMOTION_INLINE __m128i operator()(const std::uint8_t *p) const { return two_rows_of_8(p, stride); }
};
struct Bytes16 {
    BLOCKMOTION_INLINE __m128i operator()(const std::uint8_t *p) const { return bytes_16(p); }
};

// The eight SADs of a stage, sixteen bytes at a time as sad_baseline reads
// them, from the blocks at sources.
template <int kind, int group>
BLOCKMOTION_INLINE void stage_group_baseline(CurrentBlock cur, const std::uint8_t *const *sources,
                                             std::ptrdiff_t width, int size, int (&sads)[8])
{
    __m128i sums[4];
    for (__m128i &sum : sums)
        sum = _mm_setzero_si128();
    if (size == 4) {
        accumulate_stage<kind, group>(sums, four_rows_of_4(cur.samples, cur.stride), sources, 0, FourRowsOf4{width});
    } else if (size == 8) {
        for (int i = 0; i < 8; i += 2)
            accumulate_stage<kind, group>(sums, two_rows_of_8(cur.samples + i * cur.stride, cur.stride), sources,
                                          i * width, TwoRowsOf8{width});
    } else {
        for (int i = 0; i < size; i++)
            for (int j = 0; j < size; j += 16)
                accumulate_stage<kind, group>(sums, bytes_16(cur.samples + i * cur.stride + j), sources,
                                              i * width + j, Bytes16{});
    }
    for (int m = 0; m < 4; m++)
        sads[4 * group + m] = _mm_cvtsi128_si32(sums[m]) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums[m], sums[m]));
}

// The eight SADs of a stage, sixteen bytes at a time as sad_baseline reads
// them, from the blocks at sources.
template <int kind>
BLOCKMOTION_INLINE void stage_sads_baseline(CurrentBlock cur, const std::uint8_t *const *sources, std::ptrdiff_t width,
                                            int size, int (&sads)[8])
{
    stage_group_baseline<kind, 0>(cur, sources, width, size, sads);
    stage_group_baseline<kind, 1>(cur, sources, width, size, sads);
}

struct TwoRowsOf16 {
    std::ptrdiff_t stride;
    inline BLOCKMOTION_AVX2 __m256i operator()(const std::uint8_t *p) const { return two_rows_of_16(p, stride); }
};
struct Bytes32 {
    inline BLOCKMOTION_AVX2 __m256i operator()(const std::uint8_t *p) const { return bytes_32(p); }
};

template <int kind, int group>
inline BLOCKMOTION_AVX2 void stage_group_avx2(CurrentBlock cur, const std::uint8_t *const *sources,
                                              std::ptrdiff_t width, int size, int (&sads)[8])
{
    __m256i sums[4];
    for (__m256i &sum : sums)
        sum = _mm256_setzero_si256();
    if (size == 16) {
        for (int i = 0; i < 16; i += 2) {
            const std::uint8_t *c = cur.samples + i * cur.stride;
            accumulate_stage<kind, group>(sums, cur.stride == 16 ? bytes_32(c) : two_rows_of_16(c, cur.stride),
                                          sources, i * width, TwoRowsOf16{width});
        }
    } else {
        for (int i = 0; i < size; i++)
            for (int j = 0; j < size; j += 32)
                accumulate_stage<kind, group>(sums, bytes_32(cur.samples + i * cur.stride + j), sources,
                                              i * width + j, Bytes32{});
    }
    for (int m = 0; m < 4; m++) {
        const __m128i half = _mm_add_epi32(_mm256_castsi256_si128(sums[m]), _mm256_extracti128_si256(sums[m], 1));
        sads[4 * group + m] = _mm_cvtsi128_si32(half) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(half, half));
    }
}

// The same 32 bytes at a time, as sad_avx2 reads them; smaller blocks take
// the baseline kernel.
template <int kind>
inline BLOCKMOTION_AVX2 void stage_sads_avx2(CurrentBlock cur, const std::uint8_t *const *sources, std::ptrdiff_t width,
                                             int size, int (&sads)[8])
{
    if (size < 16) {
        stage_sads_baseline<kind>(cur, sources, width, size, sads);
        return;
    }
    stage_group_avx2<kind, 0>(cur, sources, width, size, sads);
    stage_group_avx2<kind, 1>(cur, sources, width, size, sads);
}

#endif

// Delivers in sads the SADs of the eight neighbours at step (2: half, 1:
// quarter pixels) around (centre_y, centre_x), which must all lie in the
// window's rectangle; returns false, delivering nothing, where no kernel
// takes the block size.
template <bool avx2>
BLOCKMOTION_INLINE bool stage_sads(CurrentBlock cur, const PlaneStarts &starts, std::ptrdiff_t width, int size,
                                   std::int64_t centre_y, std::int64_t centre_x, int step, int (&sads)[8])
{
#if BLOCKMOTION_HAS_AVX2_TARGET
    if (size < 4)
        return false;
    // In half pixels.
    const std::int64_t hy = centre_y >> 1, hx = centre_x >> 1;
    const auto grid = [&](std::int64_t y, std::int64_t x) { return grid_sample(starts, width, y, x); };
    const std::uint8_t *sources[9];
    int kind;
    if (step == 2) {
        kind = half_stage;
        for (int n = 0; n < 8; n++)
            sources[n] = grid(hy + neighbour_rows[n], hx + neighbour_cols[n]);
    } else if (((hy ^ hx) & 1) == 0) {
        kind = quarter_stage_by_axes;
        const std::uint8_t *const axes[5] = {grid(hy, hx), grid(hy - 1, hx), grid(hy + 1, hx), grid(hy, hx - 1),
                                             grid(hy, hx + 1)};
        std::copy(axes, axes + 5, sources);
    } else {
        kind = quarter_stage_by_direction;
        sources[0] = grid(hy, hx);
        for (int n = 0; n < 8; n++)
            sources[n + 1] = grid(hy + neighbour_rows[n], hx + neighbour_cols[n]);
    }
    if constexpr (avx2 && BLOCKMOTION_AVX2_LEAVES) {
        if (kind == half_stage)
            stage_sads_avx2<half_stage>(cur, sources, width, size, sads);
        else if (kind == quarter_stage_by_axes)
            stage_sads_avx2<quarter_stage_by_axes>(cur, sources, width, size, sads);
        else
            stage_sads_avx2<quarter_stage_by_direction>(cur, sources, width, size, sads);
    } else {
        if (kind == half_stage)
            stage_sads_baseline<half_stage>(cur, sources, width, size, sads);
        else if (kind == quarter_stage_by_axes)
            stage_sads_baseline<quarter_stage_by_axes>(cur, sources, width, size, sads);
        else
            stage_sads_baseline<quarter_stage_by_direction>(cur, sources, width, size, sads);
    }
    return true;
#else
    (void)cur, (void)starts, (void)width, (void)size, (void)centre_y, (void)centre_x, (void)step, (void)sads;
    return false;
#endif
}

// The refinement of one block, for block sizes known when compiled (block >
// 0) or not (block 0), with the kernels of one path.
template <int block, bool avx2>
BLOCKMOTION_INLINE int refine(Image cur, const SubpelReference &reference, int row, int col, int ref_row,
                              int ref_col, int subpel, SubpelCost cost, const RateTerm *rate, int &vector_row,
                              int &vector_col)
{
    const std::ptrdiff_t width = settings.width;
    const int block_size = settings.block_size;
    int row_min, row_max, col_min, col_max;
    search_window(row, col, row_min, row_max, col_min, col_max);
    const std::int64_t qy_min = 4 * std::int64_t{row_min}, qy_max = 4 * std::int64_t{row_max};
    const std::int64_t qx_min = 4 * std::int64_t{col_min}, qx_max = 4 * std::int64_t{col_max};
    const int size = block > 0 ? block : block_size;
    // Blocks whose size is compiled in are packed: every candidate then reads
    // the current rows from one small aligned buffer.
    alignas(32) std::uint8_t packed[block > 0 ? block * block : 1];
    CurrentBlock own{cur[row] + col, width};
    if constexpr (block > 0) {
        for (int i = 0; i < block; i++)
            std::memcpy(packed + i * block, cur[row + i] + col, block);
        own = {packed, block};
    }
    const PlaneStarts starts = plane_starts(reference);
    // The key a candidate is compared by: its cost, or with a rate term its
    // rated cost.
    const auto key = [&](int c, std::int64_t qy, std::int64_t qx) -> std::int64_t {
        if (rate == nullptr)
            return c;
        return rated_cost(*rate, c, qy - 4 * std::int64_t{row}, qx - 4 * std::int64_t{col});
    };
    std::int64_t best_y = 4 * std::int64_t{ref_row}, best_x = 4 * std::int64_t{ref_col};
    int best = candidate_cost<avx2>(own, candidate_blocks(starts, width, best_y, best_x), width, size, cost);
    std::int64_t best_key = key(best, best_y, best_x);
    // Half pixels, then quarter pixels around the best half.
    for (int step = 2; step >= 1 && step * subpel >= 4; step--) {
        const std::int64_t centre_y = best_y, centre_x = best_x;
        // A stage wholly inside the window, by the SAD, is costed at once.
        int sads[8];
        if (cost == SubpelCost::sad && centre_y - step >= qy_min && centre_y + step <= qy_max &&
            centre_x - step >= qx_min && centre_x + step <= qx_max &&
            stage_sads<avx2>(own, starts, width, size, centre_y, centre_x, step, sads)) {
            for (int n = 0; n < 8; n++) {
                const std::int64_t qy = centre_y + step * neighbour_rows[n], qx = centre_x + step * neighbour_cols[n];
                const std::int64_t k = key(sads[n], qy, qx);
                if (k < best_key) {
                    best = sads[n];
                    best_key = k;
                    best_y = qy;
                    best_x = qx;
                }
            }
            continue;
        }
        for (int n = 0; n < 8; n++) {
            const std::int64_t qy = centre_y + step * neighbour_rows[n], qx = centre_x + step * neighbour_cols[n];
            if (qy < qy_min || qy > qy_max || qx < qx_min || qx > qx_max)
                continue;
            const int c = candidate_cost<avx2>(own, candidate_blocks(starts, width, qy, qx), width, size, cost);
            const std::int64_t k = key(c, qy, qx);
            if (k < best_key) {
                best = c;
                best_key = k;
                best_y = qy;
                best_x = qx;
            }
        }
    }
    vector_row = static_cast<int>(best_y - 4 * std::int64_t{row});
    vector_col = static_cast<int>(best_x - 4 * std::int64_t{col});
    return best;
}

// The refinement as a procedure of the run's table, for the block sizes of 4
// to 64 known when compiled, and blocks of 1 and 2 with the others.
struct Refine {
    template <int block, KernelPath path>
    BLOCKMOTION_INLINE static int run(Image cur, const SubpelReference &reference, int row, int col, int ref_row,
                                      int ref_col, int subpel, SubpelCost cost, const RateTerm *rate, int &vector_row,
                                      int &vector_col)
    {
        return refine<(block >= 4 ? block : 0), path == KernelPath::avx2>(cur, reference, row, col, ref_row, ref_col,
                                                                          subpel, cost, rate, vector_row, vector_col);
    }
};

constinit const CopiesOf<SubpelRefinement> subpel_refinement_copies =
    Compiled<Refine, std::remove_pointer_t<SubpelRefinement>>::make();

int refine_subpel(Image cur, const SubpelReference &reference, int row, int col, int ref_row, int ref_col,
                  int subpel, SubpelCost cost, int &vector_row, int &vector_col)
{
    return motion_kernels.refine_subpel(cur, reference, row, col, ref_row, ref_col, subpel, cost, nullptr,
                                        vector_row, vector_col);
}

int refine_subpel_rated(Image cur, const SubpelReference &reference, int row, int col, int ref_row, int ref_col,
                        int subpel, SubpelCost cost, const RateTerm &rate, int &vector_row, int &vector_col)
{
    return motion_kernels.refine_subpel(cur, reference, row, col, ref_row, ref_col, subpel, cost, &rate, vector_row,
                                        vector_col);
}

// The cost at a vector, one copy for each path.
struct CostAtVector {
    template <int block, KernelPath path>
    BLOCKMOTION_INLINE static int run(Image cur, const SubpelReference &reference, int row, int col, int vector_row,
                                      int vector_col, SubpelCost cost)
    {
        const CandidateBlocks candidate = candidate_blocks(plane_starts(reference), settings.width,
                                                           4 * std::int64_t{row} + vector_row,
                                                           4 * std::int64_t{col} + vector_col);
        return candidate_cost<path == KernelPath::avx2>({cur[row] + col, settings.width}, candidate, settings.width,
                                                        settings.block_size, cost);
    }
};

constinit const CopiesOf<SubpelCostAt> subpel_cost_copies =
    Compiled<CostAtVector, std::remove_pointer_t<SubpelCostAt>>::make_by_path();

int subpel_cost(Image cur, const SubpelReference &reference, int row, int col, int vector_row, int vector_col,
                SubpelCost cost)
{
    return motion_kernels.subpel_cost(cur, reference, row, col, vector_row, vector_col, cost);
}

void interpolate_block(const SubpelReference &reference, int row, int col, int vector_row, int vector_col,
                       std::uint8_t *out, std::ptrdiff_t out_stride)
{
    const std::ptrdiff_t width = settings.width;
    const int block_size = settings.block_size;
    const CandidateBlocks candidate = candidate_blocks(plane_starts(reference), settings.width,
                                                       4 * std::int64_t{row} + vector_row,
                                                       4 * std::int64_t{col} + vector_col);
    const std::uint8_t *p = candidate.first, *q = candidate.second;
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
