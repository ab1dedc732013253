#include "translate.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvane {

namespace {

constexpr auto kBoldOn = dosText("<b>");
constexpr auto kBoldOff = dosText("</b>");
constexpr auto kUnderlineOn = dosText("<u>");
constexpr auto kUnderlineOff = dosText("</u>");
constexpr auto kRedOn = dosText("<font color=#FF0000>");
constexpr auto kRedOff = dosText("</font>");
constexpr auto kBreak = dosText("<br>\n");

// What each byte becomes when it touches no style: itself, or a fixed text.
constexpr std::array<DosText, 256> makeFixedTexts() {
    std::array<DosText, 256> texts{};
    for (std::size_t b = 0; b < texts.size(); ++b) {
        texts[b].data[0] = static_cast<char>(b);
        texts[b].size = 1;
    }
    // Not a <br>: in the file the marker stands on a line of its own, in the
    // browser it runs on with the text.
    texts[kBell] = dosText("\n[*bell*]\n");
    texts['\t'] = dosText(" ^ ");
    texts['<'] = dosText("&lt;");
    texts['>'] = dosText("&gt;");
    return texts;
}
constexpr std::array<DosText, 256> kFixedTexts = makeFixedTexts();

// The most that one byte becomes: a line end that closes all three styles.
constexpr std::size_t kMaxExpansion =
    kBoldOff.size + kUnderlineOff.size + kRedOff.size + kBreak.size;
static_assert(kMaxExpansion >= kRedOn.size && kMaxExpansion >= kFixedTexts[kBell].size);

// Room that n bytes may need in the page block. Stores run past what they
// keep: a run of plain bytes by up to kBlock bytes, a text by up to
// kDosTextRoom.
constexpr std::size_t kBlock = 64;
constexpr std::size_t room(std::size_t n) {
    return n * kMaxExpansion + std::max(kBlock, kDosTextRoom);
}
static_assert(room(kMaxLine) <= kStreamBlock);
static_assert(kLineSlack >= kBlock);

inline char* put(char* p, const DosText& text) {
    std::memcpy(p, text.data.data(), kDosTextRoom);
    return p + text.size;
}

inline char* toggle(int& flag, const DosText& open, const DosText& close, char* p) {
    p = flag ? put(p, close) : put(p, open);
    flag = !flag;
    return p;
}

inline bool touchesStyle(char c) {
    return classOf(c) >= ByteClass::Bold;
}

// Stores what `c` becomes at `p` and returns the end of it: at most
// kMaxExpansion bytes, though up to kDosTextRoom may be written.
inline char* translateInto(StyleState& state, char c, char* p) {
    switch (classOf(c)) {
        case ByteClass::Bold:
            return toggle(state.Bold, kBoldOn, kBoldOff, p);
        case ByteClass::Underline:
            return toggle(state.Underlined, kUnderlineOn, kUnderlineOff, p);
        case ByteClass::Red:
            return toggle(state.Red, kRedOn, kRedOff, p);
        case ByteClass::LineEnd:
            // Always bold, underline, font, whatever order they opened in.
            if (state.Bold) {
                p = put(p, kBoldOff);
            }
            if (state.Underlined) {
                p = put(p, kUnderlineOff);
            }
            if (state.Red) {
                p = put(p, kRedOff);
            }
            state = StyleState{};
            return put(p, kBreak);
        default:
            return put(p, kFixedTexts[static_cast<unsigned char>(c)]);
    }
}

// The fast scan takes every byte below 0x20, and '<' and '>', for a
// candidate: it may flag too much, never too little.
constexpr bool candidatesCoverEverySpecial() {
    for (std::size_t b = 0; b < kByteClasses.size(); ++b) {
        if (kByteClasses[b] != ByteClass::Plain && b >= 0x20 && b != '<' && b != '>') {
            return false;
        }
    }
    return true;
}
static_assert(candidatesCoverEverySpecial());

#if defined(__SSE2__)
// One bit for every byte of the 64 at p that may be special: below 0x20, or
// '<' or '>'. Some control bytes that pass through (colour codes) are caught
// too; the byte table has the last word on them.
inline std::uint64_t candidates(const char* p) {
    const __m128i low = _mm_set1_epi8(0x1F);
    const __m128i two = _mm_set1_epi8(0x02);
    const __m128i angle = _mm_set1_epi8(0x3E);
    std::uint64_t mask = 0;
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, low), v),
                                         _mm_cmpeq_epi8(_mm_or_si128(v, two), angle));
        mask |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hit)))
                << (16 * k);
    }
    return mask;
}
static_assert('<' == 0x3C && '>' == 0x3E && (('<' | 0x02) == 0x3E));

// Copies src[0, size) to p, in blocks of 64 bytes: it may read and write up
// to 63 bytes more. Most runs fit one block, which then needs no branch.
inline char* copyRun(char* p, const char* src, std::size_t size) {
    std::size_t k = 0;
    do {
        for (int j = 0; j < 4; ++j) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + k + 16 * j),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k + 16 * j)));
        }
        k += kBlock;
    } while (k < size);
    return p + size;
}
#endif

// Translates data[0, n) to p, at most room(n) bytes, and returns the end.
// data[n] must be zero and the kLineSlack bytes from there on readable.
char* translatePadded(StyleState& state, const char* data, std::size_t n, char* p) {
#if defined(__SSE2__)
    // The last run ends at the line's LF, or at the zero after the end; both
    // are candidates. Most lines end in an LF, which saves a round.
    const std::size_t last = n > 0 && data[n - 1] == '\n' ? n - 1 : n;
    std::size_t run = 0;  // where the plain bytes not yet written start
    for (std::size_t base = 0;; base += kBlock) {
        for (std::uint64_t mask = candidates(data + base); mask != 0; mask &= mask - 1) {
            const std::size_t at = base + static_cast<unsigned>(__builtin_ctzll(mask));
            p = copyRun(p, data + run, at - run);
            if (at == last) {
                return last < n ? translateInto(state, '\n', p) : p;
            }
            const char c = data[at];
            // Most candidates touch no style: their text comes straight from
            // the table.
            p = touchesStyle(c) ? translateInto(state, c, p)
                                : put(p, kFixedTexts[static_cast<unsigned char>(c)]);
            run = at + 1;
        }
    }
#else
    for (std::size_t i = 0; i < n; ++i) {
        p = translateInto(state, data[i], p);
    }
    return p;
#endif
}

}  // namespace

void translateChar(StyleState& state, char c, TextWriter& fo) {
    fo.commit(translateInto(state, c, fo.reserve(kMaxExpansion + kDosTextRoom)));
}

void translateLine(StyleState& state, const char* line, std::size_t size, TextWriter& fo) {
    if (size > kMaxLine) {
        translateRun(state, line, size, fo);
        return;
    }
    fo.commit(translatePadded(state, line, size, fo.reserve(room(size))));
}

void translateRun(StyleState& state, const char* data, std::size_t size, TextWriter& fo) {
    char padded[kMaxLine + kLineSlack];
    while (size > 0) {
        const std::size_t n = std::min(size, kMaxLine);
        std::memcpy(padded, data, n);
        std::memset(padded + n, 0, kLineSlack);
        fo.commit(translatePadded(state, padded, n, fo.reserve(room(n))));
        data += n;
        size -= n;
    }
}

}  // namespace korvane
