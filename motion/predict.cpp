#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "motion/copies.h"
#include "motion/kernels.h"
#include "motion/motion.h"
#include "pyramid/pyramid.h"
#include "settings/settings.h"
#include "util/simd.h"

Image comp_frame;

double predict_block(int row, int col, int ref_row, int ref_col)
{
    const int block_size = settings.block_size;
    IntImage cur = cur_pyramid[0];
    IntImage prev = prev_pyramid[0];
    double sum = 0.0;
    for (int i = 0; i < block_size; i++) {
        for (int j = 0; j < block_size; j++) {
            const std::int32_t v = prev[ref_row + i][ref_col + j];
            comp_frame[row + i][col + j] = static_cast<std::uint8_t>(v & 0xff);
            // Level-0 samples are pixels, 0 to 255; as doubles nothing wraps.
            const double d = static_cast<double>(static_cast<std::uint32_t>(cur[row + i][col + j])) -
                             static_cast<double>(static_cast<std::uint32_t>(v));
            sum += d * d;
        }
    }
    return sum;
}

int block_sad(int row, int col, int ref_row, int ref_col)
{
    const int block_size = settings.block_size;
    IntImage cur = cur_pyramid[0];
    IntImage prev = prev_pyramid[0];
    int sad = 0;
    for (int i = 0; i < block_size; i++)
        for (int j = 0; j < block_size; j++)
            sad += std::abs(cur[row + i][col + j] - prev[ref_row + i][ref_col + j]);
    return sad;
}

// The prediction of a block from bytes, a row at a time: the plain loop, for
// the sizes that the vector kernels below do not take and for the
// architectures without them. Like each kernel below, it copies the block
// only when comp is not null.
BLOCKMOTION_INLINE std::int64_t plain_prediction(int block_size, const std::uint8_t *cur, const std::uint8_t *prev,
                                                 std::uint8_t *comp, std::ptrdiff_t width, std::int32_t &sad)
{
    std::int32_t sad_sum = 0;
    std::int64_t ssd_sum = 0;
    for (int i = 0; i < block_size; i++, cur += width, prev += width) {
        if (comp != nullptr) {
            std::memcpy(comp, prev, static_cast<std::size_t>(block_size));
            comp += width;
        }
        // A row's squares stay below 2^31 for every block size accepted.
        std::int32_t row_ssd = 0;
        for (int j = 0; j < block_size; j++) {
            const int d = int{cur[j]} - int{prev[j]};
            sad_sum += d < 0 ? -d : d;
            row_ssd += d * d;
        }
        ssd_sum += row_ssd;
    }
    sad = sad_sum;
    return ssd_sum;
}

#if BLOCKMOTION_HAS_AVX2_TARGET
// The SAD and the squares of 16 bytes of cur against 16 of prev, added to
// sads (two 64-bit sums) and squares (four 32-bit sums, each gaining at most
// 4 * 255^2 a call).
BLOCKMOTION_INLINE void add_differences16(__m128i c, __m128i p, __m128i &sads, __m128i &squares)
{
    const __m128i zero = _mm_setzero_si128();
    sads = _mm_add_epi64(sads, _mm_sad_epu8(c, p));
    const __m128i low = _mm_sub_epi16(_mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(p, zero));
    const __m128i high = _mm_sub_epi16(_mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(p, zero));
    squares = _mm_add_epi32(squares, _mm_add_epi32(_mm_madd_epi16(low, low), _mm_madd_epi16(high, high)));
}

// The same for 32 bytes: four 64-bit sums of SADs, eight 32-bit sums of
// squares.
inline BLOCKMOTION_AVX2 void add_differences32(__m256i c, __m256i p, __m256i &sads, __m256i &squares)
{
    const __m256i zero = _mm256_setzero_si256();
    sads = _mm256_add_epi64(sads, _mm256_sad_epu8(c, p));
    const __m256i low = _mm256_sub_epi16(_mm256_unpacklo_epi8(c, zero), _mm256_unpacklo_epi8(p, zero));
    const __m256i high = _mm256_sub_epi16(_mm256_unpackhi_epi8(c, zero), _mm256_unpackhi_epi8(p, zero));
    squares = _mm256_add_epi32(squares, _mm256_add_epi32(_mm256_madd_epi16(low, low), _mm256_madd_epi16(high, high)));
}

// Returns the sum of the two 64-bit halves of v.
BLOCKMOTION_INLINE std::int64_t sum_halves64(__m128i v)
{
    return _mm_cvtsi128_si64(v) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v));
}

// Returns the sum of the four 32-bit lanes of v, each taken as unsigned.
BLOCKMOTION_INLINE std::int64_t sum_lanes32(__m128i v)
{
    const __m128i zero = _mm_setzero_si128();
    return sum_halves64(_mm_add_epi64(_mm_unpacklo_epi32(v, zero), _mm_unpackhi_epi32(v, zero)));
}

// A block of a multiple of 16 bytes a row (block_size of them), sixteen bytes
// at a time. For sizes not known at compile time the sums of squares pass
// into 64 bits after each row, whose lanes gain at most block_size / 16 * 4 *
// 255^2, below 2^31 up to the largest block; known sizes of 64 and less keep
// them in 32 bits throughout (64 * 64 / 16 * 4 * 255^2 < 2^31).
template <int block>
BLOCKMOTION_INLINE std::int64_t prediction_baseline(int block_size, const std::uint8_t *cur, const std::uint8_t *prev,
                                                    std::uint8_t *comp, std::ptrdiff_t width, std::int32_t &sad)
{
    __m128i sads = _mm_setzero_si128(), squares = _mm_setzero_si128();
    std::int64_t ssd = 0;
    const std::ptrdiff_t comp_step = comp != nullptr ? width : 0;
#pragma GCC unroll 64
    for (int i = 0; i < (block != 0 ? block : block_size); i++, cur += width, prev += width, comp += comp_step) {
#pragma GCC unroll 4
        for (int j = 0; j < (block != 0 ? block : block_size); j += 16) {
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(prev + j));
            if (comp != nullptr)
                _mm_storeu_si128(reinterpret_cast<__m128i *>(comp + j), p);
            add_differences16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(cur + j)), p, sads, squares);
        }
        if constexpr (block == 0) {
            ssd += sum_lanes32(squares);
            squares = _mm_setzero_si128();
        }
    }
    sad = static_cast<std::int32_t>(sum_halves64(sads));
    return ssd + sum_lanes32(squares);
}

// The same with 32 bytes at a time where a row holds them, two rows of 16 at
// a time for blocks of 16.
template <int block>
inline BLOCKMOTION_AVX2 std::int64_t prediction_avx2(int block_size, const std::uint8_t *cur, const std::uint8_t *prev,
                                                     std::uint8_t *comp, std::ptrdiff_t width, std::int32_t &sad)
{
    __m256i sads = _mm256_setzero_si256(), squares = _mm256_setzero_si256();
    std::int64_t ssd = 0;
    const std::ptrdiff_t comp_step = comp != nullptr ? width : 0;
    if constexpr (block == 16) {
#pragma GCC unroll 8
        for (int i = 0; i < block; i += 2, cur += 2 * width, prev += 2 * width, comp += 2 * comp_step) {
            const __m256i p = _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(prev + width),
                                                  reinterpret_cast<const __m128i *>(prev));
            if (comp != nullptr)
                _mm256_storeu2_m128i(reinterpret_cast<__m128i *>(comp + width), reinterpret_cast<__m128i *>(comp), p);
            add_differences32(_mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(cur + width),
                                                  reinterpret_cast<const __m128i *>(cur)),
                              p, sads, squares);
        }
    } else {
#pragma GCC unroll 64
        for (int i = 0; i < (block != 0 ? block : block_size); i++, cur += width, prev += width, comp += comp_step) {
#pragma GCC unroll 2
            for (int j = 0; j < (block != 0 ? block : block_size); j += 32) {
                const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(prev + j));
                if (comp != nullptr)
                    _mm256_storeu_si256(reinterpret_cast<__m256i *>(comp + j), p);
                add_differences32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(cur + j)), p, sads, squares);
            }
            if constexpr (block == 0) {
                ssd += sum_lanes32(_mm_add_epi32(_mm256_castsi256_si128(squares),
                                                 _mm256_extracti128_si256(squares, 1)));
                squares = _mm256_setzero_si256();
            }
        }
    }
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm256_castsi256_si128(squares), high = _mm256_extracti128_si256(squares, 1);
    sad = static_cast<std::int32_t>(
        sum_halves64(_mm_add_epi64(_mm256_castsi256_si128(sads), _mm256_extracti128_si256(sads, 1))));
    return ssd + sum_halves64(_mm_add_epi64(_mm_add_epi64(_mm_unpacklo_epi32(low, zero), _mm_unpackhi_epi32(low, zero)),
                                            _mm_add_epi64(_mm_unpacklo_epi32(high, zero),
                                                          _mm_unpackhi_epi32(high, zero))));
}

// Blocks of 8: two rows of eight bytes a vector.
BLOCKMOTION_INLINE std::int64_t prediction8(const std::uint8_t *cur, const std::uint8_t *prev, std::uint8_t *comp,
                                            std::ptrdiff_t width, std::int32_t &sad)
{
    __m128i sads = _mm_setzero_si128(), squares = _mm_setzero_si128();
    const std::ptrdiff_t comp_step = comp != nullptr ? width : 0;
#pragma GCC unroll 4
    for (int i = 0; i < 8; i += 2, cur += 2 * width, prev += 2 * width, comp += 2 * comp_step) {
        const __m128i p = load_rows8(prev, width);
        if (comp != nullptr) {
            _mm_storel_epi64(reinterpret_cast<__m128i *>(comp), p);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(comp + width), _mm_unpackhi_epi64(p, p));
        }
        add_differences16(load_rows8(cur, width), p, sads, squares);
    }
    sad = static_cast<std::int32_t>(sum_halves64(sads));
    return sum_lanes32(squares);
}
#endif

// The prediction of a block from the byte copies of level 0 (see
// MotionKernels::block_prediction): the vector kernels for blocks of 8 and of
// a multiple of 16 bytes a row, the plain loop for the others.
struct BlockPredictionKernel {
    template <int block, KernelPath path>
    BLOCKMOTION_INLINE static std::int64_t run(int block_size, const std::uint8_t *cur, const std::uint8_t *prev,
                                               std::uint8_t *comp, std::ptrdiff_t width, std::int32_t &sad)
    {
#if BLOCKMOTION_HAS_AVX2_TARGET
        if constexpr (block == 8) {
            return prediction8(cur, prev, comp, width, sad);
        } else if constexpr (block == 0 || block >= 16) {
            // Sizes not known at compile time are powers of two from 128 on.
            if (block_size % 32 == 0 || block == 16) {
                if constexpr (path == KernelPath::avx2)
                    return prediction_avx2<block>(block_size, cur, prev, comp, width, sad);
                else
                    return prediction_baseline<block>(block_size, cur, prev, comp, width, sad);
            }
        }
#endif
        return plain_prediction(block != 0 ? block : block_size, cur, prev, comp, width, sad);
    }
};

constinit const CopiesOf<BlockPrediction> block_prediction_copies =
    Compiled<BlockPredictionKernel, std::int64_t(int, const std::uint8_t *, const std::uint8_t *, std::uint8_t *,
                                                 std::ptrdiff_t, std::int32_t &)>::make<CopiesOf<BlockPrediction>>();

std::int64_t predict_block_bytes(int row, int col, int ref_row, int ref_col, int &sad, bool copy)
{
    std::int32_t block_sad = 0;
    const std::int64_t ssd = motion_kernels.block_prediction(
        settings.block_size, byte_at(cur_bytes, row, col), byte_at(prev_bytes, ref_row, ref_col),
        copy ? comp_frame[0] + std::int64_t{row} * settings.width + col : nullptr, settings.width, block_sad);
    sad = block_sad;
    return ssd;
}
