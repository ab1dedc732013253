// What a line of a log is, read from its first bytes: who speaks, whether
// it is an event of the channel, who changes nick, where its timestamp and
// the nick's host stand. Pure functions over the bytes of one line, with a
// bounded look ahead, so that they run in the same pass as the translation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "text/charset.h"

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

// The bytes that start a formatting code in either code set.
inline constexpr std::array<bool, 256> kFormattingCodeStarts = [] {
    std::array<bool, 256> codes{};
    for (const char c : {'\x02', '\x03', '\x04', '\x0F', '\x11', '\x16', '\x1D', '\x1E', '\x1F'}) {
        codes[static_cast<unsigned char>(c)] = true;
    }
    return codes;
}();

inline bool isFormattingCode(char c) {
    return kFormattingCodeStarts[static_cast<unsigned char>(c)];
}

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

}  // namespace korvane
