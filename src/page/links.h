// The addresses in a line's text that the reader page links, found as the
// text passes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvane {

// The addresses findLink() links: these schemes, any case, and "www.".
inline constexpr std::array<std::string_view, 6> kLinkPrefixes = {
    "http://", "https://", "ftp://", "irc://", "ircs://", "www.",
};

// A longer run is no link: the caller may buffer a candidate whole, and no
// useful address is longer.
inline constexpr std::size_t kMaxLinkLength = 2048;

struct LinkSpan {
    enum class Kind : std::uint8_t {
        None,      // no address in the text; `begin` is its size
        Link,      // an address at [begin, end)
        NeedMore,  // one may start at `begin` and run on past the text
    };
    Kind kind = Kind::None;
    std::size_t begin = 0;
    std::size_t end = 0;
    // A "www." address: its href is "http://" and the address.
    bool addScheme = false;
};

// Finds the first address in `text` from `from` on that starts a word; the
// bytes before `from` are there to tell that, and so is `wordBefore`, which
// says that the byte before text[0] continues a word (a letter, a digit or
// one of "_-.@/:"). A formatting code and its colours are no part of a
// word. Offsets are into `text`.
//
// An address ends at a blank, a control byte (every formatting code among
// them), '<', '>', '"' or the end of the text; trailing ".,;:!?'" and
// closing brackets that nothing in the address opened stay outside it. Its
// host must be one a browser takes (names of letters, digits, '-', '_' and
// non-ASCII bytes, or [IPv6], and a port up to 65535), else it is no
// address. The caller writes the href with writeLinkStart(), which
// percent-encodes what a URL holds only encoded.
//
// Where a candidate runs to the end of the text and `complete` is false,
// the answer is NeedMore: call again with more of the text, or complete. A
// run longer than kMaxLinkLength is no address, and its rest is searched as
// any text.
LinkSpan findLink(std::string_view text, std::size_t from, bool wordBefore, bool complete);

}  // namespace korvane
