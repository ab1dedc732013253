// The scan primitives with AVX2 (and POPCNT): thirty-two bytes at a time.
// Built beside SSE2 and chosen at run time, so the functions carry the
// target themselves, and codes/kernels.cpp builds the driver over them in a
// target region of the same.
#pragma once

#if defined(__SSE2__) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define KORVANE_AVX2 1
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#define KORVANE_AVX2_FN __attribute__((target("avx2,popcnt"), always_inline)) inline

namespace korvane::simd {

struct Avx2 {
    static constexpr std::size_t kLanes = 32;
    using Vec = __m256i;

    KORVANE_AVX2_FN static Vec load(const char* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    KORVANE_AVX2_FN static void store(char* p, Vec v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }
    KORVANE_AVX2_FN static Vec splat(char c) { return _mm256_set1_epi8(c); }
    KORVANE_AVX2_FN static Vec eq(Vec a, Vec b) { return _mm256_cmpeq_epi8(a, b); }
    KORVANE_AVX2_FN static Vec either(Vec a, Vec b) { return _mm256_or_si256(a, b); }
    // As with SSE2: min(v, 0x1F) == v is v < 0x20, v | 2 == 0x3E is '<' or '>'.
    KORVANE_AVX2_FN static Vec special(Vec v) {
        return _mm256_or_si256(
            _mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(0x1F)), v),
            _mm256_cmpeq_epi8(_mm256_or_si256(v, _mm256_set1_epi8(0x02)), _mm256_set1_epi8(0x3E)));
    }
    KORVANE_AVX2_FN static std::uint64_t bits(Vec v) {
        return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(v)));
    }
    // Every processor with AVX2 has POPCNT too (the kernel asks for both).
    KORVANE_AVX2_FN static unsigned popcount(std::uint64_t x) {
        return static_cast<unsigned>(_mm_popcnt_u64(x));
    }
    // For masks that mostly have one bit set or none: the count is as cheap.
    KORVANE_AVX2_FN static unsigned countFew(std::uint64_t x) { return popcount(x); }
};

}  // namespace korvane::simd

#undef KORVANE_AVX2_FN
#endif
