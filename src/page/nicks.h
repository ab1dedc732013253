// The colours of nicks on the reader page: a hash of each nick, kept across
// its nick changes, from a palette readable on the page's backgrounds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace korvane {

// The nick colours: indexes into kNickPalette.
inline constexpr std::size_t kNickColours = 16;

// The reader page's background, and that of the line a link points to.
inline constexpr std::uint32_t kPageBackground = 0xFFFFFF;
inline constexpr std::uint32_t kTargetBackground = 0xFFF3B0;

// Readable on both backgrounds: each has a contrast ratio of at least 4.5
// against them, as WCAG asks of text. Spread around the colour wheel, so
// that neighbours in a conversation differ.
inline constexpr std::array<std::uint32_t, kNickColours> kNickPalette = {
    0xB0161E,  // red
    0xA83C00,  // orange
    0x8A5A00,  // ochre
    0x5E6B00,  // olive
    0x2E7D00,  // green
    0x00794A,  // jade
    0x00736E,  // teal
    0x006A8F,  // petrol
    0x0055B8,  // blue
    0x3A3FD0,  // indigo
    0x6A2FC9,  // violet
    0x8B1FA8,  // purple
    0xA4157A,  // magenta
    0xB0134D,  // crimson
    0x6B4F2A,  // brown
    0x4D5B66,  // slate
};

// The byte that the rfc1459 casemapping of IRC servers takes `c` to: A-Z
// to a-z, and [ \ ] ^ to { | } ~, which they hold for the lower-case forms.
constexpr unsigned char foldNickByte(unsigned char c) {
    if (c >= 'A' && c <= '^') {
        return static_cast<unsigned char>(c + ('a' - 'A'));
    }
    return c;
}

// The colour a nick has when nothing renamed it: a hash of its bytes,
// case folded as above and formatting codes left out, so that "Nick",
// "nick" and "\x02nick" agree on every page.
unsigned nickHashColour(std::string_view nick);

// Nick colours across the nick changes of one page. A nick renamed from
// another keeps the other's colour. At most kMaxRenames nicks are
// remembered: an endless stream of changes cannot grow the memory, and past
// the cap a new nick gets its own colour. Nicks longer than kMaxNickLength
// are never renamed.
class NickColours {
  public:
    static constexpr std::size_t kMaxRenames = 4096;

    unsigned colourOf(std::string_view nick) const;
    // After "from is now known as to".
    void renamed(std::string_view from, std::string_view to);
    std::size_t remembered() const { return count_; }
    // Takes the memory for the most it may remember up front, where colours
    // are copied from one to another on other threads.
    void reserve();

  private:
    // An open-addressing table of twice the cap, made at the first rename;
    // looking up allocates nothing. A key is the nick case folded, codes
    // left out, stored in keys_.
    struct Slot {
        std::uint32_t offset = 0;
        std::uint8_t length = 0;  // 0: free
        std::uint8_t colour = 0;
    };
    static constexpr std::size_t kSlots = 2 * kMaxRenames;

    // The slot that holds `key`, or the free one where it would go.
    std::size_t find(std::string_view key, std::uint32_t hash) const;

    std::vector<Slot> slots_;
    std::vector<char> keys_;
    std::size_t count_ = 0;
};

}  // namespace korvane
