// The mIRC code set, the one today's IRC clients write: toggles for bold,
// italic, underline, strikethrough, monospace and reverse, a reset, and
// colours by number or by hex value. They become one <span style="..."> per
// run of text that looks the same.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string_view>

#include "codes/common.h"

namespace korvane {

// A colour as 0xRRGGBB, or kDefaultColour for the page's own.
using MircColour = std::int32_t;
inline constexpr MircColour kDefaultColour = -1;

// The page sets no colours, so a browser shows black on white; reverse with
// default colours swaps those.
inline constexpr MircColour kMircPageText = 0x000000;
inline constexpr MircColour kMircPageBackground = 0xFFFFFF;

// The number that means "the default colour" in a colour code.
inline constexpr int kDefaultColourNumber = 99;

// What a colour number from 0 to 99 stands for.
MircColour mircColour(int number);

// What the codes have switched on since the last line end or reset.
struct MircStyle {
    bool bold = false;
    bool italic = false;
    bool underlined = false;
    bool struck = false;
    bool monospace = false;
    bool reversed = false;
    MircColour fg = kDefaultColour;
    MircColour bg = kDefaultColour;

    bool operator==(const MircStyle& o) const {
        return bold == o.bold && italic == o.italic && underlined == o.underlined &&
               struck == o.struck && monospace == o.monospace && reversed == o.reversed &&
               fg == o.fg && bg == o.bg;
    }
};

// What the reader sees: the style with reverse worked out. Runs of text that
// look the same share one span.
struct MircLook {
    bool bold = false;
    bool italic = false;
    bool underlined = false;
    bool struck = false;
    bool monospace = false;
    MircColour fg = kDefaultColour;
    MircColour bg = kDefaultColour;

    bool operator==(const MircLook& o) const {
        return bold == o.bold && italic == o.italic && underlined == o.underlined &&
               struck == o.struck && monospace == o.monospace && fg == o.fg && bg == o.bg;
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

// The same for the reader page, with its colours made readable: a colour
// alone as light-dark() of its stand-ins for either scheme (one colour where
// they agree), text on a background of the codes made readable on it.
std::size_t readableCssOf(const MircLook& look, std::array<char, kMaxCss>& out);

enum class MircClass : std::uint8_t {
    Plain,  // written unchanged
    Bell,
    Tab,
    Less,
    Greater,
    LineEnd,
    Reading,  // CR and Ctrl-Z: the stream's reading rules take them first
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
    classes[kBell] = MircClass::Bell;
    classes['\t'] = MircClass::Tab;
    classes['<'] = MircClass::Less;
    classes['>'] = MircClass::Greater;
    classes['\n'] = MircClass::LineEnd;
    classes['\r'] = MircClass::Reading;
    classes[kCtrlZ] = MircClass::Reading;
    return classes;
}
inline constexpr std::array<MircClass, 256> kMircClasses = makeMircClasses();

constexpr MircClass mircClassOf(char c) {
    return kMircClasses[static_cast<unsigned char>(c)];
}

static_assert(onlyCandidatesAreSpecial(kMircClasses));

// A style packed into one word: the five flags in the low bits, then each
// colour plus one (0 for the default) in 25 bits, and reverse apart, since
// the look has it worked out. The key of a look is laid out the same way
// without reverse: 0 is the default look, which opens no span.
inline constexpr std::uint64_t kMircBoldBit = 1;
inline constexpr std::uint64_t kMircItalicBit = 2;
inline constexpr std::uint64_t kMircUnderlineBit = 4;
inline constexpr std::uint64_t kMircStrikeBit = 8;
inline constexpr std::uint64_t kMircMonospaceBit = 16;
inline constexpr std::uint64_t kMircFlagBits = 31;
inline constexpr unsigned kMircFgShift = 5;
inline constexpr unsigned kMircBgShift = 30;
inline constexpr std::uint64_t kMircColourField = (std::uint64_t{1} << 25) - 1;
inline constexpr std::uint64_t kMircReversedBit = std::uint64_t{1} << 62;
static_assert((kMircColourField << kMircBgShift) < kMircReversedBit);

constexpr std::uint64_t withMircColour(std::uint64_t style, unsigned shift, MircColour colour) {
    return (style & ~(kMircColourField << shift)) | static_cast<std::uint64_t>(colour + 1) << shift;
}

constexpr MircColour mircColourAt(std::uint64_t style, unsigned shift) {
    return static_cast<MircColour>((style >> shift) & kMircColourField) - 1;
}

// The key of a packed style's look, as lookOf works it out.
constexpr std::uint64_t mircLookKey(std::uint64_t style) {
    if ((style & kMircReversedBit) == 0) {
        return style;
    }
    const MircColour fg = mircColourAt(style, kMircFgShift);
    const MircColour bg = mircColourAt(style, kMircBgShift);
    const std::uint64_t flags = style & kMircFlagBits;
    return withMircColour(
        withMircColour(flags, kMircFgShift, bg == kDefaultColour ? kMircPageBackground : bg),
        kMircBgShift, fg == kDefaultColour ? kMircPageText : fg);
}

// The mIRC set as the driver plugs it in. A colour code takes the digits
// after it, so the set reads the start of each run of text, which may even
// come in the next block: a code stays open across calls and CRs.
//
// Spans open lazily, just before the first byte of text after a change, so
// codes that change nothing, or that end where they began, write nothing.
// A span closes when the look of the text changes, at every line end and at
// the end of the log, so the page stays well-formed. The opening tag of each
// look is made once and kept, since a log shows few looks over and over.
class MircCodes {
  public:
    // Every run of text passes text() before it is copied.
    static constexpr bool kReadsText = true;
    // The opening tag of a span, as it is kept for its look: one fixed copy.
    static constexpr std::size_t kSpanRoom = 176;
    static constexpr std::size_t kStoreSlop = kSpanRoom;
    // A text run and the byte after it may each end a colour code, whose
    // held bytes then are text in a new span, and switch the span again.
    static constexpr std::size_t kMaxStep = 512;

    // Before the run of text [p, end) is copied: a colour code being read
    // takes the bytes of it that are its own, advancing p, and the span of
    // the look the rest of the run is in opens. Most runs find the look
    // shown already, which one comparison tells.
    [[gnu::always_inline]] char* text(const char*& p, const char* end, char* out) {
        if (style_ == openLook_) {
            return out;
        }
        if (reading()) {
            out = readCode(p, end, out);
            if (p == end) {
                return out;
            }
        }
        return updateLook(out);
    }

    // What the candidate byte c becomes (a CR or a Ctrl-Z never comes):
    // with text() and the colour code's reading, the statement of each
    // byte's fate under these codes, as translateChar is for the classic
    // ones; the driver copies the text between.
    //
    // text() and special() are inlined into every step, whatever its size:
    // called, they would cost a call for each candidate and each run, and
    // the stores of the step would make the caller reload all it keeps.
    [[gnu::always_inline]] char* special(char c, char* out);

    // The end of the log, whether the input ran out or a Ctrl-Z came: a
    // colour code still being read takes effect, and an open span is closed.
    char* finish(char* out) { return closeSpan(endCode(out)); }

    MircStyle style() const;

    // The reader page's spans: colours readable on its backgrounds. Before
    // the first text.
    void showReadable() { readable_ = true; }

    // While the colours are hidden, the codes still set them, but what
    // follows shows none of them, nor a reverse: the text takes the page's
    // own colours. Once they show again, the colours set while hidden are
    // dropped, and the codes that follow colour the text.
    void hideColours() { lookMask_ = kMircFlagBits; }
    void showColours() {
        if (lookMask_ != ~std::uint64_t{0}) {
            lookMask_ = ~std::uint64_t{0};
            style_ &= kMircFlagBits | kReadingBit;
        }
    }

    // For a page that writes elements of its own around the text: closes
    // the open span, which the next text reopens; a code being read goes on.
    char* endInline(char* out) { return closeSpan(out); }

    // A line end without the classic page's break: the code being read
    // takes effect, the span closes, and the next line starts in the
    // default look.
    char* endLine(char* out) {
        out = closeSpan(endCode(out));
        style_ = 0;
        return out;
    }

  private:
    // Set in the style while a colour code is being read, which the look
    // waits for: a style with it never matches the open span's key.
    static constexpr std::uint64_t kReadingBit = std::uint64_t{1} << 63;

    // Where a colour code is in its reading. Only the parts read so far are
    // known: whether a comma is the background's or text depends on the next
    // byte, which may come in the next block.
    enum class Code : std::uint8_t {
        None,
        Fg,     // after 0x03: up to two digits
        Bg,     // after the digits and ',': up to two more
        HexFg,  // after 0x04: six hex digits
        HexBg,  // after those and ',': six more
    };

    // The opening tag of one look, kept once made.
    struct SpanText {
        std::uint64_t look = ~std::uint64_t{0};  // no look's key
        std::size_t size = 0;
        std::array<char, kSpanRoom> text{};
    };
    // 64 slots: with 32 a long log keeps remaking one tag in eight.
    static constexpr unsigned kSpanSlotBits = 6;
    static constexpr std::size_t kSpanSlots = std::size_t{1} << kSpanSlotBits;

    // Takes the bytes from p on that belong to the colour code being read;
    // at the first that does not, the code ends.
    char* readCode(const char*& p, const char* end, char* out);
    // Takes c into the colour code being read; false when c is no part of it.
    bool continueCode(char c);
    // Ends the colour code being read, if one is: what it set takes effect,
    // and bytes that turned out to be text are written as text.
    char* endCode(char* out) { return reading() ? endReading(out) : out; }
    char* endReading(char* out);
    // The code's reading is over: it has taken all it can.
    void doneReading() {
        code_ = Code::None;
        style_ &= ~kReadingBit;
    }
    char* heldText(std::string_view text, char* out);

    bool reading() const { return (style_ & kReadingBit) != 0; }
    void setFg(MircColour colour) { style_ = withMircColour(style_, kMircFgShift, colour); }
    void setBg(MircColour colour) { style_ = withMircColour(style_, kMircBgShift, colour); }

    // Opens the span for the current look unless it is open already.
    [[gnu::always_inline]] char* showLook(char* out) {
        return style_ != openLook_ ? updateLook(out) : out;
    }
    // Inline, with the stores of the step it is in: most looks are met
    // again, and their tag is then one short copy. Only a look not kept
    // yet costs a call.
    char* updateLook(char* out);
    // The slot for the look `key`, its tag made if it is not kept.
    const SpanText& spanOf(std::uint64_t key) {
        const SpanText& span = spans_[(key * 0x9E3779B97F4A7C15u) >> (64 - kSpanSlotBits)];
        return span.look == key ? span : makeSpan(key);
    }
    const SpanText& makeSpan(std::uint64_t key);
    char* closeSpan(char* out) {
        if (openLook_ == 0) {
            return out;
        }
        openLook_ = 0;
        std::memcpy(out, "</span>", 7);
        return out + 7;
    }

    // What the codes have switched on since the last line end or reset,
    // packed as a look's key is (mircLookKey), with reverse and a colour
    // code's reading as bits of their own: while neither is on and the
    // span of the look is open, the style is that span's key.
    std::uint64_t style_ = 0;
    std::uint64_t openLook_ = 0;  // the key of the open span's look; 0: none is open
    // What of a look's key shows: all of it, or its flags alone.
    std::uint64_t lookMask_ = ~std::uint64_t{0};
    bool readable_ = false;

    Code code_ = Code::None;  // while reading(), where the code is in its reading
    int digits_ = 0;          // of the colour number being read
    std::int32_t value_ = 0;
    // The hex code's bytes read so far, written as text if it falls short.
    std::array<char, 8> held_{};
    std::size_t heldSize_ = 0;

    std::array<SpanText, kSpanSlots> spans_{};
};

// What the candidates whose class comes before LineEnd become: a fixed text
// in the current look, or the byte itself. Every candidate is below 0x40.
inline constexpr std::size_t kMircTextBytes = 0x40;
static_assert('<' < kMircTextBytes && '>' < kMircTextBytes);

inline constexpr std::array<DosText, kMircTextBytes> kMircTexts = makeFixedTexts<kMircTextBytes>();

// The bit each toggle flips, in the order of their classes from Bold on.
inline constexpr std::uint64_t kMircToggles[] = {
    kMircBoldBit,   kMircItalicBit,    kMircUnderlineBit,
    kMircStrikeBit, kMircMonospaceBit, kMircReversedBit,
};
static_assert(static_cast<int>(MircClass::Reverse) - static_cast<int>(MircClass::Bold) + 1 ==
              std::size(kMircToggles));

inline char* MircCodes::special(char c, char* out) {
    const MircClass kind = mircClassOf(c);
    // The most common first, each without a jump through a table: the
    // escapes, and control bytes that these codes leave alone, which are
    // text; line ends; toggles.
    if (kind < MircClass::LineEnd) {
        if (style_ != openLook_) {
            out = updateLook(endCode(out));
        }
        return store(kMircTexts[static_cast<unsigned char>(c) % kMircTextBytes], out);
    }
    out = endCode(out);
    if (kind == MircClass::LineEnd) {
        // The next line starts in the default look, with no span open.
        out = closeSpan(out);
        style_ = 0;
        return store(kBreak, out);
    }
    if (kind >= MircClass::Bold && kind <= MircClass::Reverse) {
        style_ ^= kMircToggles[static_cast<int>(kind) - static_cast<int>(MircClass::Bold)];
        return out;
    }
    switch (kind) {
        case MircClass::Reset:
            style_ = 0;
            break;
        case MircClass::Colour:
            code_ = Code::Fg;
            digits_ = 0;
            value_ = 0;
            style_ |= kReadingBit;
            break;
        case MircClass::HexColour:
            code_ = Code::HexFg;
            digits_ = 0;
            value_ = 0;
            heldSize_ = 0;
            style_ |= kReadingBit;
            break;
        default:  // taken above, or the driver's (Reading)
            break;
    }
    return out;
}

inline char* MircCodes::updateLook(char* out) {
    assert(!reading());
    const std::uint64_t key = mircLookKey(style_) & lookMask_;
    if (key == openLook_) {
        return out;
    }
    out = closeSpan(out);
    if (key == 0) {
        return out;
    }
    const SpanText& span = spanOf(key);
    // Most tags fit the first piece; the room for the longest is there.
    constexpr std::size_t kFirst = 64;
    std::memcpy(out, span.text.data(), kFirst);
    if (span.size > kFirst) {
        std::memcpy(out + kFirst, span.text.data() + kFirst, kSpanRoom - kFirst);
    }
    openLook_ = key;
    return out + span.size;
}

}  // namespace korvane
