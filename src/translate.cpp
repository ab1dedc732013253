#include "translate.h"

#include <algorithm>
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

// Bytes translated per reservation, so that one never exceeds the block.
// Stores run past what they keep: a chunk by up to 16 bytes, a text by up to
// kDosTextRoom.
constexpr std::size_t kSlice = 1024;
constexpr std::size_t kChunk = 16;
constexpr std::size_t kRoom = kSlice * kMaxExpansion + std::max(kChunk, kDosTextRoom);
static_assert(kRoom <= kStreamBlock);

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

#if defined(__SSE2__)
// Every byte of the chunk that may be special: below 0x20, or '<' or '>'.
// Some control bytes that pass through (colour codes) are caught too; the
// byte table has the last word on them.
inline unsigned candidates(__m128i v) {
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
    const __m128i angle = _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(0x02)), _mm_set1_epi8(0x3E));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(control, angle)));
}
static_assert('<' == 0x3C && '>' == 0x3E && (('<' | 0x02) == 0x3E));
#endif

// Translates data[0, n) to p, at most kRoom bytes; returns the end.
char* translateSlice(StyleState& state, const char* data, std::size_t n, char* p) {
#if defined(__SSE2__)
    // A padded copy, so that every chunk can be loaded whole. The zero byte
    // at the end is a candidate, which stops the scan there.
    char padded[kSlice + kChunk];
    std::memcpy(padded, data, n);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(padded + n), _mm_setzero_si128());
    const char* s = padded;
    const char* const end = padded + n;
    for (;;) {
        // Plain bytes go out a chunk at a time; a chunk is stored whole, and
        // only the part before its first candidate is kept.
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
        unsigned mask = candidates(v);
        while (mask == 0) {
            s += kChunk;
            p += kChunk;
            v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
            mask = candidates(v);
        }
        const unsigned plain = static_cast<unsigned>(__builtin_ctz(mask));
        s += plain;
        p += plain;
        if (s == end) {
            return p;
        }
        const char c = *s++;
        // Most candidates touch no style: their text comes straight from
        // the table.
        p = touchesStyle(c) ? translateInto(state, c, p)
                            : put(p, kFixedTexts[static_cast<unsigned char>(c)]);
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

void translateRun(StyleState& state, const char* data, std::size_t size, TextWriter& fo) {
    while (size > 0) {
        const std::size_t n = std::min(size, kSlice);
        fo.commit(translateSlice(state, data, n, fo.reserve(kRoom)));
        data += n;
        size -= n;
    }
}

}  // namespace korvane
