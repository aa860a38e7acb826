// Eight-lane integer vectors for the pyramid build and the block search.
// They are GCC vector extensions, not intrinsics, so the same inline code
// compiles to AVX2 inside a function with the "avx2" target attribute and to
// the baseline instruction set (or another architecture's) elsewhere; each
// kernel is written once and instantiated for both.
#ifndef BLOCKMOTION_UTIL_SIMD_H
#define BLOCKMOTION_UTIL_SIMD_H

#include <cstdint>
#include <cstring>

// Vector helpers and the kernels built on them are always inlined, so no
// vector crosses a call boundary whose ABI would depend on the target; the
// note that it could is silenced for every file that uses them.
#pragma GCC diagnostic ignored "-Wpsabi"

using lanes8 = std::int32_t __attribute__((vector_size(32)));
inline constexpr int lane_count = 8;

// Defines a function compiled for AVX2 where the architecture has it.
#if defined(__x86_64__) || defined(__i386__)
#define BLOCKMOTION_AVX2 __attribute__((target("avx2")))
#define BLOCKMOTION_HAS_AVX2_TARGET 1
#else
#define BLOCKMOTION_AVX2
#define BLOCKMOTION_HAS_AVX2_TARGET 0
#endif

// Defines a function compiled for AVX2 and the AVX-512 subsets that the exact
// search's wide kernels use (foundation, bytes and words, 256-bit forms),
// where the architecture has them.
#if BLOCKMOTION_HAS_AVX2_TARGET
#define BLOCKMOTION_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl")))
#else
#define BLOCKMOTION_AVX512
#endif

#define BLOCKMOTION_INLINE inline __attribute__((always_inline))

BLOCKMOTION_INLINE lanes8 load_lanes(const std::int32_t *p)
{
    lanes8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

BLOCKMOTION_INLINE void store_lanes(std::int32_t *p, lanes8 v)
{
    std::memcpy(p, &v, sizeof v);
}

BLOCKMOTION_INLINE lanes8 abs_lanes(lanes8 v)
{
    return v < 0 ? -v : v;
}

BLOCKMOTION_INLINE std::int32_t sum_lanes(lanes8 v)
{
    return v[0] + v[1] + v[2] + v[3] + v[4] + v[5] + v[6] + v[7];
}

#endif
