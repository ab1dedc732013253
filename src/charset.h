// Character sets a page may declare, and the repair that makes a log of
// mixed UTF-8 and windows-1252 lines into valid UTF-8.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvane {

// What a --charset name turns out to be.
enum class CharsetKind : std::uint8_t {
    Usable,       // the page may declare it
    Unknown,      // no browser knows the name
    Replacement,  // a label browsers decode to nothing but one U+FFFD
    Utf16,        // a page that declares it in a <meta> is read as UTF-8
    UserDefined,  // x-user-defined: a <meta> naming it means windows-1252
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

  private:
    // Bytes of a sequence begun but not finished; `needed_` more bytes are
    // due, the next within [lower_, upper_].
    std::array<unsigned char, 3> hold_{};
    std::size_t held_ = 0;
    unsigned needed_ = 0;
    unsigned char lower_ = 0x80;
    unsigned char upper_ = 0xBF;
};

}  // namespace korvane
