#include "translate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "test_util.h"

namespace korvane {
namespace {

using test::dos;
using test::MemorySink;

std::string byCharacter(const std::string& in, StyleState& state) {
    MemorySink sink;
    {
        TextWriter fo(sink);
        for (char c : in) {
            translateChar(state, c, fo);
        }
        fo.flush();
    }
    return sink.text();
}

std::string byRun(const std::string& in, StyleState& state) {
    MemorySink sink;
    TextWriter fo(sink);
    translateRun(state, in.data(), in.size(), fo);
    fo.flush();
    return sink.text();
}

struct Case {
    const char* name;
    std::string in;
    std::string want;  // line ends as LF; the page holds CR LF
};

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

TEST(Translate, TableOfCases) {
    for (const Case& c : kCases) {
        StyleState s1, s2;
        EXPECT_EQ(byCharacter(c.in, s1), dos(c.want)) << c.name;
        EXPECT_EQ(byRun(c.in, s2), dos(c.want)) << c.name;
    }
}

TEST(Translate, LineEndClearsEveryFlag) {
    StyleState state;
    byCharacter("\x02\x16\x1F", state);
    EXPECT_EQ(state.Bold + state.Underlined + state.Red, 3);
    byCharacter("\n", state);
    EXPECT_EQ(state.Bold + state.Underlined + state.Red, 0);
}

TEST(Translate, FlagsCarryAcrossCalls) {
    // A long line reaches the translator in pieces.
    StyleState state;
    std::string out = byRun(
        "\x02"
        "first",
        state);
    out += byRun("second\n", state);
    EXPECT_EQ(out, dos("<b>firstsecond</b><br>\n"));
}

TEST(Translate, EveryOtherByteIsWrittenUnchanged) {
    const std::string specials = "\x02\x16\x1F\x07\t<>\n";
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        if (specials.find(c) != std::string::npos) {
            continue;
        }
        StyleState state;
        EXPECT_EQ(byCharacter(std::string(1, c), state), std::string(1, c)) << "byte " << b;
    }
}

// The fast path copies runs in blocks and handles the candidates it finds;
// whatever the bytes and however a line is cut into calls, both of its entries
// must write exactly what the byte-by-byte translation writes.
TEST(Translate, FastPathMatchesCharByCharForAnyBytesAndSplits) {
    std::uint64_t seed = 0x9E3779B97F4A7C15u;
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    const std::string specials = "\x02\x16\x1F\x07\t<>\n\x03";
    for (int round = 0; round < 300; ++round) {
        std::string in(next() % 3000, '\0');
        const unsigned density = static_cast<unsigned>(next() % 4);
        for (char& c : in) {
            // Dense or sparse in specials, so runs of every length occur.
            c = next() % 8 < density ? specials[next() % specials.size()]
                                     : static_cast<char>(next() % 256);
        }
        StyleState one, many, lines;
        const std::string want = byCharacter(in, one);
        MemorySink sink, lineSink;
        TextWriter fo(sink), lineFo(lineSink);
        // translateLine reads past the line: give it a buffer with the slack,
        // holding stale bytes as a line buffer does.
        std::string buffer(kMaxLine + kLineSlack, '<');
        for (std::size_t at = 0; at < in.size();) {
            const std::size_t piece = std::min<std::size_t>(in.size() - at, 1 + next() % 1500);
            translateRun(many, in.data() + at, piece, fo);
            const std::size_t line = std::min(piece, kMaxLine);
            buffer.replace(0, line, in, at, line);
            buffer[line] = '\0';
            translateLine(lines, buffer.data(), line, lineFo);
            translateRun(lines, in.data() + at + line, piece - line, lineFo);
            at += piece;
        }
        fo.flush();
        lineFo.flush();
        ASSERT_EQ(sink.text(), want) << "round " << round;
        ASSERT_EQ(lineSink.text(), want) << "round " << round;
        for (const StyleState* s : {&many, &lines}) {
            EXPECT_EQ(s->Bold, one.Bold);
            EXPECT_EQ(s->Underlined, one.Underlined);
            EXPECT_EQ(s->Red, one.Red);
        }
    }
}

}  // namespace
}  // namespace korvane
