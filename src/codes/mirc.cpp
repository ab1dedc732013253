/*
 * Turns the log's formatting codes into styled spans. The bytes after a colour code go through
 * readCode(), which settles colours at once when enough input is in view and otherwise steps a
 * small state machine that survives the end of a run. endReading() closes a code cut short,
 * setting its colour or giving its held bytes back as text through heldText(). The style packs
 * into a 64-bit key, from which makeSpan() builds an opening tag and keeps it in a slot of spans_.
 * CSS and tags go into fixed buffers, whose sizes the static asserts prove at build time.
 */
#include "codes/mirc.h"

#include <algorithm>
#include <cstdint>

#include "codes/colours.h"
#include "text/ascii.h"

namespace korvane {

namespace {

using namespace std::string_view_literals;

// With the two equal, the default's number is the first one past the palette, so mircColour()
// needs no case of its own for it.
static_assert(kMircPalette.size() == kDefaultColourNumber);

constexpr std::string_view kSpanOpen = "<span style=\""sv;
constexpr std::string_view kSpanOpenEnd = "\">"sv;

// Gives -1 for what is no hex digit, bytes above 0x7F included, whether char is signed or not.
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

// The longest style attribute: everything on, both colours set.
constexpr std::size_t kLongestCss =
    "font-weight:bold;font-style:italic;text-decoration:underline line-through;"
    "font-family:monospace;color:#RRGGBB;background-color:#RRGGBB"sv.size();
// CssBuilder checks no bounds as it writes, so a property added to addFlags() has to be added to
// kLongestCss too for this to keep holding.
static_assert(kLongestCss <= kMaxCss);
// The reader page's colour for both schemes is shorter than two colours.
static_assert("color:light-dark(#RRGGBB,#RRGGBB)"sv.size() <=
              "color:#RRGGBB;background-color:#RRGGBB"sv.size());

// Appends to a buffer it borrows; the text is not terminated, so size() is the one mark of its
// end.
class CssBuilder {
  public:
    explicit CssBuilder(std::array<char, kMaxCss>& out) : out_(out) {}

    // The semicolon goes before each property but the first, which leaves none trailing. A
    // property may end in its colon, as in addColour(), with the value written straight after it.
    void add(std::string_view property) {
        if (size_ > 0) {
            out_[size_++] = ';';
        }
        for (char c : property) {
            out_[size_++] = c;
        }
    }
    void addColour(std::string_view property, MircColour colour) {
        add(property);
        hex(colour);
    }
    // Either colour of the scheme, as light-dark() takes them.
    void addSchemeColours(MircColour light, MircColour dark) {
        add("color:light-dark("sv);
        hex(light);
        out_[size_++] = ',';
        hex(dark);
        out_[size_++] = ')';
    }
    // Six digits from the top nibble down: 0xFF7F00 gives "#FF7F00". Bits above the low 24 are not
    // written.
    void hex(MircColour colour) {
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

// makeSpan() copies its three pieces without a check, relying on this sum.
static_assert(kSpanOpen.size() + kLongestCss + kSpanOpenEnd.size() <= MircCodes::kSpanRoom);

// What a step may write, from the longest pieces: before a run, a code's
// held bytes in a span of their own; at the byte after it, the same again,
// then a span switched for the longest marker.
constexpr std::size_t kSpanSwitch =
    "</span>"sv.size() + kSpanOpen.size() + kLongestCss + kSpanOpenEnd.size();
// held_ reaches this size when the sixth background digit lands, just before the colour is set and
// the bytes are dropped.
constexpr std::size_t kHeldText = 7;  // ',' and six hex digits
static_assert(3 * kSpanSwitch + 2 * kHeldText + kBellText.size <= MircCodes::kMaxStep);

}  // namespace

MircColour mircColour(int number) {
    if (number >= 0 && static_cast<std::size_t>(number) < kMircPalette.size()) {
        return static_cast<MircColour>(kMircPalette[static_cast<std::size_t>(number)]);
    }
    return kDefaultColour;
}

namespace {

// The look a key stands for.
MircLook lookOf(std::uint64_t key) {
    // No reversed bit is read here, so a key has to carry its colours already swapped.
    return MircLook{(key & kMircBoldBit) != 0,      (key & kMircItalicBit) != 0,
                    (key & kMircUnderlineBit) != 0, (key & kMircStrikeBit) != 0,
                    (key & kMircMonospaceBit) != 0, mircColourAt(key, kMircFgShift),
                    mircColourAt(key, kMircBgShift)};
}

}  // namespace

MircLook lookOf(const MircStyle& style) {
    MircLook look{style.bold,      style.italic, style.underlined, style.struck,
                  style.monospace, style.fg,     style.bg};
    if (style.reversed) {
        // A default colour would give no CSS and the swap would not show, so the page's own
        // colours stand in. Red on the default background becomes kMircPageBackground on red.
        look.fg = style.bg == kDefaultColour ? kMircPageBackground : style.bg;
        look.bg = style.fg == kDefaultColour ? kMircPageText : style.fg;
    }
    return look;
}

// Unlike a look, this keeps the reversed flag and the colours as set, not swapped.
MircStyle MircCodes::style() const {
    return MircStyle{(style_ & kMircBoldBit) != 0,       (style_ & kMircItalicBit) != 0,
                     (style_ & kMircUnderlineBit) != 0,  (style_ & kMircStrikeBit) != 0,
                     (style_ & kMircMonospaceBit) != 0,  (style_ & kMircReversedBit) != 0,
                     mircColourAt(style_, kMircFgShift), mircColourAt(style_, kMircBgShift)};
}

namespace {

void addFlags(const MircLook& look, CssBuilder& css) {
    if (look.bold) {
        css.add("font-weight:bold"sv);
    }
    if (look.italic) {
        css.add("font-style:italic"sv);
    }
    // Both lines need one declaration: a second text-decoration would replace the first.
    if (look.underlined && look.struck) {
        css.add("text-decoration:underline line-through"sv);
    } else if (look.underlined) {
        css.add("text-decoration:underline"sv);
    } else if (look.struck) {
        css.add("text-decoration:line-through"sv);
    }
    if (look.monospace) {
        css.add("font-family:monospace"sv);
    }
}

}  // namespace

// Returns 0 when the look has nothing set.
std::size_t cssOf(const MircLook& look, std::array<char, kMaxCss>& out) {
    CssBuilder css(out);
    addFlags(look, css);
    if (look.fg != kDefaultColour) {
        css.addColour("color:"sv, look.fg);
    }
    if (look.bg != kDefaultColour) {
        css.addColour("background-color:"sv, look.bg);
    }
    return css.size();
}

std::size_t readableCssOf(const MircLook& look, std::array<char, kMaxCss>& out) {
    CssBuilder css(out);
    addFlags(look, css);
    if (look.bg != kDefaultColour) {
        // On a background of its own, the text is made readable on that,
        // the same in either scheme.
        const auto bg = static_cast<std::uint32_t>(look.bg);
        // Text without a colour starts from kLightText, so a look with just a background still
        // gets both properties.
        const std::uint32_t fg =
            look.fg == kDefaultColour ? kLightText : static_cast<std::uint32_t>(look.fg);
        css.addColour("color:"sv, static_cast<MircColour>(readableOn(fg, bg, kCodeContrast)));
        css.addColour("background-color:"sv, look.bg);
    } else if (look.fg != kDefaultColour) {
        const SchemeColours shown = readableColours(static_cast<std::uint32_t>(look.fg));
        if (shown.light == shown.dark) {
            css.addColour("color:"sv, static_cast<MircColour>(shown.light));
        } else {
            css.addSchemeColours(static_cast<MircColour>(shown.light),
                                 static_cast<MircColour>(shown.dark));
        }
    }
    return css.size();
}

// Sets the colours of a code and moves p past its bytes. When the run ends inside the code, the
// reading state stays in the members and the next call goes on from there.
char* MircCodes::readCode(const char*& p, const char* end, char* out) {
    // A colour code just begun, with all it can take in view: read at once.
    constexpr std::ptrdiff_t kLongest = 5;  // "NN,NN"
    // Five bytes cover the furthest look ahead, the second background digit, so nothing below
    // compares p with end. The comma is looked at before it is taken, so nothing is held or
    // written here, unlike on the slower path.
    if (code_ == Code::Fg && digits_ == 0 && end - p >= kLongest) {
        if (!isAsciiDigit(*p)) {
            setFg(kDefaultColour);
            setBg(kDefaultColour);
        } else {
            int fg = *p++ - '0';
            if (isAsciiDigit(*p)) {
                fg = fg * 10 + (*p++ - '0');
            }
            setFg(mircColour(fg));
            // A comma with no digit after it is text.
            if (p[0] == ',' && isAsciiDigit(p[1])) {
                // For "4,12x" the foreground is 4, the background starts as 1 and becomes 12, and
                // p stops at the x.
                int bg = p[1] - '0';
                p += 2;
                if (isAsciiDigit(*p)) {
                    bg = bg * 10 + (*p++ - '0');
                }
                setBg(mircColour(bg));
            }
        }
        doneReading();
        return out;
    }
    // Bytes are taken until one is refused; that one is left at p, as it belongs to the text.
    while (p != end && continueCode(*p)) {
        ++p;
    }
    return p != end ? endCode(out) : out;
}

// Takes one byte into the open code, or returns false and leaves it to the caller. A third digit
// is refused: "123" is colour 12 and then the text "3".
bool MircCodes::continueCode(char c) {
    switch (code_) {
        case Code::None:
            return false;
        case Code::Fg:
            if (isAsciiDigit(c) && digits_ < 2) {
                value_ = value_ * 10 + (c - '0');
                ++digits_;
                return true;
            }
            // A background only ever follows a foreground.
            if (c == ',' && digits_ > 0) {
                // The foreground is settled now, since value_ and digits_ start again for the
                // background.
                setFg(mircColour(value_));
                code_ = Code::Bg;
                digits_ = 0;
                value_ = 0;
                return true;
            }
            return false;
        case Code::Bg:
            if (!isAsciiDigit(c)) {
                return false;
            }
            value_ = value_ * 10 + (c - '0');
            if (++digits_ == 2) {
                setBg(mircColour(value_));
                doneReading();
            }
            return true;
        case Code::HexFg:
            // Six digits do not end the code yet, as a comma may bring a background. From here
            // held_ starts again with that comma, so the foreground's digits can no longer come
            // back as text.
            if (digits_ == 6) {
                if (c != ',') {
                    return false;
                }
                setFg(value_);
                code_ = Code::HexBg;
                digits_ = 0;
                value_ = 0;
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
            // A sixth background digit completes the code, and the held bytes are dropped because
            // they were a colour.
            if (++digits_ == 6 && code_ == Code::HexBg) {
                setBg(value_);
                doneReading();
                heldSize_ = 0;
            }
            return true;
        }
    }
    return false;
}

// Settles a code that a refused byte or another code has ended. The kind is copied first because
// doneReading() closes the code, while digits_, value_ and held_ are read after it and must
// outlast that call.
char* MircCodes::endReading(char* out) {
    const Code code = code_;
    doneReading();
    switch (code) {
        case Code::None:
            break;
        case Code::Fg:
            if (digits_ == 0) {
                setFg(kDefaultColour);
                setBg(kDefaultColour);
            } else {
                // The background stays as it was: a foreground alone does not reset it.
                setFg(mircColour(value_));
            }
            break;
        case Code::Bg:
            if (digits_ == 0) {
                // continueCode() took the comma before knowing whether a digit followed, so it is
                // written back, already in the new foreground.
                out = heldText(","sv, out);
            } else {
                setBg(mircColour(value_));
            }
            break;
        case Code::HexFg:
            if (digits_ == 6) {
                setFg(value_);
                break;
            }
            // Too few digits for a colour: a bare 0x04, and the digits are text.
            setFg(kDefaultColour);
            setBg(kDefaultColour);
            [[fallthrough]];
        case Code::HexBg:
            // For "FF0000,12" and then a space, the foreground is already red and ",12" is written
            // as text.
            out = heldText(std::string_view(held_.data(), heldSize_), out);
            break;
    }
    heldSize_ = 0;
    return out;
}

char* MircCodes::heldText(std::string_view text, char* out) {
    if (text.empty()) {
        return out;
    }
    // The look goes first, so that the text shows in the colours the code has just set.
    out = showLook(out);
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

// The product's top bits pick the slot, and a key that shares it overwrites the older span. The
// returned reference therefore holds only until the slot is next filled.
const MircCodes::SpanText& MircCodes::makeSpan(std::uint64_t key) {
    SpanText& span = spans_[(key * 0x9E3779B97F4A7C15u) >> (64 - kSpanSlotBits)];
    std::array<char, kMaxCss> css;
    const std::size_t size = readable_ ? readableCssOf(lookOf(key), css) : cssOf(lookOf(key), css);
    char* t = std::copy(kSpanOpen.begin(), kSpanOpen.end(), span.text.data());
    t = std::copy(css.data(), css.data() + size, t);
    t = std::copy(kSpanOpenEnd.begin(), kSpanOpenEnd.end(), t);
    span.size = static_cast<std::size_t>(t - span.text.data());
    span.look = key;
    return span;
}

}  // namespace korvane
