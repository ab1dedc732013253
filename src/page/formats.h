// The line forms of the chat clients, bouncers and bots whose logs the
// reader page reads: each client's wording of its events, told apart from
// the first lines of a log, so that a line means what its client meant by
// it. A log of no known form is read with the generic rules of lines.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "page/lines.h"

namespace korvane {

enum class LogFormat : std::uint8_t {
    Generic,  // no known form: the rules that read any of them loosely
    Plain,    // "[time] <nick> text", as many bots write
    Irssi,
    Weechat,
    Znc,      // ZNC's log module
    Hexchat,  // and XChat
    Mirc,
    Textual,
    Lounge,  // The Lounge's text logs
    Eggdrop,
    Energymech,
    Limnoria,  // and supybot's ChannelLogger
};

inline constexpr std::size_t kLogFormats = 12;

// The names --format takes, in the order of the enum, "generic" first.
extern const std::array<std::string_view, kLogFormats> kLogFormatNames;

// The format a name (any case) or "auto" names: nullopt for auto, and
// `known` false for a name that is neither.
std::optional<LogFormat> logFormatNamed(std::string_view name, bool& known);

// "auto, generic, plain, irssi, ...": the names for --help and messages.
std::string_view logFormatList();

// How many lines of a log's start detectFormat() looks at, at most, and how
// many bytes of them: enough to see many kinds of line, in the first read
// of any log.
inline constexpr std::size_t kDetectLines = 400;
inline constexpr std::size_t kDetectBytes = 64 * 1024;

// The form of the log that starts with `sample`: the one whose wording the
// most of its lines fit, where the lines of one form outweigh a few pasted
// from another; Generic where none fits.
LogFormat detectFormat(std::string_view sample);

// analyzeLine() for a log of `format`, with the same contract: Generic gives
// analyzeLine()'s own answer; any other reads the line as its client wrote
// it, every kind told and the nick each line is about in `nick` (the old
// nick of a nick change, who kicked in a kick, who set a topic or mode),
// and a line of no form of the client as Text.
LineStart analyzeLine(std::string_view head, bool complete, LogFormat format);

// What stands in every nick change of `format`, for the scan that finds
// them ahead of the translation.
std::string_view nickChangeWords(LogFormat format);

// Whether `line`, read from `head`, renames its nick, so that the new nick
// keeps the old one's colour: a nick change whose `words` stand whole. A
// form lets a code stand between their bytes; the scan ahead of the
// threads looks for them whole, and the page of one thread must be that of
// several.
inline bool renamesNick(const LineStart& line, std::string_view head, std::string_view words) {
    return line.kind == LineKind::NickChange && !line.newNick.empty() &&
           head.find(words) != std::string_view::npos;
}

}  // namespace korvane
