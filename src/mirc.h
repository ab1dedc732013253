// The formatting codes that today's IRC clients write: toggles for bold,
// italic, underline, strikethrough, monospace and reverse, a reset, and
// colours by number or by hex value. They become one <span style="..."> per
// run of styled text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "charset.h"
#include "dostext.h"
#include "translate.h"

namespace korvane {

// A colour as 0xRRGGBB, or kDefaultColour for the page's own.
using MircColour = std::int32_t;
inline constexpr MircColour kDefaultColour = -1;

// The number that means "the default colour" in a colour code.
inline constexpr int kDefaultColourNumber = 99;

// What a colour number from 0 to 99 stands for.
MircColour mircColour(int number);

// What the codes have switched on since the last line end or reset.
struct MircStyle {
    bool Bold = false;
    bool Italic = false;
    bool Underlined = false;
    bool Struck = false;
    bool Monospace = false;
    bool Reversed = false;
    MircColour Fg = kDefaultColour;
    MircColour Bg = kDefaultColour;

    bool operator==(const MircStyle& o) const {
        return Bold == o.Bold && Italic == o.Italic && Underlined == o.Underlined &&
               Struck == o.Struck && Monospace == o.Monospace && Reversed == o.Reversed &&
               Fg == o.Fg && Bg == o.Bg;
    }
};

// What the reader sees: the style with reverse worked out. Runs of text that
// look the same share one span.
struct MircLook {
    bool Bold = false;
    bool Italic = false;
    bool Underlined = false;
    bool Struck = false;
    bool Monospace = false;
    MircColour Fg = kDefaultColour;
    MircColour Bg = kDefaultColour;

    bool operator==(const MircLook& o) const {
        return Bold == o.Bold && Italic == o.Italic && Underlined == o.Underlined &&
               Struck == o.Struck && Monospace == o.Monospace && Fg == o.Fg && Bg == o.Bg;
    }
    bool operator!=(const MircLook& o) const { return !(*this == o); }
    bool isDefault() const { return *this == MircLook{}; }
};

MircLook lookOf(const MircStyle& style);

// The span's style attribute for a look, e.g. "font-weight:bold;color:#FF0000":
// properties in the order bold, italic, decoration, family, colour,
// background, joined by ';' with none after the last. Returns the length
// written into `out`.
inline constexpr std::size_t kMaxCss = 160;
std::size_t cssOf(const MircLook& look, std::array<char, kMaxCss>& out);

enum class MircClass : std::uint8_t {
    Plain,  // written unchanged
    Bell,
    Tab,
    Less,
    Greater,
    LineEnd,
    Dropped,   // CR: a raw DOS line end or a stray one, never shown
    EndOfLog,  // Ctrl-Z
    Bold,
    Italic,
    Underline,
    Strike,
    Monospace,
    Reverse,
    Reset,
    Colour,
    HexColour,
};

inline constexpr char kMircBold = 0x02;
inline constexpr char kMircColour = 0x03;
inline constexpr char kMircHexColour = 0x04;
inline constexpr char kMircReset = 0x0F;
inline constexpr char kMircMonospace = 0x11;
inline constexpr char kMircReverse = 0x16;
inline constexpr char kMircItalic = 0x1D;
inline constexpr char kMircStrike = 0x1E;
inline constexpr char kMircUnderline = 0x1F;

constexpr std::array<MircClass, 256> makeMircClasses() {
    std::array<MircClass, 256> classes{};  // all Plain
    classes[kMircBold] = MircClass::Bold;
    classes[kMircItalic] = MircClass::Italic;
    classes[kMircUnderline] = MircClass::Underline;
    classes[kMircStrike] = MircClass::Strike;
    classes[kMircMonospace] = MircClass::Monospace;
    classes[kMircReverse] = MircClass::Reverse;
    classes[kMircReset] = MircClass::Reset;
    classes[kMircColour] = MircClass::Colour;
    classes[kMircHexColour] = MircClass::HexColour;
    classes[0x07] = MircClass::Bell;
    classes['\t'] = MircClass::Tab;
    classes['<'] = MircClass::Less;
    classes['>'] = MircClass::Greater;
    classes['\n'] = MircClass::LineEnd;
    classes['\r'] = MircClass::Dropped;
    classes[kCtrlZ] = MircClass::EndOfLog;
    return classes;
}
inline constexpr std::array<MircClass, 256> kMircClasses = makeMircClasses();

inline MircClass mircClassOf(char c) {
    return kMircClasses[static_cast<unsigned char>(c)];
}

// Translates a log under these codes. The log may come in chunks of any size,
// cut anywhere, even inside a colour code, and may be the raw bytes of the
// file: CRs are dropped wherever they stand and a Ctrl-Z ends the log.
//
// Spans open lazily, just before the first byte of text after a change, so
// codes that change nothing, or that end where they began, write nothing.
// A span closes when the look of the text changes, at every line end and at
// the end of the log, so the page stays well-formed.
//
// With `repair`, the log is to be valid UTF-8: the log's own text goes
// through a Utf8Repair, which sees the text the stream reads (CRs dropped).
// Every other byte, a line end or a code, gives up a sequence cut short, and
// so does the end of the log.
class MircTranslator {
  public:
    explicit MircTranslator(TextWriter& fo, bool repair = false) : fo_(fo), repairing_(repair) {}
    MircTranslator(const MircTranslator&) = delete;
    MircTranslator& operator=(const MircTranslator&) = delete;

    // Translates the next bytes of the log. Returns false once a Ctrl-Z has
    // ended it: nothing from the Ctrl-Z on, in this call or a later one, is
    // translated.
    bool feed(std::string_view bytes);

    // The same in steps, as translateText takes them: stops right after the
    // line end that makes `maxLines` (at least 1), at a Ctrl-Z (which
    // data[used] then is), or at the end of data.
    Translated translate(const char* data, std::size_t size, std::size_t maxLines);

    // The end of the log, whether the input ran out or a Ctrl-Z came: a
    // colour code still being read takes effect, and an open span is closed.
    // Call it once, before the page tail.
    void finish();

    bool ended() const { return ended_; }
    const MircStyle& style() const { return style_; }

  private:
    // Where a colour code is in its reading. Only the parts read so far are
    // known: whether a comma is the background's or text depends on the next
    // byte, which may come in the next chunk.
    enum class Code : std::uint8_t {
        None,
        Fg,     // after 0x03: up to two digits
        Bg,     // after the digits and ',': up to two more
        HexFg,  // after 0x04: six hex digits
        HexBg,  // after those and ',': six more
    };

    // The fate of one byte when no colour code is being read.
    void translateByte(char c);
    // Writes the sequence the repair holds as it is: cut short.
    void interruptText();
    // Copies the plain text from p on into the page, in the current look,
    // through the repair where it is on and has anything to do; returns
    // where it stopped, at the first byte that is not plain, or end.
    const char* copyText(const char* p, const char* end);
    // Takes c into the colour code being read; false when c is no part of it.
    bool continueCode(char c);
    // Ends the colour code being read: what it set takes effect, and bytes
    // that turned out to be text are written as text.
    void endCode();

    void lineEnd();
    // Every byte of the log that reaches the page as itself.
    void writeText(std::string_view text);
    // Text that stands for a byte of the log, an escape or a marker, with
    // its line ends already CR LF.
    void writeMarker(std::string_view text);
    // Opens the span for the current look unless it is already open. Most
    // text follows text in the style it had, so that is asked first.
    void showLook() {
        if (!(shownValid_ && style_ == shown_)) {
            updateLook();
        }
    }
    void updateLook();
    void closeSpan();

    TextWriter& fo_;
    MircStyle style_;
    MircLook open_;  // the look of the open span
    bool spanOpen_ = false;
    // The style the text written last was in, when no span was closed since.
    MircStyle shown_;
    bool shownValid_ = false;
    bool ended_ = false;
    bool finished_ = false;
    const bool repairing_;
    Utf8Repair repair_;

    Code code_ = Code::None;
    int digits_ = 0;  // of the colour number being read
    std::int32_t value_ = 0;
    // The hex code's bytes read so far, written as text if it falls short.
    std::array<char, 8> held_{};
    std::size_t heldSize_ = 0;
};

}  // namespace korvane
