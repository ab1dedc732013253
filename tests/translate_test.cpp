#include "translate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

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

// Every way of scanning that this machine has: each is tested.
std::vector<Scan> scans() {
    std::vector<Scan> all;
    for (Scan scan : {Scan::Portable, Scan::Sse2, Scan::Avx2}) {
        if (scanAvailable(scan)) {
            all.push_back(scan);
        }
    }
    return all;
}

const char* nameOf(Scan scan) {
    switch (scan) {
        case Scan::Portable:
            return "portable";
        case Scan::Sse2:
            return "SSE2";
        case Scan::Avx2:
            return "AVX2";
    }
    return "?";
}

// The whole of `in` in one call, with the given way of scanning.
std::string byRun(const std::string& in, StyleState& state, Scan scan = bestScan()) {
    MemorySink sink;
    TextWriter fo(sink);
    const Translated t = translateText(scan, state, in.data(), in.size(), SIZE_MAX, fo);
    EXPECT_EQ(t.used, in.size());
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
        StyleState s1;
        EXPECT_EQ(byCharacter(c.in, s1), dos(c.want)) << c.name;
        for (Scan scan : scans()) {
            StyleState s2;
            EXPECT_EQ(byRun(c.in, s2, scan), dos(c.want)) << c.name << ", " << nameOf(scan);
        }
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

// The text a DOS text stream reads from raw bytes: CRs dropped, nothing
// from a Ctrl-Z on.
std::string streamText(const std::string& raw) {
    std::string text;
    for (char c : raw) {
        if (c == kCtrlZ) {
            break;
        }
        if (c != '\r') {
            text += c;
        }
    }
    return text;
}

TEST(Translate, ReadingRulesOfTheStream) {
    struct RulesCase {
        const char* name;
        std::string raw;
        std::string want;  // line ends as LF
        std::size_t lines;
        bool ended;
    } cases[] = {
        {"empty", "", "", 0, false},
        {"crlf", "a\r\nb\r\n", "a<br>\nb<br>\n", 2, false},
        {"lf only", "a\nb\n", "a<br>\nb<br>\n", 2, false},
        {"lone cr is dropped", "a\rb\n", "ab<br>\n", 1, false},
        {"only crs", "\r\r\r", "", 0, false},
        {"cr cr lf", "x\r\r\n", "x<br>\n", 1, false},
        {"cr lf cr", "\r\n\r", "<br>\n", 1, false},
        {"cr between specials", "<\r>\r\x02", "&lt;&gt;<b>", 0, false},
        {"ctrl-z ends the text",
         "a\nb\x1A"
         "c\nd\n",
         "a<br>\nb", 1, true},
        {"ctrl-z at once",
         "\x1A"
         "a\n",
         "", 0, true},
        {"cr before ctrl-z", "a\r\x1A\n", "a", 0, true},
    };
    for (const auto& c : cases) {
        for (Scan scan : scans()) {
            MemorySink sink;
            TextWriter fo(sink);
            StyleState state;
            const Translated t =
                translateText(scan, state, c.raw.data(), c.raw.size(), SIZE_MAX, fo);
            fo.flush();
            EXPECT_EQ(sink.text(), dos(c.want)) << c.name << ", " << nameOf(scan);
            EXPECT_EQ(t.lines, c.lines) << c.name;
            EXPECT_EQ(t.ended, c.ended) << c.name;
            EXPECT_EQ(t.used, c.ended ? c.raw.find(kCtrlZ) : c.raw.size()) << c.name;
        }
    }
}

TEST(Translate, StopsRightAfterTheLastLineAsked) {
    const std::string raw = "one\r\ntwo\nthree\r\n";
    for (Scan scan : scans()) {
        MemorySink sink;
        TextWriter fo(sink);
        StyleState state;
        Translated t = translateText(scan, state, raw.data(), raw.size(), 2, fo);
        EXPECT_EQ(t.used, raw.find("three")) << nameOf(scan);
        EXPECT_EQ(t.lines, 2u);
        EXPECT_FALSE(t.ended);
        fo.flush();
        EXPECT_EQ(sink.text(), dos("one<br>\ntwo<br>\n"));
    }
}

// The fast paths copy runs in blocks, pair CR with LF, and look up what
// each candidate becomes; whatever the bytes, however they are cut into
// calls, however few lines a call may take and however small the page's
// blocks, every way of scanning must write exactly what translateChar writes
// for the text the stream reads, and report where it stopped.
TEST(Translate, FastPathsMatchCharByCharForAnyBytesAndSplits) {
    std::uint64_t seed = 0x9E3779B97F4A7C15u;
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    const std::string specials = "\x02\x16\x1F\x07\t<>\n\x03\r\r\n";
    for (int round = 0; round < 300; ++round) {
        std::string raw(next() % 3000, '\0');
        const unsigned density = static_cast<unsigned>(next() % 4);
        for (char& c : raw) {
            // Dense or sparse in specials, so runs of every length occur.
            c = next() % 8 < density ? specials[next() % specials.size()]
                                     : static_cast<char>(next() % 256);
        }
        // Most rounds without a Ctrl-Z, so that their ends are tried too.
        if (next() % 4 != 0) {
            for (char& c : raw) {
                c = c == kCtrlZ ? 'z' : c;
            }
        }
        const std::string text = streamText(raw);
        StyleState one;
        const std::string want = byCharacter(text, one);
        const std::size_t stop = std::min(raw.find(kCtrlZ), raw.size());
        const std::size_t maxLines = next() % 2 == 0 ? SIZE_MAX : 1 + next() % 5;
        const std::size_t blockSize = next() % 2 == 0 ? kMinTextBlock : kStreamBlock;
        for (Scan scan : scans()) {
            MemorySink sink(1 + next() % 5000);
            StyleState many;
            std::size_t lines = 0;
            std::size_t at = 0;
            bool ended = false;
            {
                TextWriter fo(sink, blockSize);
                while (at < raw.size() && !ended) {
                    const std::size_t piece =
                        std::min<std::size_t>(raw.size() - at, 1 + next() % 1500);
                    const Translated t =
                        translateText(scan, many, raw.data() + at, piece, maxLines, fo);
                    ASSERT_LE(t.used, piece);
                    ASSERT_LE(t.lines, maxLines);
                    // A call ends at the end of its bytes, at a Ctrl-Z, or
                    // right after the line end that makes maxLines.
                    if (!t.ended && t.used < piece) {
                        ASSERT_EQ(t.lines, maxLines);
                        ASSERT_EQ(raw[at + t.used - 1], '\n');
                    }
                    lines += t.lines;
                    ended = t.ended;
                    at += t.used;
                }
                ASSERT_TRUE(fo.flush());
            }
            ASSERT_EQ(sink.text(), want) << "round " << round << ", " << nameOf(scan);
            EXPECT_EQ(at, stop) << "round " << round;
            EXPECT_EQ(ended, stop < raw.size()) << "round " << round;
            EXPECT_EQ(lines, static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
            EXPECT_EQ(many.Bold, one.Bold);
            EXPECT_EQ(many.Underlined, one.Underlined);
            EXPECT_EQ(many.Red, one.Red);
        }
    }
}

}  // namespace
}  // namespace korvane
