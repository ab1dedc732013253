// The driver under both code sets, every kernel, with the repair and
// without: the reading rules of the stream, where steps stop, and what they
// report, whatever the bytes and however they are cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "codes/classic.h"
#include "codes/mirc.h"
#include "codes/translator.h"
#include "test_util.h"
#include "translator_util.h"

namespace korvane {
namespace {

using test::dos;
using test::kernels;
using test::MemorySink;
using test::referenceRepair;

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

std::string byCharacter(const std::string& text, StyleState& state) {
    MemorySink sink;
    {
        TextWriter fo(sink);
        for (char c : text) {
            translateChar(state, c, fo);
        }
        fo.flush();
    }
    return sink.text();
}

// What the classic set must write with the repair on: the bytes
// translateChar writes unchanged, repaired as one text up to the next byte
// it does not, and that byte as translateChar writes it.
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

using Param = std::tuple<CodeSet, Kernel, bool>;

class Steps : public ::testing::TestWithParam<Param> {
  protected:
    CodeSet codes() const { return std::get<0>(GetParam()); }
    Kernel kernel() const { return std::get<1>(GetParam()); }
    bool repair() const { return std::get<2>(GetParam()); }
    bool classic() const { return codes() == CodeSet::Classic; }

    // The raw bytes in steps of at most `piece` bytes (0: all that is
    // left) and `maxLines` lines, each step's report checked against the
    // bytes it took; then the end of the log. Returns the page body.
    std::string steps(const std::string& raw, std::size_t maxLines,
                      const std::vector<std::size_t>& pieces = {0},
                      std::size_t blockSize = kStreamBlock, std::size_t sinkChunk = SIZE_MAX) {
        MemorySink sink(sinkChunk);
        {
            TextWriter fo(sink, blockSize);
            const auto translator = makeTranslator(codes(), repair(), fo, kernel());
            std::size_t at = 0;
            std::size_t lines = 0;
            bool ended = false;
            bool open = false;
            for (std::size_t i = 0; at < raw.size() && !ended; ++i) {
                const std::size_t p = pieces[i % pieces.size()];
                const std::size_t size = p == 0 ? raw.size() - at : std::min(p, raw.size() - at);
                const std::string_view data(raw.data() + at, size);
                const Taken t = translator->translate(data, maxLines);
                EXPECT_LE(t.used, size);
                EXPECT_LE(t.lines, maxLines);
                const std::string_view took = data.substr(0, t.used);
                EXPECT_EQ(t.lines,
                          static_cast<std::size_t>(std::count(took.begin(), took.end(), '\n')));
                EXPECT_EQ(t.text, t.used - static_cast<std::size_t>(
                                               std::count(took.begin(), took.end(), '\r')));
                EXPECT_EQ(took.find(kCtrlZ), std::string_view::npos);
                // A step ends at the end of its bytes, at a Ctrl-Z, or right
                // after the line end that makes maxLines.
                if (t.ended) {
                    EXPECT_EQ(data[t.used], kCtrlZ);
                } else if (t.used < size) {
                    EXPECT_EQ(t.lines, maxLines);
                    EXPECT_EQ(data[t.used - 1], '\n');
                }
                const std::size_t last = took.find_last_not_of('\r');
                if (last != std::string_view::npos) {
                    open = took[last] != '\n';
                }
                EXPECT_EQ(t.openLine, open);
                lines += t.lines;
                ended = t.ended;
                at += t.used;
                if (testing::Test::HasFailure()) {
                    break;
                }
            }
            const std::string text = streamText(raw);
            EXPECT_EQ(lines, static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
            EXPECT_EQ(ended, raw.find(kCtrlZ) != std::string::npos);
            translator->finish();
            EXPECT_TRUE(fo.flush());
        }
        return sink.text();
    }

    // What the whole log must give: for the classic set, translateChar on
    // the text; for the mIRC set, the portable kernel with every byte a step
    // of its own.
    std::string reference(const std::string& raw) {
        if (classic()) {
            StyleState state;
            const std::string text = streamText(raw);
            return repair() ? repairedByCharacter(text, state) : byCharacter(text, state);
        }
        MemorySink sink;
        {
            TextWriter fo(sink);
            Driver<MircCodes> mirc(fo, repair(), Kernel::Portable);
            for (char c : raw) {
                if (mirc.translate(std::string_view(&c, 1), SIZE_MAX).ended) {
                    break;
                }
            }
            mirc.finish();
            fo.flush();
        }
        return sink.text();
    }
};

TEST_P(Steps, ReadingRulesOfTheStream) {
    const struct {
        const char* name;
        std::string raw;
        std::string classicWant;  // line ends as LF
        std::string mircWant;
        std::size_t lines;
        bool ended;
    } cases[] = {
        {"empty", "", "", "", 0, false},
        {"crlf", "a\r\nb\r\n", "a<br>\nb<br>\n", "a<br>\nb<br>\n", 2, false},
        {"lf only", "a\nb\n", "a<br>\nb<br>\n", "a<br>\nb<br>\n", 2, false},
        {"lone cr is dropped", "a\rb\n", "ab<br>\n", "ab<br>\n", 1, false},
        {"only crs", "\r\r\r", "", "", 0, false},
        {"cr cr lf", "x\r\r\n", "x<br>\n", "x<br>\n", 1, false},
        {"cr lf cr", "\r\n\r", "<br>\n", "<br>\n", 1, false},
        {"cr between specials", "<\r>\r\x02", "&lt;&gt;<b>", "&lt;&gt;", 0, false},
        {"ctrl-z ends the text",
         "a\nb\x1A"
         "c\nd\n",
         "a<br>\nb", "a<br>\nb", 1, true},
        {"ctrl-z at once",
         "\x1A"
         "a\n",
         "", "", 0, true},
        {"cr before ctrl-z", "a\r\x1A\n", "a", "a", 0, true},
    };
    for (const auto& c : cases) {
        MemorySink sink;
        TextWriter fo(sink);
        const auto translator = makeTranslator(codes(), repair(), fo, kernel());
        const Taken t = translator->translate(c.raw, SIZE_MAX);
        translator->finish();
        fo.flush();
        EXPECT_EQ(sink.text(), dos(classic() ? c.classicWant : c.mircWant)) << c.name;
        EXPECT_EQ(t.lines, c.lines) << c.name;
        EXPECT_EQ(t.ended, c.ended) << c.name;
        EXPECT_EQ(t.used, c.ended ? c.raw.find(kCtrlZ) : c.raw.size()) << c.name;
    }
}

TEST_P(Steps, StopsRightAfterTheLastLineAsked) {
    const std::string raw = "one\r\ntwo\nthree\r\n";
    MemorySink sink;
    TextWriter fo(sink);
    const auto translator = makeTranslator(codes(), repair(), fo, kernel());
    const Taken t = translator->translate(raw, 2);
    EXPECT_EQ(t.used, raw.find("three"));
    EXPECT_EQ(t.lines, 2u);
    EXPECT_EQ(t.text, t.used - 1);
    EXPECT_FALSE(t.openLine);
    EXPECT_FALSE(t.ended);
    fo.flush();
    EXPECT_EQ(sink.text(), dos("one<br>\ntwo<br>\n"));
}

// The scans copy runs in blocks, pair CR with LF, and look up what each
// candidate becomes; whatever the bytes, however they are cut into steps,
// however few lines a step may take and however small the page's blocks,
// every kernel must write what the reference writes, and report what it
// took. Dense or sparse in codes and line ends, mostly high bytes or
// mostly ASCII, so that runs of every length meet sequences of every kind;
// long runs too, which go out through the writer.
TEST_P(Steps, AnyBytesInAnyStepsGiveTheReferencePage) {
    std::uint64_t seed = 0x9E3779B97F4A7C15u ^ static_cast<std::uint64_t>(kernel()) << 8 ^
                         static_cast<std::uint64_t>(codes()) << 16 ^ (repair() ? 1u : 0u);
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    const std::string specials =
        "\x02\x03\x04\x0F\x11\x16\x1D\x1E\x1F\x07\t<>\n\r\r\n,0123456789aF";
    const std::string utf8 = "\xC3\xA9\xE2\x80\x99\xF0\x9F\x98\x80\xED\x9F\xBF\xF4\x8F\xBF\xBF";
    for (int round = 0; round < 200; ++round) {
        std::string raw(next() % (next() % 8 == 0 ? 20000 : 3000), '\0');
        const unsigned density = static_cast<unsigned>(next() % 8);
        const unsigned highs = static_cast<unsigned>(next() % 3);
        for (char& c : raw) {
            const unsigned pick = static_cast<unsigned>(next() % 16);
            c = pick < density     ? specials[next() % specials.size()]
                : pick < 8 + highs ? (highs == 0 ? static_cast<char>(' ' + next() % 95)
                                                 : utf8[next() % utf8.size()])
                : pick < 12        ? static_cast<char>(next() % 256)
                                   : static_cast<char>(' ' + next() % 95);
        }
        // Most rounds without a Ctrl-Z, so that their ends are tried too.
        if (next() % 4 != 0) {
            std::replace(raw.begin(), raw.end(), kCtrlZ, 'z');
        }
        const std::string want = reference(raw);
        const std::size_t maxLines = next() % 2 == 0 ? SIZE_MAX : 1 + next() % 5;
        const std::size_t blockSize = next() % 2 == 0 ? kMinTextBlock : kStreamBlock;
        std::vector<std::size_t> pieces;
        for (int i = 0; i < 8; ++i) {
            pieces.push_back(1 + next() % (next() % 2 == 0 ? 100 : 2000));
        }
        ASSERT_EQ(steps(raw, maxLines, pieces, blockSize, 1 + next() % 5000), want)
            << "round " << round;
        ASSERT_FALSE(HasFailure()) << "round " << round;
    }
}

std::vector<Param> everyCombination() {
    std::vector<Param> all;
    for (CodeSet codes : {CodeSet::Classic, CodeSet::Mirc}) {
        for (Kernel kernel : kernels()) {
            for (bool repair : {false, true}) {
                all.emplace_back(codes, kernel, repair);
            }
        }
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Driver, Steps, ::testing::ValuesIn(everyCombination()),
                         [](const ::testing::TestParamInfo<Param>& p) {
                             return std::string(std::get<0>(p.param) == CodeSet::Classic
                                                    ? "classic_"
                                                    : "mirc_") +
                                    kernelName(std::get<1>(p.param)) +
                                    (std::get<2>(p.param) ? "_repaired" : "");
                         });

TEST(Kernels, TheVariableNamesOneOrTheBestIsTaken) {
    const Kernel best = kernelFor(nullptr);
    EXPECT_EQ(best, kernels().back());
    for (Kernel kernel : kernels()) {
        EXPECT_EQ(kernelFor(kernelName(kernel)), kernel);
    }
    EXPECT_EQ(kernelFor("portable"), Kernel::Portable);
    EXPECT_EQ(kernelFor("no such kernel"), best);
    EXPECT_EQ(kernelFor(""), best);
}

}  // namespace
}  // namespace korvane
