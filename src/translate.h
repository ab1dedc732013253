// What each byte of a chat log becomes in the page.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "charset.h"
#include "dostext.h"

namespace korvane {

// Each flag is 1 while its opening tag has been written and not yet closed.
// Only the same code again or a line end closes a style, so the flags outlive
// a block when a long line spans several, and a style still open at the end
// of the log stays open in the page.
struct StyleState {
    int Bold = 0;
    int Underlined = 0;
    int Red = 0;
};

// The classes up to Greater always become the same text; those from Bold to
// LineEnd depend on and change the styles. Return and EndOfText are the
// reading rules of a DOS text stream: translateText drops every CR and stops
// at a Ctrl-Z, so that translateChar, which is given text already read, never
// meets either and treats them as plain.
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
    Return,
    EndOfText,
};

inline constexpr char kBoldCode = 0x02;
inline constexpr char kUnderlineCode = 0x16;
inline constexpr char kRedCode = 0x1F;
inline constexpr char kBell = 0x07;
inline constexpr char kCtrlZ = 0x1A;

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
    classes['\r'] = ByteClass::Return;
    classes[kCtrlZ] = ByteClass::EndOfText;
    return classes;
}
inline constexpr std::array<ByteClass, 256> kByteClasses = makeByteClasses();

// What a scan for bytes that are not plain text flags, under either set of
// codes: every byte below 0x20, and '<' and '>'. A superset, cheap to test
// many bytes at a time; the code set's byte table has the last word.
constexpr bool mayBeSpecial(unsigned char b) {
    return b < 0x20 || b == '<' || b == '>';
}

constexpr ByteClass classOf(char c) {
    return kByteClasses[static_cast<unsigned char>(c)];
}

// Writes the page form of one byte of the log's text and updates the styles.
// This is the statement of what each byte becomes; translateText must write
// exactly what it writes.
void translateChar(StyleState& state, char c, TextWriter& fo);

// The ways translateText can find the bytes it must look at. Portable runs
// anywhere; the others where the processor has them.
enum class Scan { Portable, Sse2, Avx2 };
bool scanAvailable(Scan scan);
// The fastest that this machine has.
Scan bestScan();

struct Translated {
    std::size_t used;   // bytes of data taken
    std::size_t lines;  // line ends among them
    bool ended;         // stopped at a Ctrl-Z, which data[used] is
};

// Translates raw bytes of the log as a DOS text stream reads them: every CR
// is dropped, and a Ctrl-Z ends the text. The result is what translateChar
// writes for each byte of that text in turn. Stops after the line end that
// makes `maxLines` (at least 1), at a Ctrl-Z, or at the end of data; the
// styles carry on into the next call, so data may be cut anywhere.
Translated translateText(StyleState& state, const char* data, std::size_t size,
                         std::size_t maxLines, TextWriter& fo);
// The same with the given way of scanning, which must be available.
Translated translateText(Scan scan, StyleState& state, const char* data, std::size_t size,
                         std::size_t maxLines, TextWriter& fo);

// The same for a log that is to be valid UTF-8: the bytes translateChar
// writes unchanged go through `repair`, which lasts for the whole log. The
// text the stream reads is what the repair sees, so a CR inside a sequence
// does not break it; every other byte that is not plain, the line end among
// them, gives up a sequence cut short. A Ctrl-Z does too, as the end of the
// log; where the input ends without one, endRepair() must follow.
Translated translateText(StyleState& state, Utf8Repair& repair, const char* data, std::size_t size,
                         std::size_t maxLines, TextWriter& fo);
Translated translateText(Scan scan, StyleState& state, Utf8Repair& repair, const char* data,
                         std::size_t size, std::size_t maxLines, TextWriter& fo);
// Writes what the repair still holds, its bytes fallen back one by one:
// at the end of the log, or where something that is not text cuts a
// sequence short.
void endRepair(Utf8Repair& repair, TextWriter& fo);
// Writes text through the repair, in pieces that fit any writer's block.
void writeRepaired(Utf8Repair& repair, const char* data, std::size_t size, TextWriter& fo);

}  // namespace korvane
