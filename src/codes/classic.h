// The classic code set: bold 0x02, underline 0x16 and red 0x1F, each a
// toggle of its own tag, all closed at a line end. translateChar is the
// statement of what each byte becomes; the driver's step table is made from
// the same function, translateTo.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codes/common.h"
#include "io/blockio.h"

namespace korvane {

// Each flag is 1 while its opening tag has been written and not yet closed.
// Only the same code again or a line end closes a style, so the flags outlive
// a block when a long line spans several, and a style still open at the end
// of the log stays open in the page.
struct StyleState {
    int bold = 0;
    int underlined = 0;
    int red = 0;
};

// The classes up to Greater always become the same text; those from Bold on
// depend on and change the styles. CR and Ctrl-Z are plain here: the driver
// applies the stream's reading rules before any byte reaches the code set.
enum class ByteClass : std::uint8_t {
    Plain,  // written unchanged
    Bell,
    Tab,
    Less,
    Greater,
    Bold,
    Underline,
    Red,
    LineEnd,
};

inline constexpr char kBoldCode = 0x02;
inline constexpr char kUnderlineCode = 0x16;
inline constexpr char kRedCode = 0x1F;

constexpr std::array<ByteClass, 256> makeByteClasses() {
    std::array<ByteClass, 256> classes{};  // all Plain
    classes[kBoldCode] = ByteClass::Bold;
    classes[kUnderlineCode] = ByteClass::Underline;
    classes[kRedCode] = ByteClass::Red;
    classes[kBell] = ByteClass::Bell;
    classes['\t'] = ByteClass::Tab;
    classes['<'] = ByteClass::Less;
    classes['>'] = ByteClass::Greater;
    classes['\n'] = ByteClass::LineEnd;
    return classes;
}
inline constexpr std::array<ByteClass, 256> kByteClasses = makeByteClasses();

constexpr ByteClass classOf(char c) {
    return kByteClasses[static_cast<unsigned char>(c)];
}

static_assert(onlyCandidatesAreSpecial(kByteClasses));

// Writes the page form of one byte of the log's text and updates the styles.
// This is the statement of what each byte becomes; the driver must write
// exactly what it writes for each byte of the text the stream reads.
void translateChar(StyleState& state, char c, TextWriter& page);

namespace classic {

inline constexpr DosText kBoldOn = dosText("<b>");
inline constexpr DosText kBoldOff = dosText("</b>");
inline constexpr DosText kUnderlineOn = dosText("<u>");
inline constexpr DosText kUnderlineOff = dosText("</u>");
inline constexpr DosText kRedOn = dosText("<font color=#FF0000>");
inline constexpr DosText kRedOff = dosText("</font>");

// What each byte becomes when it touches no style: itself, or a fixed text.
inline constexpr std::array<DosText, 256> kFixedTexts = makeFixedTexts<256>();

// The most that one byte becomes: a line end that closes all three styles.
inline constexpr std::size_t kMaxExpansion =
    kBoldOff.size + kUnderlineOff.size + kRedOff.size + kBreak.size;
static_assert(kMaxExpansion >= kRedOn.size && kMaxExpansion >= kBellText.size);

// What `c` of the text becomes and how it changes the styles: the pieces
// are handed to out.add() in turn. translateChar and the step table below
// both come from here.
template <class Out>
constexpr void translateTo(StyleState& state, char c, Out& out) {
    switch (classOf(c)) {
        case ByteClass::Bold:
            out.add(state.bold ? kBoldOff : kBoldOn);
            state.bold = !state.bold;
            return;
        case ByteClass::Underline:
            out.add(state.underlined ? kUnderlineOff : kUnderlineOn);
            state.underlined = !state.underlined;
            return;
        case ByteClass::Red:
            out.add(state.red ? kRedOff : kRedOn);
            state.red = !state.red;
            return;
        case ByteClass::LineEnd:
            // Always bold, underline, font, whatever order they opened in.
            if (state.bold) {
                out.add(kBoldOff);
            }
            if (state.underlined) {
                out.add(kUnderlineOff);
            }
            if (state.red) {
                out.add(kRedOff);
            }
            state = StyleState{};
            out.add(kBreak);
            return;
        default:
            out.add(kFixedTexts[static_cast<unsigned char>(c)]);
    }
}

// Collects the pieces into one text.
struct Collect {
    DosText text;
    constexpr void add(const DosText& piece) {
        for (std::size_t i = 0; i < piece.size; ++i) {
            text.data[text.size++] = piece.data[i];
        }
    }
};

// The styles as three bits, so that what a byte becomes can be looked up
// instead of decided by branches the processor cannot foresee.
inline constexpr unsigned kStyleSets = 8;

constexpr unsigned styleBits(const StyleState& s) {
    return (s.bold ? 1u : 0u) | (s.underlined ? 2u : 0u) | (s.red ? 4u : 0u);
}

constexpr StyleState styleState(unsigned bits) {
    return StyleState{static_cast<int>(bits & 1), static_cast<int>(bits >> 1 & 1),
                      static_cast<int>(bits >> 2 & 1)};
}

// What one candidate byte becomes in the page under some styles. A whole
// cache line each: the table is small, and finding a step is a shift.
struct alignas(64) Step {
    std::array<char, kDosTextRoom> text{};
    std::uint8_t size = 0;
    std::uint8_t styles = 0;  // afterwards
};

// Candidates get rows of the step table in byte order; each row holds a
// step for every set of styles. kRows gives where a byte's row starts.
constexpr std::array<std::uint16_t, 256> makeRows() {
    std::array<std::uint16_t, 256> rows{};
    std::uint16_t next = 0;
    for (std::size_t b = 0; b < rows.size(); ++b) {
        if (mayBeSpecial(static_cast<unsigned char>(b))) {
            rows[b] = next;
            next = static_cast<std::uint16_t>(next + kStyleSets);
        }
    }
    return rows;
}
inline constexpr std::array<std::uint16_t, 256> kRows = makeRows();

constexpr std::size_t countCandidates() {
    std::size_t n = 0;
    for (unsigned b = 0; b < 256; ++b) {
        n += mayBeSpecial(static_cast<unsigned char>(b)) ? 1 : 0;
    }
    return n;
}

using StepTable = std::array<Step, countCandidates() * kStyleSets>;

// Every candidate under every set of styles, from translateTo.
constexpr StepTable makeSteps() {
    StepTable steps{};
    for (unsigned b = 0; b < 256; ++b) {
        if (!mayBeSpecial(static_cast<unsigned char>(b))) {
            continue;
        }
        for (unsigned bits = 0; bits < kStyleSets; ++bits) {
            Step& step = steps[kRows[b] + bits];
            StyleState state = styleState(bits);
            Collect out;
            translateTo(state, static_cast<char>(b), out);
            step.text = out.text.data;
            step.size = static_cast<std::uint8_t>(out.text.size);
            step.styles = static_cast<std::uint8_t>(styleBits(state));
        }
    }
    return steps;
}
inline constexpr StepTable kSteps = makeSteps();

}  // namespace classic

// The classic set as the driver plugs it in: each candidate byte is one
// look-up in the step table.
class ClassicCodes {
  public:
    // The driver copies text unseen: no byte of it is any code's.
    static constexpr bool kReadsText = false;
    // The most one byte writes, and what its store may write beyond that.
    static constexpr std::size_t kMaxStep = classic::kMaxExpansion;
    static constexpr std::size_t kStoreSlop = kDosTextRoom;

    // What the candidate byte c becomes (a CR or a Ctrl-Z never comes).
    char* special(char c, char* out) {
        const classic::Step& step =
            classic::kSteps[classic::kRows[static_cast<unsigned char>(c)] + styles_];
        std::memcpy(out, step.text.data(), kDosTextRoom);
        styles_ = step.styles;
        return out + step.size;
    }
    // Unused: kReadsText is false.
    char* text(const char*&, const char*, char* out) { return out; }
    // A style open at the end of the log stays open.
    char* finish(char* out) { return out; }

    StyleState styles() const { return classic::styleState(styles_); }

  private:
    unsigned styles_ = 0;
};

}  // namespace korvane
