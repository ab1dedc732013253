// The scan primitives with SSE2: sixteen bytes at a time.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "simd/portable.h"

namespace korvane::simd {

struct Sse2 {
    static constexpr std::size_t kLanes = 16;
    using Vec = __m128i;

    static Vec load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void store(char* p, Vec v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static Vec splat(char c) { return _mm_set1_epi8(c); }
    static Vec eq(Vec a, Vec b) { return _mm_cmpeq_epi8(a, b); }
    static Vec either(Vec a, Vec b) { return _mm_or_si128(a, b); }
    // min(v, 0x1F) == v is v < 0x20, and v | 2 == 0x3E is v == '<' or '>'.
    static Vec special(Vec v) {
        return _mm_or_si128(
            _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v),
            _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(0x02)), _mm_set1_epi8(0x3E)));
    }
    static std::uint64_t bits(Vec v) {
        return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v)));
    }
    // Not every processor with SSE2 has POPCNT.
    static unsigned popcount(std::uint64_t x) { return Portable::popcount(x); }
    static unsigned countFew(std::uint64_t x) { return Portable::countFew(x); }
};

}  // namespace korvane::simd

#endif
