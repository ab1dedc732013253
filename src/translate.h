// What each byte of a chat log becomes in the page.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "dostext.h"

namespace korvane {

// Each flag is 1 while its opening tag has been written and not yet closed.
// Only the same code again or a line end closes a style, so the flags outlive
// a read when a long line comes in pieces, and a style still open at the end
// of the log stays open in the page.
struct StyleState {
    int Bold = 0;
    int Underlined = 0;
    int Red = 0;
};

// The classes up to Greater always become the same text; those from Bold on
// depend on and change the styles.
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
inline constexpr char kBell = 0x07;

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

inline ByteClass classOf(char c) {
    return kByteClasses[static_cast<unsigned char>(c)];
}

// Writes the page form of one byte of the log and updates the styles.
void translateChar(StyleState& state, char c, TextWriter& fo);

// The same as translateChar for each of the bytes in turn, with runs of plain
// bytes copied whole.
void translateRun(StyleState& state, const char* data, std::size_t size, TextWriter& fo);

// Lines up to this long are translated in one go.
inline constexpr std::size_t kMaxLine = 1024;
// Bytes that a line buffer holds beyond its line, for translateLine.
inline constexpr std::size_t kLineSlack = 64;

// translateRun for a line in a buffer that it need not copy: line[size] must
// be zero, and the kLineSlack bytes from there on belong to the buffer.
// The translation reads them in whole blocks but keeps nothing of them.
void translateLine(StyleState& state, const char* line, std::size_t size, TextWriter& fo);

}  // namespace korvane
