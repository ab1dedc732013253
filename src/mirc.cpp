/*
 * Turns log bytes that carry chat formatting codes into HTML for the page, keeping its state
 * between calls so that a block may end anywhere, even inside a colour code. translate() is the
 * loop: runs of plain text go through copyText(), other bytes through translateByte(), which
 * writes a marker, ends a line, changes style_ or starts a colour code. The bytes after such a
 * start go to continueCode() until one does not fit and endCode() settles the code. A style change
 * writes nothing by itself; the span is brought up to date before the next text or marker.
 * finish() has to follow the last input, since a code, a cut sequence or a span may still be open.
 */
#include "mirc.h"

#include <algorithm>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvane {

namespace {

using namespace std::string_view_literals;

// Colours 0 to 15, as the clients that brought these codes show them.
constexpr std::array<MircColour, 16> kClassicColours = {
    0xFFFFFF, 0x000000, 0x00007F, 0x009300,  //
    0xFF0000, 0x7F0000, 0x9C009C, 0xFC7F00,  //
    0xFFFF00, 0x00FC00, 0x009393, 0x00FFFF,  //
    0x0000FC, 0xFF00FF, 0x7F7F7F, 0xD2D2D2,
};

// Colours 16 to 98, the extended palette of the modern IRC formatting
// documentation: six rows of twelve hues, darkest first, then eleven greys.
constexpr std::array<MircColour, 83> kExtendedColours = {
    0x470000, 0x472100, 0x474700, 0x324700, 0x004700, 0x00472C,  // 16
    0x004747, 0x002747, 0x000047, 0x2E0047, 0x470047, 0x47002A,  //
    0x740000, 0x743A00, 0x747400, 0x517400, 0x007400, 0x007449,  // 28
    0x007474, 0x004074, 0x000074, 0x4B0074, 0x740074, 0x740045,  //
    0xB50000, 0xB56300, 0xB5B500, 0x7DB500, 0x00B500, 0x00B571,  // 40
    0x00B5B5, 0x0063B5, 0x0000B5, 0x7500B5, 0xB500B5, 0xB5006B,  //
    0xFF0000, 0xFF8C00, 0xFFFF00, 0xB2FF00, 0x00FF00, 0x00FFA0,  // 52
    0x00FFFF, 0x008CFF, 0x0000FF, 0xA500FF, 0xFF00FF, 0xFF0098,  //
    0xFF5959, 0xFFB459, 0xFFFF71, 0xCFFF60, 0x6FFF6F, 0x65FFC9,  // 64
    0x6DFFFF, 0x59B4FF, 0x5959FF, 0xC459FF, 0xFF66FF, 0xFF59BC,  //
    0xFF9C9C, 0xFFD39C, 0xFFFF9C, 0xE2FF9C, 0x9CFF9C, 0x9CFFDB,  // 76
    0x9CFFFF, 0x9CD3FF, 0x9C9CFF, 0xDC9CFF, 0xFF9CFF, 0xFF94D3,  //
    0x000000, 0x131313, 0x282828, 0x363636, 0x4D4D4D, 0x656565,  // 88
    0x818181, 0x9F9F9F, 0xBCBCBC, 0xE2E2E2, 0xFFFFFF,
};
// 16 + 83 = 99: the two tables together cover 0 to 98 without a gap, and the first number past
// them is the one that means the default colour.
static_assert(kClassicColours.size() + kExtendedColours.size() == kDefaultColourNumber);

// The page sets no colours, so a browser shows black on white; reverse with
// default colours swaps those.
constexpr MircColour kPageText = 0x000000;
constexpr MircColour kPageBackground = 0xFFFFFF;

// The markers as they stand in the page, line ends already CR LF.
constexpr std::string_view kBellText = "\r\n[*bell*]\r\n"sv;
constexpr std::string_view kTabText = " ^ "sv;
constexpr std::string_view kLessText = "&lt;"sv;
constexpr std::string_view kGreaterText = "&gt;"sv;
constexpr std::string_view kDosBreak = "<br>\r\n"sv;
constexpr std::string_view kSpanOpen = "<span style=\""sv;
constexpr std::string_view kSpanOpenEnd = "\">"sv;
constexpr std::string_view kSpanClose = "</span>"sv;

// -1 for a byte that is no hex digit, which continueCode() takes as the end of a hex colour.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// copyText() passes over every byte that mayBeSpecial() rejects without asking for its class, so a
// code missing there would land in the page as text. The other direction is allowed: a candidate
// may turn out to be Plain, and copyText() looks those up one by one.
constexpr bool specialsAreCandidates() {
    for (unsigned b = 0; b < 256; ++b) {
        if (kMircClasses[b] != MircClass::Plain && !mayBeSpecial(static_cast<unsigned char>(b))) {
            return false;
        }
    }
    return true;
}
static_assert(specialsAreCandidates());

// The plain text copied into the page at once: the bytes of the log, and
// the room their copy needs, repaired and with what a store may write
// beyond the bytes it counts.
constexpr std::size_t kCopyPiece = 1024;
constexpr std::size_t kCopyRoom = Utf8Repair::kGrowth * (kCopyPiece + 3) + 16;
static_assert(kCopyRoom <= kMinTextBlock);

// The longest style attribute: everything on, both colours set.
constexpr std::size_t kLongestCss =
    "font-weight:bold;font-style:italic;text-decoration:underline line-through;"
    "font-family:monospace;color:#RRGGBB;background-color:#RRGGBB"sv.size();
// CssBuilder stores without checking bounds, so this is what keeps it inside the array. A property
// added to cssOf() belongs in the text above as well.
static_assert(kLongestCss <= kMaxCss);

class CssBuilder {
  public:
    explicit CssBuilder(std::array<char, kMaxCss>& out) : out_(out) {}

    // The separator goes before each property but the first, so the list has no trailing semicolon
    // and an empty look gives size 0.
    void add(std::string_view property) {
        if (size_ > 0) {
            out_[size_++] = ';';
        }
        for (char c : property) {
            out_[size_++] = c;
        }
    }
    // `property` brings its own colon. Shifts 20, 16, down to 0 pick six digits from the top,
    // leading zeros kept: 0x00007F becomes #00007F.
    void addColour(std::string_view property, MircColour colour) {
        add(property);
        out_[size_++] = '#';
        for (int shift = 20; shift >= 0; shift -= 4) {
            out_[size_++] = "0123456789ABCDEF"[(colour >> shift) & 0xF];
        }
    }
    std::size_t size() const { return size_; }

  private:
    std::array<char, kMaxCss>& out_;
    std::size_t size_ = 0;
};

}  // namespace

// Number 16 is entry 0 of the extended table and 98 is entry 82; 99 gives 83, which is past its
// end, and so the default colour. A negative number wraps to a large unsigned value in the
// subtraction, and the test of its sign sends it to the default too.
MircColour mircColour(int number) {
    if (number >= 0 && static_cast<std::size_t>(number) < kClassicColours.size()) {
        return kClassicColours[static_cast<std::size_t>(number)];
    }
    const std::size_t extended = static_cast<std::size_t>(number) - kClassicColours.size();
    if (number >= 0 && extended < kExtendedColours.size()) {
        return kExtendedColours[extended];
    }
    return kDefaultColour;
}

// Reverse is worked out here and not stored into Fg and Bg, so a second reverse code brings the
// old colours back. Red text on the default background becomes white on red: Fg 0xFFFFFF, Bg
// 0xFF0000.
MircLook lookOf(const MircStyle& style) {
    MircLook look{style.Bold,      style.Italic, style.Underlined, style.Struck,
                  style.Monospace, style.Fg,     style.Bg};
    if (style.Reversed) {
        look.Fg = style.Bg == kDefaultColour ? kPageBackground : style.Bg;
        look.Bg = style.Fg == kDefaultColour ? kPageText : style.Fg;
    }
    return look;
}

// Returns the number of characters stored; no terminating zero is added, so callers go by the
// size.
std::size_t cssOf(const MircLook& look, std::array<char, kMaxCss>& out) {
    CssBuilder css(out);
    if (look.Bold) {
        css.add("font-weight:bold"sv);
    }
    if (look.Italic) {
        css.add("font-style:italic"sv);
    }
    // Both lines share one declaration: of two text-decoration declarations in the same style the
    // later would replace the earlier, and the underline would be lost.
    if (look.Underlined && look.Struck) {
        css.add("text-decoration:underline line-through"sv);
    } else if (look.Underlined) {
        css.add("text-decoration:underline"sv);
    } else if (look.Struck) {
        css.add("text-decoration:line-through"sv);
    }
    if (look.Monospace) {
        css.add("font-family:monospace"sv);
    }
    if (look.Fg != kDefaultColour) {
        css.addColour("color:"sv, look.Fg);
    }
    if (look.Bg != kDefaultColour) {
        css.addColour("background-color:"sv, look.Bg);
    }
    return css.size();
}

// Takes the whole block, as it can't hold SIZE_MAX lines. False means that the end of the log was
// met, now or in an earlier call, and more input would be ignored.
bool MircTranslator::feed(std::string_view bytes) {
    translate(bytes.data(), bytes.size(), SIZE_MAX);
    return !ended_;
}

// Stops at the end of the data, after line end number maxLines, or at the end-of-log byte. The
// result counts the bytes taken, the last line end included: "ab", LF, "cd" with maxLines 1 gives
// 3 bytes and 1 line, and the caller goes on from "cd".
Translated MircTranslator::translate(const char* data, std::size_t size, std::size_t maxLines) {
    const char* p = data;
    const char* const end = p + size;
    std::size_t lines = 0;
    while (p != end && !ended_) {
        if (code_ != Code::None) {
            // A CR may even stand between a code's digits: it is dropped
            // without ending the code.
            if (mircClassOf(*p) == MircClass::Dropped || continueCode(*p)) {
                ++p;
                continue;
            }
            // The byte that ended the code is not taken here: it goes on below as text or as the
            // start of another code.
            endCode();
        }
        if (p != end && mircClassOf(*p) == MircClass::Plain) {
            // The span has to be open before copyText() runs, as that stores text without looking
            // at the style.
            showLook();
            p = copyText(p, end);
        }
        if (p == end) {
            break;
        }
        const char c = *p;
        translateByte(c);
        if (ended_) {
            break;  // at the Ctrl-Z, which is not taken
        }
        ++p;
        if (mircClassOf(c) == MircClass::LineEnd && ++lines == maxLines) {
            break;
        }
    }
    return {static_cast<std::size_t>(p - data), lines, ended_};
}

// The order matters: endCode() may still write held characters as text, the repair then gives up
// what it holds, and the span closes last so that both stand inside it. A second call does
// nothing.
void MircTranslator::finish() {
    if (finished_) {
        return;
    }
    finished_ = true;
    endCode();
    interruptText();
    closeSpan();
}

// Copies text up to the first byte whose class is not Plain and returns its place, or `end`.
// Expects the right span to be open already.
const char* MircTranslator::copyText(const char* p, const char* end) {
    while (p != end) {
        // A piece of the log at a time, so that its text fits the room even
        // repaired.
        char* out = fo_.reserve(kCopyRoom);
        const char* const stop = p + std::min(static_cast<std::size_t>(end - p), kCopyPiece);
        while (p != stop) {
            std::size_t plain = 0;  // bytes from p on that are surely plain text
            bool high = false;      // any of them from 0x80 up
#if defined(__SSE2__)
            // Whole chunks are loaded only while 16 bytes of the piece remain, so nothing past the
            // input is read; the loop below takes the rest.
            if (stop - p >= 16) {
                // min(v, 0x1F) == v is v < 0x20, and v | 2 == 0x3E is v ==
                // '<' or '>'. The piece is stored before it is looked at.
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                // All 16 bytes are stored even if fewer count. With '<' at index 5, `plain` is 5
                // and `out` moves on by 5, so the next store covers the surplus.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
                const auto special = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
                    _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v),
                    _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(0x02)), _mm_set1_epi8(0x3E)))));
                // The zero case is kept apart because __builtin_ctz(0) is undefined.
                plain = special == 0 ? 16 : static_cast<std::size_t>(__builtin_ctz(special));
                // The sign bits mark bytes from 0x80 up, and the mask keeps those before the first
                // candidate: `plain` 5 gives 0x1F, 16 gives 0xFFFF.
                high = (static_cast<unsigned>(_mm_movemask_epi8(v)) & ((1u << plain) - 1)) != 0;
            } else
#endif
            {
                while (p + plain != stop && !mayBeSpecial(static_cast<unsigned char>(p[plain]))) {
                    out[plain] = p[plain];
                    high = high || static_cast<unsigned char>(p[plain]) >= 0x80;
                    ++plain;
                }
            }
            // ASCII needs no repair, so the copy already at `out` stands. With a high byte, or
            // with part of a sequence held from before, the run goes through the repair instead,
            // whose output takes the place of that copy.
            if (repairing_ && (high || repair_.holding())) {
                out = repair_.repair(p, plain, out);
            } else {
                out += plain;
            }
            p += plain;
            // The test against `stop` comes first, as *p may not be read there. A byte that is no
            // candidate means a full chunk was plain, and the scan just goes on.
            if (p == stop || !mayBeSpecial(static_cast<unsigned char>(*p))) {
                continue;
            }
            if (mircClassOf(*p) != MircClass::Plain) {
                fo_.commit(out);
                return p;
            }
            // A control byte that these codes leave alone is text too.
            if (repairing_) {
                out = repair_.repair(p, 1, out);
            } else {
                *out++ = *p;
            }
            ++p;
        }
        // Commit before the next piece reserves its room: stored bytes count only from then on.
        fo_.commit(out);
    }
    return p;
}

// Lets go of an unfinished UTF-8 sequence, so that what is written next can't land in the middle
// of it.
void MircTranslator::interruptText() {
    if (repairing_ && repair_.holding()) {
        endRepair(repair_, fo_);
    }
}

void MircTranslator::translateByte(char c) {
    const MircClass kind = mircClassOf(c);
    // Only the text itself, and the CRs the stream drops from it, leave a
    // sequence whole; the look a code brings starts after the cut bytes.
    if (kind != MircClass::Plain && kind != MircClass::Dropped) {
        interruptText();
    }
    switch (kind) {
        case MircClass::Plain:
            writeText(std::string_view(&c, 1));
            break;
        case MircClass::Bell:
            writeMarker(kBellText);
            break;
        case MircClass::Tab:
            writeMarker(kTabText);
            break;
        case MircClass::Less:
            writeMarker(kLessText);
            break;
        case MircClass::Greater:
            writeMarker(kGreaterText);
            break;
        case MircClass::LineEnd:
            lineEnd();
            break;
        case MircClass::Dropped:
            break;
        // Raises the flag alone; translate() sees it and leaves the byte out of its count.
        case MircClass::EndOfLog:
            ended_ = true;
            break;
        // The toggles touch style_ and write no HTML, so codes that cancel out before any text
        // leave no empty span.
        case MircClass::Bold:
            style_.Bold = !style_.Bold;
            break;
        case MircClass::Italic:
            style_.Italic = !style_.Italic;
            break;
        case MircClass::Underline:
            style_.Underlined = !style_.Underlined;
            break;
        case MircClass::Strike:
            style_.Struck = !style_.Struck;
            break;
        case MircClass::Monospace:
            style_.Monospace = !style_.Monospace;
            break;
        case MircClass::Reverse:
            style_.Reversed = !style_.Reversed;
            break;
        case MircClass::Reset:
            style_ = MircStyle{};
            break;
        // The colours stay as they are until the digits are known: continueCode() or endCode()
        // sets them.
        case MircClass::Colour:
            code_ = Code::Fg;
            digits_ = 0;
            value_ = 0;
            break;
        case MircClass::HexColour:
            code_ = Code::HexFg;
            digits_ = 0;
            value_ = 0;
            heldSize_ = 0;
            break;
    }
}

// True when `c` belongs to the open code; on false the caller ends the code and reads `c` afresh.
// After a colour code, "4,12x" sets Fg to colour 4 at the comma and Bg to colour 12 at the 2, and
// x is text. In "123" the 3 doesn't fit, so Fg is colour 12 and the 3 is text.
bool MircTranslator::continueCode(char c) {
    switch (code_) {
        case Code::None:
            return false;
        case Code::Fg:
            if (isDigit(c) && digits_ < 2) {
                value_ = value_ * 10 + (c - '0');
                ++digits_;
                return true;
            }
            // A background only ever follows a foreground.
            if (c == ',' && digits_ > 0) {
                // Stored now because value_ is used again for the background.
                style_.Fg = mircColour(value_);
                code_ = Code::Bg;
                digits_ = 0;
                value_ = 0;
                return true;
            }
            return false;
        case Code::Bg:
            if (!isDigit(c)) {
                return false;
            }
            value_ = value_ * 10 + (c - '0');
            if (++digits_ == 2) {
                style_.Bg = mircColour(value_);
                code_ = Code::None;
            }
            return true;
        case Code::HexFg:
            if (digits_ == 6) {
                if (c != ',') {
                    return false;
                }
                style_.Fg = value_;
                code_ = Code::HexBg;
                digits_ = 0;
                value_ = 0;
                // The comma is held along with the digits after it, in case they make no colour.
                // It replaces the foreground's digits, which are settled, and with six digits more
                // held_ has to take seven characters.
                held_[0] = c;
                heldSize_ = 1;
                return true;
            }
            [[fallthrough]];
        case Code::HexBg: {
            const int h = hexValue(c);
            if (h < 0) {
                return false;
            }
            value_ = value_ * 16 + h;
            held_[heldSize_++] = c;
            // A sixth background digit completes the code. A foreground stays open after its
            // sixth, since a comma may follow.
            if (++digits_ == 6 && code_ == Code::HexBg) {
                style_.Bg = value_;
                code_ = Code::None;
                heldSize_ = 0;
            }
            return true;
        }
    }
    return false;
}

// Settles a code that was cut short by another byte or by the end of input. Without an open code
// it changes no style and writes nothing, so finish() may call it unasked.
void MircTranslator::endCode() {
    const Code code = code_;
    code_ = Code::None;
    switch (code) {
        case Code::None:
            break;
        case Code::Fg:
            // A colour code without digits takes both colours back to the default.
            if (digits_ == 0) {
                style_.Fg = kDefaultColour;
                style_.Bg = kDefaultColour;
            } else {
                style_.Fg = mircColour(value_);
            }
            break;
        case Code::Bg:
            if (digits_ == 0) {
                // The comma had been taken as the start of a background that never came: "4,hi"
                // after a colour code shows ",hi" in colour 4.
                writeText(","sv);
            } else {
                style_.Bg = mircColour(value_);
            }
            break;
        case Code::HexFg:
            if (digits_ == 6) {
                style_.Fg = value_;
                break;
            }
            // Too few digits for a colour: a bare 0x04, and the digits are text.
            style_.Fg = kDefaultColour;
            style_.Bg = kDefaultColour;
            [[fallthrough]];
        // An unfinished background gives its comma and digits back as text, and the foreground set
        // before it stays: "FF0000,12x" shows ",12x" in red.
        case Code::HexBg:
            writeText(std::string_view(held_.data(), heldSize_));
            break;
    }
    heldSize_ = 0;
}

// The span closes before the break, so no span runs across lines, and the next line starts with
// the default style whatever this one left switched on.
void MircTranslator::lineEnd() {
    closeSpan();
    fo_.writePlain(kDosBreak);
    style_ = MircStyle{};
}

void MircTranslator::writeText(std::string_view text) {
    // Without this, a hex code that held no digits would reach showLook() and could open a span
    // with nothing in it.
    if (text.empty()) {
        return;
    }
    showLook();
    if (!repairing_) {
        fo_.writePlain(text);  // plain text holds no line end
        return;
    }
    writeRepaired(repair_, text.data(), text.size(), fo_);
}

// Markers skip the repair: they are ASCII, and translateByte() has already called interruptText().
void MircTranslator::writeMarker(std::string_view text) {
    showLook();
    fo_.writePlain(text);
}

void MircTranslator::updateLook() {
    const MircLook look = lookOf(style_);
    // Looks are compared, not styles: reverse with default colours and plain white on black look
    // the same and can share a span. open_ keeps its value after a span closes, so spanOpen_ is
    // tested first.
    if (!(spanOpen_ && look == open_)) {
        closeSpan();
        if (!look.isDefault()) {
            std::array<char, kMaxCss> css;
            const std::size_t size = cssOf(look, css);
            char* out = fo_.reserve(kSpanOpen.size() + kMaxCss + kSpanOpenEnd.size());
            out = std::copy(kSpanOpen.begin(), kSpanOpen.end(), out);
            out = std::copy(css.data(), css.data() + size, out);
            out = std::copy(kSpanOpenEnd.begin(), kSpanOpenEnd.end(), out);
            fo_.commit(out);
            open_ = look;
            spanOpen_ = true;
        }
    }
    // Recorded after closeSpan(), which clears shownValid_.
    shown_ = style_;
    shownValid_ = true;
}

// Drops the recorded style even when no span is open, so the look is worked out anew after a line
// end.
void MircTranslator::closeSpan() {
    shownValid_ = false;
    if (spanOpen_) {
        fo_.writePlain(kSpanClose);
        spanOpen_ = false;
    }
}

}  // namespace korvane
