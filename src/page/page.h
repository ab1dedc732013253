// The fixed parts of a page: its head and tail for either kind, and the
// markup around a line, a nick and an address on the reader page; and the
// escaping of text into them.
//
// A reader page's body is one <main>, a <div> per line of the log:
//
//   <div id="L7"><a class="n" href="#L7">7</a>[12:34] <span class="c5">bob</span> hi</div>
//   <div id="L8" class="e"><a class="n" href="#L8">8</a>-!- bob has quit</div>
//
// Each line keeps its own spaces and TABs (white-space: pre-wrap on the
// line, not on <main>, so that the line ends between the <div>s stay out of
// the text), and wraps where it is too wide. Its number is its link; the
// stylesheet keeps the number out of a copied selection. The page's CSS
// knows the classes n (number), e (event line), c0 to c15 (nick colours).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "io/blockio.h"
#include "page/lines.h"
#include "page/links.h"
#include "page/nicks.h"
#include "page/pageoptions.h"

namespace korvane {

// What text is, for the escaping: bytes of a single-byte charset, or valid
// UTF-8, where the C1 controls and the noncharacters are multi-byte forms
// that the escaping must see.
enum class TextForm : std::uint8_t { Bytes, Utf8 };

// How many bytes of the valid UTF-8 at text[k] make a C1 control or a
// noncharacter (U+FDD0 to U+FDEF, U+xFFFE and U+xFFFF of every plane), which
// HTML forbids in a page and the escaping writes as U+FFFD; 0 where they make
// anything else.
std::size_t forbiddenSequence(std::string_view text, std::size_t k);

// Text for the content of an element: & < > as references; the C0 controls
// but TAB, and DEL, which HTML forbids in a page, as the symbols of the
// Control Pictures block (U+2400 to U+2421); in UTF-8 text the C1 controls
// and the noncharacters as U+FFFD. The symbols are written as character
// references, so they read the same in a page of any charset.
void escapeText(std::string_view text, TextWriter& out, TextForm form = TextForm::Bytes);

// The same for a double-quoted attribute value, '"' escaped too.
void escapeAttribute(std::string_view text, TextWriter& out, TextForm form = TextForm::Bytes);

// The page up to the first line's text. The classic page is the one it
// always was, with the title escaped in place of "Untitled" where --title
// gives one; `defaultTitle` (the log's name) is the reader page's title where
// none is given. The title is repaired as the log is where the page is
// UTF-8.
void writeHead(TextWriter& out, const PageOptions& options, std::string_view defaultTitle);

// The page from after the last line's end.
void writeTail(TextWriter& out, const PageOptions& options);

// ---- The reader page's lines ------------------------------------------------

// The nick colours of kNickPalette as the dark scheme shows them.
extern const std::array<std::uint32_t, kNickColours> kDarkNickPalette;

// The longest start of a line that formatLineStart() writes.
inline constexpr std::size_t kMaxLineStart = 128;

// Writes into `out` the start of line `number` (from 1, as the console
// counts), up to its text, and returns its end: the line's <div> with its
// anchor, the class of its kind, and its number as a link to it.
char* formatLineStart(char* out, std::uint64_t number, LineKind kind);

// `" class="...">`, or `">` for a line with no class: what ends the
// opening tag of a line of `kind`.
inline std::string_view lineClassAttribute(LineKind kind) {
    return kLineKinds[static_cast<std::size_t>(kind)].attribute;
}

// The same through the writer.
void writeLineStart(TextWriter& out, std::uint64_t number, LineKind kind);

// Closes the line's <div>, after every span in it is closed; the line end
// follows.
inline constexpr std::string_view kLineEnd = "</div>";

// Around a nick: its colour's class, a number below kNickColours.
inline constexpr std::size_t kMaxNickStart = 24;
char* formatNickStart(char* out, unsigned colour);
inline constexpr std::string_view kNickEnd = "</span>";

// Around a line's timestamp, whatever its form.
inline constexpr std::string_view kTimeStart = "<span class=\"t\">";
inline constexpr std::string_view kTimeEnd = "</span>";

// Around an address that findLink() found: the href, "http://" before it
// where addScheme asks, every byte that is no URL code point
// percent-encoded (non-ASCII ones among them), so that it holds no quote
// and parses alike in a page of any charset. The address's own text
// follows, through escapeText().
void writeLinkStart(TextWriter& out, std::string_view address, bool addScheme);
inline constexpr std::string_view kLinkEnd = "</a>";

}  // namespace korvane
