// What the reader page sees in a line of a log: who speaks, whether it is an
// event of the channel, who changes nick, and where the addresses are. Pure
// functions over the bytes of one line, with a bounded look ahead, so that
// they run in the same pass as the translation and keep no state beyond the
// line but the nick changes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "charset.h"

namespace korvane {

// How much of a line's start analyzeLine() needs at most: a timestamp, a
// mode prefix and a nick of kMaxNickLength fit many times over, as do the
// phrase and both nicks of a nick change.
inline constexpr std::size_t kLineLookahead = 512;

// Longer "nicks" are taken for text: no network allows nicks near this long.
inline constexpr std::size_t kMaxNickLength = 64;

// What stands between the two nicks of a nick change, in every client's
// phrasing.
inline constexpr std::string_view kNickChangePhrase = " is now known as ";

// A part of the bytes given, as offsets into them.
struct ByteRange {
    std::size_t begin = 0;
    std::size_t end = 0;

    bool empty() const { return begin == end; }
    std::string_view of(std::string_view text) const { return text.substr(begin, end - begin); }
};

enum class LineKind : std::uint8_t {
    Text,     // none of the below: shown as it is
    Message,  // "<nick> text", WeeChat's "date time<TAB>nick<TAB>text"
    Action,   // "* nick text"
    Notice,   // "-nick- text"
    Join,     // the events of the channel, each told by its client's wording
    Part,
    Quit,
    Kick,
    NickChange,  // "X is now known as Y"
    Topic,       // set or shown
    Mode,
    Status,    // the client's or the server's own lines: connecting, log opened, day changed
    Event,     // an event whose kind the generic rules do not tell
    NeedMore,  // the head given is too short to tell
};

// Each kind's name, as the README calls it, and what ends the opening tag
// of its line on the reader page: the class of its kind, with `e` for the
// events of the channel. A message, the commonest line, and a line of no
// kind carry none, so that the page stays small.
struct LineKindText {
    std::string_view name;
    std::string_view attribute;
};
inline constexpr std::array<LineKindText, 14> kLineKinds = {{
    {"text", "\">"},
    {"msg", "\">"},
    {"act", "\" class=\"act\">"},
    {"notice", "\" class=\"notice\">"},
    {"join", "\" class=\"e join\">"},
    {"part", "\" class=\"e part\">"},
    {"quit", "\" class=\"e quit\">"},
    {"kick", "\" class=\"e kick\">"},
    {"nick", "\" class=\"e nick\">"},
    {"topic", "\" class=\"e topic\">"},
    {"mode", "\" class=\"e mode\">"},
    {"status", "\" class=\"e status\">"},
    {"event", "\" class=\"e\">"},
    {"more", "\">"},
}};
static_assert(kLineKinds.size() == static_cast<std::size_t>(LineKind::NeedMore) + 1,
              "one entry for each kind");

inline std::string_view lineKindName(LineKind kind) {
    return kLineKinds[static_cast<std::size_t>(kind)].name;
}

// The kinds from Join on are events of the channel: quieter on the page.
constexpr bool isEvent(LineKind kind) {
    return kind >= LineKind::Join && kind <= LineKind::Event;
}

struct LineStart {
    LineKind kind = LineKind::Text;
    // Message and Action: the nick that speaks. NickChange: the old nick.
    // Formatting codes before and after it are left out; one inside it, as
    // in "ni\x02ck", stays in the range and nickHasCodes says so.
    ByteRange nick;
    // NickChange: the new nick.
    ByteRange newNick;
    bool nickHasCodes = false;
    // The timestamp, as it stands, brackets and all; empty for none.
    ByteRange time;
    // The "user@host" of the nick, with what frames it: " (~u@h)", " [~u@h]",
    // " <u@h>" or "!u@h"; empty for none. --hide-hosts leaves it out.
    ByteRange host;
};

// Past the formatting codes at `pos`, with the colours they take.
std::size_t skipFormatting(std::string_view s, std::size_t pos);

// Past a leading timestamp at `pos` and the blanks after it, `pos` where
// there is none. `stamp` gets the timestamp's own bytes; `tab` says that
// the blank after it is a TAB, as WeeChat writes.
std::size_t skipTimestamp(std::string_view s, std::size_t pos, ByteRange& stamp, bool& tab);

// Tells what the line is from its first bytes. `head` holds the line's text
// from its start, CRs dropped, no line end, at most kLineLookahead bytes;
// `complete` says that it is the whole line. Where it is not, and head is
// shorter than kLineLookahead, a Message is told as soon as its nick is
// closed, and anything else is NeedMore: give the line's start again with
// more of it.
//
// Recognised, after an optional timestamp ("[12:34]", "[12:34:56]", "12:34",
// "2026-12-22 12:34:56", "[2026-12-22T12:34:56]", "Dec 22 12:34:56"):
//   <nick> text, < nick>, <@nick>, with a mode prefix of @ + % ~ & !
//   * nick text                                  an action
//   -!- ...                                      irssi's events
//   *** ...                                      ZNC's events
//   * nick (host) has joined ..., * nick Quit ..., * Joins: nick ...
//                                                mIRC's and HexChat's events
//   -->, <--, --                                 WeeChat's events, after a TAB
//   date time<TAB>nick<TAB>text                  WeeChat's messages
// and in any of the event forms, "X is now known as Y". The formatting codes
// (0x02, 0x03 with its colours, 0x04 with its hex colours, 0x0F, 0x11, 0x16,
// 0x1D, 0x1E, 0x1F) are skipped wherever they stand between these parts and
// around a nick, as clients that colour nicks write them: "<\x0303nick\x03>".
LineStart analyzeLine(std::string_view head, bool complete);

// The most common line of all, "[HH:MM:SS] <nick> ...", with no code, mode
// prefix or second blank, told in one go; the kind Text where the line is
// not quite that.
LineStart plainMessage(std::string_view head);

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
