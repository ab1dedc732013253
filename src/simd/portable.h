// The primitives the scans are built from, for any processor: eight bytes
// at a time in one 64-bit word. Each primitive works lane by lane exactly as
// the SSE2 and AVX2 ones do, so the one algorithm over them gives the same
// masks whichever kernel runs it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace korvane::simd {

struct Portable {
    static constexpr std::size_t kLanes = 8;
    // Eight bytes; a mask has its answer in the top bit of each byte.
    using Vec = std::uint64_t;

    static Vec load(const char* p) {
        Vec v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    static void store(char* p, Vec v) { std::memcpy(p, &v, sizeof v); }
    static Vec splat(char c) { return kOnes * static_cast<unsigned char>(c); }
    // The top bit of every byte of a equal to the same byte of b. Adding
    // 0x7F to the low seven bits of the difference sets the top bit of every
    // byte but a zero one, and cannot carry into the next byte.
    static Vec eq(Vec a, Vec b) {
        const Vec x = a ^ b;
        return ~(((x & kLow7) + kLow7) | x) & kTops;
    }
    static Vec either(Vec a, Vec b) { return a | b; }
    // Bytes below 0x20, '<' and '>': what the candidate test flags. A byte
    // is below 0x20 when neither it nor it plus 0x60 reaches 0x80.
    static Vec special(Vec v) {
        const Vec below = ~(((v & kLow7) + kOnes * 0x60) | v) & kTops;
        return below | eq(v | kOnes * 0x02, kOnes * 0x3E);
    }
    // One bit per byte, from its top bit, lowest address first.
    static std::uint64_t bits(Vec v) { return ((v & kTops) * kGather) >> 56; }
    // The bits set in x, without the POPCNT instruction, which not every
    // processor has, nor the library call the compiler would make instead.
    static unsigned popcount(std::uint64_t x) {
        x -= (x >> 1) & 0x5555555555555555u;
        x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
        x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
        return static_cast<unsigned>((x * kOnes) >> 56);
    }
    // The same, for masks that mostly have one bit set or none, as a
    // window's line ends in chat: those cost a test instead of the count.
    static unsigned countFew(std::uint64_t x) {
        return (x & (x - 1)) == 0 ? static_cast<unsigned>(x != 0) : popcount(x);
    }

  private:
    static constexpr Vec kOnes = 0x0101010101010101u;
    static constexpr Vec kLow7 = 0x7F7F7F7F7F7F7F7Fu;
    static constexpr Vec kTops = 0x8080808080808080u;
    // Moves the top bit of byte i to bit 56 + i.
    static constexpr Vec kGather = 0x0002040810204081u;
};

}  // namespace korvane::simd
