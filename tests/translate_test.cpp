#include "translate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "test_util.h"

namespace korvane {
namespace {

using test::dos;
using test::MemorySink;
using test::referenceRepair;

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

// ---- With the UTF-8 repair --------------------------------------------------

// What translateText must write with the repair on: the bytes translateChar
// writes unchanged, repaired as one text up to the next byte it does not,
// and that byte as translateChar writes it.
std::string repairedByCharacter(const std::string& text, StyleState& state) {
    std::string out;
    std::string run;
    for (char c : text) {
        if (classOf(c) == ByteClass::Plain) {
            run += c;
            continue;
        }
        out += referenceRepair(run);
        run.clear();
        out += byCharacter(std::string(1, c), state);
    }
    return out + referenceRepair(run);
}

// The raw bytes in the given pieces through one repair, which is ended
// unless a Ctrl-Z ended the text.
std::string repairedByRun(const std::vector<std::string_view>& pieces, Scan scan,
                          std::size_t blockSize = kStreamBlock) {
    MemorySink sink;
    {
        TextWriter fo(sink, blockSize);
        StyleState state;
        Utf8Repair repair;
        bool ended = false;
        for (std::string_view piece : pieces) {
            for (std::size_t at = 0; at < piece.size() && !ended;) {
                const Translated t = translateText(scan, state, repair, piece.data() + at,
                                                   piece.size() - at, SIZE_MAX, fo);
                at += t.used;
                ended = t.ended;
            }
        }
        if (!ended) {
            endRepair(repair, fo);
        }
        EXPECT_FALSE(repair.holding());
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
        for (Scan scan : scans()) {
            EXPECT_EQ(repairedByRun({all}, scan), want) << c.name << ", " << nameOf(scan);
            for (std::size_t i = 0; i <= all.size(); ++i) {
                ASSERT_EQ(repairedByRun({all.substr(0, i), all.substr(i)}, scan), want)
                    << c.name << ", " << nameOf(scan) << ", cut at " << i;
            }
        }
    }
}

// As for the plain fast paths: any bytes, any pieces, blocks of any size,
// mostly high bytes so that sequences of every kind meet runs of every
// length; long runs too, which go out in pieces of their own.
TEST(Translate, RepairedFastPathsMatchAReference) {
    std::uint64_t seed = 0x2545F4914F6CDD1Du;
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    const std::string specials = "\x02\x16\x07\t<>\n\x03\r\r\n";
    const std::string utf8 = "\xC3\xA9\xE2\x80\x99\xF0\x9F\x98\x80\xED\x9F\xBF\xF4\x8F\xBF\xBF";
    for (int round = 0; round < 300; ++round) {
        std::string raw(next() % 6000, '\0');
        const unsigned density = static_cast<unsigned>(next() % 4);
        for (std::size_t i = 0; i < raw.size(); ++i) {
            const unsigned pick = static_cast<unsigned>(next() % 16);
            raw[i] = pick < density ? specials[next() % specials.size()]
                     : pick < 8     ? utf8[next() % utf8.size()]
                     : pick < 12    ? static_cast<char>(0x80 + next() % 128)
                                    : static_cast<char>(' ' + next() % 95);
        }
        if (raw.empty()) {
            continue;
        }
        // Some rounds end at a Ctrl-Z, most at the end of the bytes.
        if (next() % 4 == 0) {
            raw[next() % raw.size()] = kCtrlZ;
        }
        StyleState one;
        const std::string want = repairedByCharacter(streamText(raw), one);
        std::vector<std::string_view> pieces;
        const std::string_view all(raw);
        for (std::size_t at = 0; at < all.size();) {
            const std::size_t n = std::min<std::size_t>(all.size() - at, 1 + next() % 1500);
            pieces.push_back(all.substr(at, n));
            at += n;
        }
        const std::size_t blockSize = next() % 2 == 0 ? kMinTextBlock : kStreamBlock;
        for (Scan scan : scans()) {
            ASSERT_EQ(repairedByRun(pieces, scan, blockSize), want)
                << "round " << round << ", " << nameOf(scan);
        }
    }
}

}  // namespace
}  // namespace korvane
