// Character sets a page may declare, and the repair that makes a log of
// mixed UTF-8 and windows-1252 lines into valid UTF-8.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace korvane {

// What a --charset name turns out to be.
enum class CharsetKind : std::uint8_t {
    Usable,       // the page may declare it
    Unknown,      // no browser knows the name
    Replacement,  // a label browsers decode to nothing but one U+FFFD
    Utf16,        // a page that declares it in a <meta> is read as UTF-8
    UserDefined,  // x-user-defined: a <meta> naming it means windows-1252
    Shifting,     // iso-2022-jp, refused for the reader page, whose markup would cut its shifts
};

struct CharsetLookup {
    CharsetKind kind;
    // The encoding's name in lower case ("windows-1252" for "Latin1"), for
    // every kind but Unknown; empty then.
    std::string_view name;
};

// Looks a label up as browsers do, ignoring ASCII case only. The name is taken
// as given: a command-line word with blanks around it is a mistake, not a
// label, so no whitespace is trimmed.
CharsetLookup lookupCharset(std::string_view label);

// For the refusal message: what names are accepted, and where to read them.
inline constexpr std::string_view kCharsetHint =
    "Use an encoding label of the WHATWG Encoding Standard, such as utf-8 or windows-1252;"
    " the list is at https://encoding.spec.whatwg.org/#names-and-labels\n";

// A UTF-8 byte order mark, which at the log's start is no text of it.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Why a label that browsers know cannot be declared, for kinds other than
// Usable and Unknown: completes "Charset \"NAME\" can't be declared in a page: ".
std::string_view charsetRefusalReason(CharsetKind kind);

// The code points of the bytes 0x80 to 0x9F as browsers decode windows-1252.
// The five bytes the code page leaves undefined stand for themselves, as
// every byte from 0xA0 on does.
inline constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 0x88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 0x98
};

constexpr char32_t windows1252(unsigned char byte) {
    return byte >= 0x80 && byte < 0xA0 ? kWindows1252High[byte - 0x80] : byte;
}

// Turns text that is mostly UTF-8 into valid UTF-8. Valid sequences pass
// unchanged; every other byte is taken as windows-1252 and written as the
// UTF-8 of its character. Which bytes are invalid follows the browsers' UTF-8
// decoder: overlong forms, surrogates and code points above U+10FFFF are, and
// the byte that breaks a sequence is looked at afresh, so every byte counts
// once.
//
// Text may come in pieces of any size: a sequence that a piece's end cuts is
// held back until the next piece completes or breaks it. Whatever ends the
// text without coming through repair() (a line end, a byte the caller handles
// itself, the end of the log) must first call interrupt(), which gives up the
// sequence held back.
//
// The output holds no byte below 0x80 that the input did not, in the same
// place, so a caller that keeps LF and control bytes out of the pieces gets
// none back.
class Utf8Repair {
  public:
    // No byte becomes more than three.
    static constexpr std::size_t kGrowth = 3;
    // What interrupt() may write at most.
    static constexpr std::size_t kMaxInterrupt = 8;

    // Room that repair() needs for `size` more bytes.
    std::size_t maxOutput(std::size_t size) const { return kGrowth * (size + held_); }

    // Repairs `size` bytes into `out`, which has room for maxOutput(size).
    // Returns the end of what it wrote.
    char* repair(const char* data, std::size_t size, char* out);

    // Writes the sequence held back, if any, byte by byte as windows-1252,
    // into room for kMaxInterrupt bytes. Returns the end of what it wrote.
    char* interrupt(char* out);

    bool holding() const { return held_ != 0; }

    // The parts repair() is made of, for the scans (codes/drive.h), each of
    // which builds it with its own way of copying the ASCII between them.
    //
    // Finishes or breaks the sequence held back with the bytes from p on;
    // returns where the text goes on. While holding() stays true, the whole
    // piece went into the sequence.
    const unsigned char* resume(const unsigned char* p, const unsigned char* end, char*& out);
    // The byte from 0x80 up at p and the sequence it starts: copied when
    // valid, held back when `end` cuts it, or else each of its bytes fallen
    // back and the byte that broke it left to be looked at afresh. Returns
    // where the text goes on.
    const unsigned char* sequence(const unsigned char* p, const unsigned char* end, char*& out);

  private:
    // Bytes of a sequence begun but not finished; `needed_` more bytes are
    // due, the next within [lower_, upper_].
    std::array<unsigned char, 3> hold_{};
    std::size_t held_ = 0;
    unsigned needed_ = 0;
    unsigned char lower_ = 0x80;
    unsigned char upper_ = 0xBF;
};

namespace utf8 {

// A byte taken as windows-1252, written as UTF-8: two bytes, or three for
// the characters beyond U+07FF that 0x80 to 0x9F stand for.
struct Fallback {
    std::array<char, 3> bytes;
    std::uint8_t size;
};

constexpr std::array<Fallback, 128> makeFallbacks() {
    std::array<Fallback, 128> table{};
    for (unsigned byte = 0x80; byte < 0x100; ++byte) {
        const char32_t cp = windows1252(static_cast<unsigned char>(byte));
        Fallback& f = table[byte - 0x80];
        if (cp < 0x800) {
            f.bytes = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F)),
                       0};
            f.size = 2;
        } else {
            f.bytes = {static_cast<char>(0xE0 | (cp >> 12)),
                       static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                       static_cast<char>(0x80 | (cp & 0x3F))};
            f.size = 3;
        }
    }
    return table;
}
inline constexpr std::array<Fallback, 128> kFallbacks = makeFallbacks();
static_assert(kFallbacks[0x80 - 0x80].size == 3 && kFallbacks[0x81 - 0x80].size == 2 &&
                  kFallbacks[0xE9 - 0x80].bytes[0] == static_cast<char>(0xC3),
              "0x80 is the euro sign, 0x81 U+0081, 0xE9 U+00E9");

// Only bytes from 0x80 on ever fall back: an ASCII byte is valid on its own.
inline char* fallBack(unsigned char byte, char* out) {
    const Fallback& f = kFallbacks[byte - 0x80];
    std::memcpy(out, f.bytes.data(), 3);
    return out + f.size;
}

// How a lead byte goes on: the count of continuation bytes it wants and the
// range of the first of them, which is where overlong forms, surrogates and
// code points beyond U+10FFFF are shut out. `needed` 0: the byte starts no
// sequence.
struct Lead {
    std::uint8_t needed;
    unsigned char lower;
    unsigned char upper;
};

constexpr Lead leadOf(unsigned char b) {
    if (b >= 0xC2 && b <= 0xDF) {
        return {1, 0x80, 0xBF};
    }
    if (b == 0xE0) {
        return {2, 0xA0, 0xBF};
    }
    if (b == 0xED) {
        return {2, 0x80, 0x9F};
    }
    if (b >= 0xE1 && b <= 0xEF) {
        return {2, 0x80, 0xBF};
    }
    if (b == 0xF0) {
        return {3, 0x90, 0xBF};
    }
    if (b == 0xF4) {
        return {3, 0x80, 0x8F};
    }
    if (b >= 0xF1 && b <= 0xF3) {
        return {3, 0x80, 0xBF};
    }
    return {0, 0, 0};
}

constexpr std::array<Lead, 128> makeLeads() {
    std::array<Lead, 128> table{};
    for (unsigned b = 0x80; b < 0x100; ++b) {
        table[b - 0x80] = leadOf(static_cast<unsigned char>(b));
    }
    return table;
}
inline constexpr std::array<Lead, 128> kLeads = makeLeads();

constexpr bool isContinuation(unsigned char b) {
    return b >= 0x80 && b <= 0xBF;
}

// One character of UTF-8 text; `length` 0 where the bytes at the place are
// no valid sequence, by the same rule as the repair's.
struct Char {
    char32_t code = 0;
    std::size_t length = 0;
};

constexpr Char decodeAt(std::string_view text, std::size_t at) {
    const auto first = static_cast<unsigned char>(text[at]);
    if (first < 0x80) {
        return {first, 1};
    }
    const Lead lead = kLeads[first - 0x80];
    if (lead.needed == 0 || text.size() - at <= lead.needed) {
        return {};
    }
    char32_t code = first & (0x3F >> lead.needed);
    for (std::size_t k = 1; k <= lead.needed; ++k) {
        const auto b = static_cast<unsigned char>(text[at + k]);
        if (k == 1 ? b < lead.lower || b > lead.upper : !isContinuation(b)) {
            return {};
        }
        code = (code << 6) | (b & 0x3F);
    }
    return {code, lead.needed + 1u};
}

}  // namespace utf8

inline const unsigned char* Utf8Repair::sequence(const unsigned char* p, const unsigned char* end,
                                                 char*& out) {
    const utf8::Lead lead = utf8::kLeads[*p - 0x80];
    std::size_t valid = 0;  // bytes of the sequence from p on that fit
    if (lead.needed != 0) {
        valid = 1;
        while (valid <= lead.needed && p + valid < end) {
            const unsigned char b = p[valid];
            const bool fits =
                valid == 1 ? b >= lead.lower && b <= lead.upper : utf8::isContinuation(b);
            if (!fits) {
                break;
            }
            ++valid;
        }
        if (valid == lead.needed + 1u) {
            for (std::size_t i = 0; i < valid; ++i) {
                out[i] = static_cast<char>(p[i]);
            }
            out += valid;
            return p + valid;
        }
        if (p + valid == end) {
            // Cut by the end of the piece, but good so far: hold it back.
            held_ = valid;
            std::memcpy(hold_.data(), p, valid);
            needed_ = lead.needed - static_cast<unsigned>(valid - 1);
            lower_ = valid == 1 ? lead.lower : 0x80;
            upper_ = valid == 1 ? lead.upper : 0xBF;
            return end;
        }
    }
    const std::size_t bad = valid == 0 ? 1 : valid;
    for (std::size_t i = 0; i < bad; ++i) {
        out = utf8::fallBack(p[i], out);
    }
    return p + bad;
}

}  // namespace korvane
