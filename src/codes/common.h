// What both code sets share: the bytes the driver must look at, and the
// fixed texts that stand for the bytes whose fate is the same in both.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace korvane {

inline constexpr char kBell = 0x07;
inline constexpr char kCtrlZ = 0x1A;

// What the scans flag, under either set of codes: every byte below 0x20,
// and '<' and '>'. A superset, cheap to test many bytes at a time; the code
// set has the last word on each. Every byte a code set treats specially must
// be one of these (each set asserts it).
constexpr bool mayBeSpecial(unsigned char b) {
    return b < 0x20 || b == '<' || b == '>';
}

// A short fixed text with its line ends already turned into CR LF, so that
// a code set can store it straight into the writer's block. It is kept in a
// block of kDosTextRoom bytes so that storing it is one fixed-size copy:
// whoever stores one needs that much room, though only `size` bytes count.
inline constexpr std::size_t kDosTextRoom = 32;

struct DosText {
    std::array<char, kDosTextRoom> data{};
    std::size_t size = 0;

    constexpr std::string_view view() const { return {data.data(), size}; }
};

template <std::size_t N>
constexpr DosText dosText(const char (&text)[N]) {
    DosText out;
    for (std::size_t i = 0; i + 1 < N; ++i) {
        if (text[i] == '\n') {
            out.data[out.size++] = '\r';
        }
        out.data[out.size++] = text[i];
    }
    return out;
}

// Stores a fixed text at out in one fixed-size copy; returns its end.
inline char* store(const DosText& text, char* out) {
    std::memcpy(out, text.data.data(), kDosTextRoom);
    return out + text.size;
}

// Not a <br>: in the file the marker stands on a line of its own, in the
// browser it runs on with the text.
inline constexpr DosText kBellText = dosText("\n[*bell*]\n");
inline constexpr DosText kTabText = dosText(" ^ ");
inline constexpr DosText kLessText = dosText("&lt;");
inline constexpr DosText kGreaterText = dosText("&gt;");
inline constexpr DosText kBreak = dosText("<br>\n");

// What the bytes below N become when they touch no style in either set: a
// fixed text, or the byte itself.
template <std::size_t N>
constexpr std::array<DosText, N> makeFixedTexts() {
    static_assert(N > '>');
    std::array<DosText, N> texts{};
    for (std::size_t b = 0; b < N; ++b) {
        texts[b].data[0] = static_cast<char>(b);
        texts[b].size = 1;
    }
    texts[kBell] = kBellText;
    texts['\t'] = kTabText;
    texts['<'] = kLessText;
    texts['>'] = kGreaterText;
    return texts;
}

// Whether a code set's table of byte classes leaves every byte outside the
// candidates plain (its first class), as the driver needs: it hands the set
// only candidates.
template <class Class>
constexpr bool onlyCandidatesAreSpecial(const std::array<Class, 256>& classes) {
    for (std::size_t b = 0; b < classes.size(); ++b) {
        if (classes[b] != Class{} && !mayBeSpecial(static_cast<unsigned char>(b))) {
            return false;
        }
    }
    return true;
}

}  // namespace korvane
