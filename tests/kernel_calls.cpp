/*
 * Runs the block search's kernels singly, so that the AVX2 and baseline builds of each can be
 * compared. Each public function picks a build from its avx2 flag. For the two byte kernels a
 * switch then turns the run-time block size into a template argument, with 0 standing for sizes
 * outside the list; the strided kernel keeps its size at run time. The SAD calls share one static
 * buffer, so they must not run at the same time.
 */
#include "tests/kernel_calls.h"

#include "motion/kernels.h"
#include "util/simd.h"

namespace {

alignas(32) std::uint8_t packed[packed_block_bytes];

// The template argument is 0 for an unlisted size such as 12, and block_size then carries the real
// one. Packing comes first because exact_sad is handed the packed copy along with cur.
template <int block, KernelPath path>
BLOCKMOTION_INLINE int exact_sad_of(const std::uint8_t *cur, const std::uint8_t *prev, std::ptrdiff_t width,
                                    int block_size)
{
    pack_block<block, path>(cur, width, packed);
    return exact_sad<block, path>(packed, cur, prev, width, block_size);
}

template <int block>
BLOCKMOTION_INLINE void between_of(const std::uint8_t *cur, const std::uint8_t *prev, std::ptrdiff_t width, int last,
                                   std::int32_t *costs)
{
    // For block 0 the call is not even instantiated, and costs keeps whatever the caller had in
    // it.
    if constexpr (block != 0)
        between_level_costs<block>(cur, prev, width, last, costs);
}

}  // namespace

// The block sizes known at compile time, as the search's entry points pick them.
#define BLOCKMOTION_KERNEL_SIZES(call)                                                             \
    switch (block_size) {                                                                          \
    case 1: call(1); break;                                                                        \
    case 2: call(2); break;                                                                        \
    case 4: call(4); break;                                                                        \
    case 8: call(8); break;                                                                        \
    case 16: call(16); break;                                                                      \
    case 32: call(32); break;                                                                      \
    case 64: call(64); break;                                                                      \
    default: call(0); break;                                                                       \
    }

// The argument names are those of the function the switch expands in, so its parameters must keep
// them. Each case returns, the default included, so no return is needed after the switch.
#define BLOCKMOTION_EXACT_AVX2(block) return exact_sad_of<block, KernelPath::avx2>(cur, prev, width, block_size)
#define BLOCKMOTION_EXACT_BASELINE(block) return exact_sad_of<block, KernelPath::baseline>(cur, prev, width, block_size)
BLOCKMOTION_AVX2 static int exact_sad_avx2(int block_size, const std::uint8_t *cur, const std::uint8_t *prev,
                                           std::ptrdiff_t width)
{
    BLOCKMOTION_KERNEL_SIZES(BLOCKMOTION_EXACT_AVX2)
}

static int exact_sad_baseline(int block_size, const std::uint8_t *cur, const std::uint8_t *prev, std::ptrdiff_t width)
{
    BLOCKMOTION_KERNEL_SIZES(BLOCKMOTION_EXACT_BASELINE)
}

int kernel_exact_sad(int avx2, int block_size, const std::uint8_t *cur, const std::uint8_t *prev,
                     std::ptrdiff_t width)
{
    return avx2 != 0 ? exact_sad_avx2(block_size, cur, prev, width) : exact_sad_baseline(block_size, cur, prev, width);
}

// No path is passed here, unlike the SAD: both builds expand the same text, and only the marking
// of the enclosing function differs.
#define BLOCKMOTION_BETWEEN(block) between_of<block>(cur, prev, width, last, costs); break
BLOCKMOTION_AVX2 static void between_avx2(int block_size, const std::uint8_t *cur, const std::uint8_t *prev,
                                          std::ptrdiff_t width, int last, std::int32_t *costs)
{
    BLOCKMOTION_KERNEL_SIZES(BLOCKMOTION_BETWEEN)
}

static void between_baseline(int block_size, const std::uint8_t *cur, const std::uint8_t *prev, std::ptrdiff_t width,
                             int last, std::int32_t *costs)
{
    BLOCKMOTION_KERNEL_SIZES(BLOCKMOTION_BETWEEN)
}

// Nothing here asks the processor what it supports; the caller must do so before passing a nonzero
// avx2. For a size that is not listed, costs comes back unchanged.
void kernel_between_level_costs(int avx2, int block_size, const std::uint8_t *cur, const std::uint8_t *prev,
                                std::ptrdiff_t width, int last, std::int32_t *costs)
{
    if (avx2 != 0)
        between_avx2(block_size, cur, prev, width, last, costs);
    else
        between_baseline(block_size, cur, prev, width, last, costs);
}

// No switch is needed, since strided_cost takes both block_size and step as ordinary arguments.
BLOCKMOTION_AVX2 static int strided_avx2(int block_size, int step, const std::int32_t *cur, const std::int32_t *prev,
                                         std::ptrdiff_t width)
{
    return strided_cost(cur, prev, width, block_size, step);
}

static int strided_baseline(int block_size, int step, const std::int32_t *cur, const std::int32_t *prev,
                            std::ptrdiff_t width)
{
    return strided_cost(cur, prev, width, block_size, step);
}

int kernel_strided_cost(int avx2, int block_size, int step, const std::int32_t *cur, const std::int32_t *prev,
                        std::ptrdiff_t width)
{
    return avx2 != 0 ? strided_avx2(block_size, step, cur, prev, width)
                     : strided_baseline(block_size, step, cur, prev, width);
}
