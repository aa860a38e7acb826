// The block search's kernels called one at a time, for their tests and
// benchmarks: each compiled into a function for AVX2 and one for the
// baseline, as the search compiles them, and chosen by the block size as the
// search chooses its compiled copy (1 to 64 known at compile time, others
// not). Samples are bytes of level 0 or integer level-k samples, rows width
// apart.
#ifndef BLOCKMOTION_TESTS_KERNEL_CALLS_H
#define BLOCKMOTION_TESTS_KERNEL_CALLS_H

#include <cstddef>
#include <cstdint>

// Returns the SAD of the block of block_size bytes at cur against the
// candidate at prev as the search computes it: the current block packed first
// where the size packs bytes. avx2 nonzero takes the AVX2 kernels, which the
// processor must have.
int kernel_exact_sad(int avx2, int block_size, const std::uint8_t *cur, const std::uint8_t *prev,
                     std::ptrdiff_t width);

// Fills costs[1] to costs[last] with the level costs that the search sums from
// level-0 differences of bytes, for a block size of 4 to 64 (last below log2
// of it).
void kernel_between_level_costs(int avx2, int block_size, const std::uint8_t *cur, const std::uint8_t *prev,
                                std::ptrdiff_t width, int last, std::int32_t *costs);

// Returns the level cost at samples step apart over a block of block_size of
// level samples, the kernel of the block sizes not known at compile time.
int kernel_strided_cost(int avx2, int block_size, int step, const std::int32_t *cur, const std::int32_t *prev,
                        std::ptrdiff_t width);

#endif
