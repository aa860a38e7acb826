// Portable eight-lane integer vectors for the pyramid build and the block
// search. They are GCC vector extensions, not intrinsics, so the same inline
// code compiles to AVX2 inside a function with the "avx2" target attribute and
// to the baseline instruction set (or another architecture's) elsewhere; each
// kernel is written once and instantiated for both.
#ifndef BLOCKMOTION_UTIL_SIMD_H
#define BLOCKMOTION_UTIL_SIMD_H

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#endif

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

#define BLOCKMOTION_INLINE inline __attribute__((always_inline))
// Lambdas too are compiled for the target of their caller only when inlined.
#define BLOCKMOTION_LAMBDA_INLINE __attribute__((always_inline))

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

// A store that bypasses the cache, where the architecture has one; p must be
// 16-byte aligned. Two baseline 16-byte streaming stores serve both targets.
BLOCKMOTION_INLINE void stream_lanes(std::int32_t *p, lanes8 v)
{
#if defined(__x86_64__) || defined(__i386__)
    __m128i halves[2];
    std::memcpy(halves, &v, sizeof v);
    _mm_stream_si128(reinterpret_cast<__m128i *>(p), halves[0]);
    _mm_stream_si128(reinterpret_cast<__m128i *>(p) + 1, halves[1]);
#else
    store_lanes(p, v);
#endif
}

// Orders streaming stores before what follows.
BLOCKMOTION_INLINE void finish_streaming()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_sfence();
#endif
}

// Eight bytes widened to eight integers without sign.
BLOCKMOTION_INLINE lanes8 widen_bytes(const std::uint8_t *p)
{
    using bytes8 = std::uint8_t __attribute__((vector_size(8)));
    bytes8 b;
    std::memcpy(&b, p, sizeof b);
    return __builtin_convertvector(b, lanes8);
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
