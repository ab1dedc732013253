/*
 * Translates small texts with the classic codes by two routes and expects the same markup:
 * translateChar takes one byte at a time with a StyleState owned by the caller, while
 * Driver<ClassicCodes> takes whole runs on a given kernel. byCharacter and byRun wrap these
 * routes, each writing through a TextWriter into a MemorySink. One table of cases goes through
 * both, on the kernels that kernels() lists. The last test switches on the Driver's UTF-8 repair
 * and feeds it raw bytes whole and in two pieces.
 */
#include "codes/classic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "codes/translator.h"
#include "test_util.h"
#include "translator_util.h"

namespace korvane {
namespace {

using test::dos;
using test::feed;
using test::kernels;
using test::MemorySink;

// The caller keeps the state, so a second call goes on with the styles the first one left open.
std::string byCharacter(const std::string& in, StyleState& state) {
    MemorySink sink;
    {
        TextWriter fo(sink);
        for (char c : in) {
            translateChar(state, c, fo);
        }
        // The writer may still hold text until it is flushed, so the sink is read after this.
        fo.flush();
    }
    return sink.text();
}

// The whole of `in` in one step, with the given kernel.
std::string byRun(const std::string& in, Kernel kernel = chosenKernel()) {
    MemorySink sink;
    {
        TextWriter fo(sink);
        Driver<ClassicCodes> translator(fo, false, kernel);
        const Taken t = translator.translate(in, SIZE_MAX);
        EXPECT_EQ(t.used, in.size());
        translator.finish();
        fo.flush();
    }
    return sink.text();
}

struct Case {
    const char* name;
    std::string in;
    std::string want;  // line ends as LF; the page holds CR LF
};

// At a line end the open styles close as bold, underline, red, however they were opened. Within a
// line a code closes just its own tag, so tags may overlap. A third red code opens the font again,
// and the line end closes it. Literals are split where the next letter is a hex digit: 0x02
// followed by b would be read as the one byte 0x2B.
const Case kCases[] = {
    {"bold pair", "\x02hi\x02\n", "<b>hi</b><br>\n"},
    {"underline is 0x16", "\x16u\x16", "<u>u</u>"},
    {"red is 0x1F", "\x1Fr\x1F", "<font color=#FF0000>r</font>"},
    {"bold closes before underline at line end",
     "\x16"
     "a\x02"
     "b\n",
     "<u>a<b>b</b></u><br>\n"},
    {"closing order is fixed whatever the opening order", "\x1F\x16\x02x\n",
     "<font color=#FF0000><u><b>x</b></u></font><br>\n"},
    {"toggle at once", "\x02\x02", "<b></b>"},
    {"red three times then line end", "\x1F\x1F\x1F\n",
     "<font color=#FF0000></font><font color=#FF0000></font><br>\n"},
    {"tags overlap instead of nesting",
     "\x02"
     "a\x16"
     "b\x02"
     "c\x16",
     "<b>a<u>b</b>c</u>"},
    {"only angle brackets are escaped", "<&>\"'", "&lt;&&gt;\"'"},
    {"tab", "a\tb", "a ^ b"},
    {"bell stands on a line of its own",
     "a\x07"
     "b",
     "a\n[*bell*]\nb"},
    {"bell leaves styles open", "\x02\x07x", "<b>\n[*bell*]\nx"},
    {"line end without styles", "\n", "<br>\n"},
    {"colour codes pass through",
     "\x03"
     "04,12red\x0F",
     "\x03"
     "04,12red\x0F"},
    {"high bytes pass through", "\x80\xE9\xFF", "\x80\xE9\xFF"},
    {"zero byte passes through", std::string("a\0b", 3), std::string("a\0b", 3)},
    {"a style open at the end stays open", "\x02open", "<b>open"},
};

TEST(Translate, EachCaseGivesItsMarkupByteByByteAndOnEveryKernel) {
    for (const Case& c : kCases) {
        StyleState s1;
        EXPECT_EQ(byCharacter(c.in, s1), dos(c.want)) << c.name;
        for (Kernel kernel : kernels()) {
            EXPECT_EQ(byRun(c.in, kernel), dos(c.want)) << c.name << ", " << kernelName(kernel);
        }
    }
}

TEST(Translate, LineEndClearsEveryFlag) {
    StyleState state;
    byCharacter("\x02\x16\x1F", state);
    EXPECT_EQ(state.bold + state.underlined + state.red, 3);
    byCharacter("\n", state);
    EXPECT_EQ(state.bold + state.underlined + state.red, 0);
}

TEST(Translate, FlagsCarryAcrossCalls) {
    // A long line reaches the translator in pieces.
    MemorySink sink;
    TextWriter fo(sink);
    Driver<ClassicCodes> translator(fo, false);
    // This piece has no line end, so bold stays set in the Driver: the next piece starts without a
    // second bold tag, and its line end closes the first.
    translator.translate(
        "\x02"
        "first",
        SIZE_MAX);
    EXPECT_EQ(translator.codes().styles().bold, 1);
    translator.translate("second\n", SIZE_MAX);
    fo.flush();
    EXPECT_EQ(sink.text(), dos("<b>firstsecond</b><br>\n"));
}

TEST(Translate, EveryOtherByteIsWrittenUnchanged) {
    const std::string specials = "\x02\x16\x1F\x07\t<>\n";
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        // std::string::find does not match the terminating NUL, so byte 0 is tested too: 248 of
        // the 256 values, all but the eight that have a translation of their own.
        if (specials.find(c) != std::string::npos) {
            continue;
        }
        StyleState state;
        EXPECT_EQ(byCharacter(std::string(1, c), state), std::string(1, c)) << "byte " << b;
    }
}

// ---- With the UTF-8 repair --------------------------------------------------

// The raw bytes in the given pieces through one repair, which is ended
// unless a Ctrl-Z ended the text.
std::string repairedByRun(const std::vector<std::string_view>& pieces, Kernel kernel) {
    MemorySink sink;
    {
        TextWriter fo(sink);
        Driver<ClassicCodes> translator(fo, true, kernel);
        for (std::string_view piece : pieces) {
            if (!feed(translator, piece)) {
                break;
            }
        }
        // finish comes before flush, since a sequence still held at the end of the text, as in the
        // case ending in F0 9F, is written through `fo` here.
        translator.finish();
        fo.flush();
    }
    return sink.text();
}

TEST(Translate, RepairSeesTheTextTheStreamReads) {
    const struct {
        const char* name;
        std::string raw;
        std::string want;  // line ends as LF
    } cases[] = {
        {"valid sequences pass", "He\xE2\x80\x99s \xF0\x9F\x98\x80\r\n",
         "He\xE2\x80\x99s \xF0\x9F\x98\x80<br>\n"},
        {"latin-1 bytes are repaired", "caf\xE9 \x80\x81\r\n",
         "caf\xC3\xA9 \xE2\x82\xAC\xC2\x81<br>\n"},
        {"a CR inside a sequence is invisible", "\xE2\r\x80\r\r\x99\n", "\xE2\x80\x99<br>\n"},
        {"a line end cuts a sequence short", "\xE2\x80\r\n\x99",
         "\xC3\xA2\xE2\x82\xAC<br>\n\xE2\x84\xA2"},
        {"a code cuts a sequence short", "\xC3\x02\xA9\x02", "\xC3\x83<b>\xC2\xA9</b>"},
        {"so does a colour code that passes through", "\xC3\x03\xA9", "\xC3\x83\x03\xC2\xA9"},
        {"and an escape", "\xE2\x80<\x99", "\xC3\xA2\xE2\x82\xAC&lt;\xE2\x84\xA2"},
        {"a Ctrl-Z ends the log and the sequence", "\xF0\x9F\x98\x1A\x80",
         "\xC3\xB0\xC5\xB8\xCB\x9C"},
        {"the end of the log ends it too", "ok \xF0\x9F", "ok \xC3\xB0\xC5\xB8"},
        {"overlong forms and surrogates are invalid", "\xC0\xAF\xED\xA0\x80",
         "\xC3\x80\xC2\xAF\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
    };
    for (const auto& c : cases) {
        const std::string want = dos(c.want);
        const std::string_view all(c.raw);
        for (Kernel kernel : kernels()) {
            EXPECT_EQ(repairedByRun({all}, kernel), want) << c.name << ", " << kernelName(kernel);
            // The cuts run from 0 to the full size, so one piece is empty at either end, and a cut
            // may fall between CR and LF or inside a sequence. The result must be that of the
            // uncut text.
            for (std::size_t i = 0; i <= all.size(); ++i) {
                ASSERT_EQ(repairedByRun({all.substr(0, i), all.substr(i)}, kernel), want)
                    << c.name << ", " << kernelName(kernel) << ", cut at " << i;
            }
        }
    }
}

}  // namespace
}  // namespace korvane
