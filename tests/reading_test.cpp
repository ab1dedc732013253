// The reading rules of a DOS text stream, in one table run over every
// consumer of the raw bytes under every kernel: both code sets' pages, the
// reader page and the scan of its nick changes each read a log as the text
// of its lines, however the log is cut, and the translators say the same of
// what they took.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "codes/translator.h"
#include "page/nickchanges.h"
#include "page/readerpage.h"
#include "test_util.h"
#include "translator_util.h"

namespace korvane {
namespace {

using test::kernels;
using test::MemorySink;

enum class Consumer { ClassicCodes, MircCodes, ReaderPage, NickChanges };
constexpr Consumer kConsumers[] = {Consumer::ClassicCodes, Consumer::MircCodes,
                                   Consumer::ReaderPage, Consumer::NickChanges};

const char* nameOf(Consumer consumer) {
    switch (consumer) {
        case Consumer::ClassicCodes:
            return "classic";
        case Consumer::MircCodes:
            return "mirc";
        case Consumer::ReaderPage:
            return "reader";
        case Consumer::NickChanges:
            return "nickchanges";
    }
    return "?";
}

// What a consumer made of a log: its page, or the nick changes it found and
// the colours they leave; and, for a translator, the sums of what its steps
// took, and whether each step that took maxLines lines stopped right after
// the last.
struct Reading {
    std::string made;
    Taken total;
    bool stopsAfterTheLastLine = true;
};

// Reads `log` in the pieces that `cuts` make, in steps of at most maxLines.
Reading read(Consumer consumer, Kernel kernel, std::string_view log,
             const std::vector<std::size_t>& cuts, std::size_t maxLines = SIZE_MAX) {
    std::vector<std::string_view> pieces;
    std::size_t from = 0;
    for (const std::size_t cut : cuts) {
        pieces.push_back(log.substr(from, cut - from));
        from = cut;
    }
    pieces.push_back(log.substr(from));
    Reading reading;
    if (consumer == Consumer::NickChanges) {
        NickChangeScan scan(LogFormat::Generic, kernel);
        for (const std::string_view piece : pieces) {
            scan.scan(piece);
        }
        NickColours colours = scan.colours();
        reading.made = std::to_string(scan.changes());
        for (const char* nick : {"alice", "bob", "carol"}) {
            reading.made += " " + std::to_string(colours.colourOf(nick));
        }
        return reading;
    }
    MemorySink sink;
    {
        TextWriter page(sink, kMinTextBlock);
        std::unique_ptr<Translator> translator;
        if (consumer == Consumer::ReaderPage) {
            translator = std::make_unique<ReaderTranslator>(page, CodeSet::Mirc, true, kernel);
        } else {
            translator =
                makeTranslator(consumer == Consumer::MircCodes ? CodeSet::Mirc : CodeSet::Classic,
                               false, page, kernel);
        }
        Taken& total = reading.total;
        for (std::string_view piece : pieces) {
            while (!piece.empty() && !total.ended) {
                const Taken t = translator->translate(piece, maxLines);
                reading.stopsAfterTheLastLine &=
                    t.lines < maxLines || (t.lines == maxLines && piece[t.used - 1] == '\n');
                piece.remove_prefix(t.used);
                total.used += t.used;
                total.text += t.text;
                total.lines += t.lines;
                total.openLine = t.openLine;
                total.ended = t.ended;
            }
        }
        translator->finish();
        EXPECT_TRUE(page.flush());
    }
    reading.made = sink.text();
    return reading;
}

struct Case {
    std::string name;
    std::string log;
    // What the lines hold as the rules read them: no CR, nothing from a
    // Ctrl-Z on, no byte order mark.
    std::string text;
    // The log starts with a byte order mark, which the code sets keep as
    // text.
    bool mark;
    Taken want;  // what all the steps took
};

std::vector<Case> cases() {
    // Before a line whose CR LF stands across two windows of the scans, and
    // a line longer than a window with CRs alone in it.
    const std::string across = std::string(33, 'x') + "\n";
    const std::string crs = std::string(70, 'y') + "\r" + std::string(60, 'z') + "\rw\r\n";
    return {
        {"CrCrLf", "a\r\r\nb\r\n", "a\nb\n", false, {7, 4, 2, false, false}},
        {"ALoneCrInANickChange",
         "* alice is no\rw known as bob\r\n<bob> hi\n",
         "* alice is now known as bob\n<bob> hi\n",
         false,
         {39, 37, 2, false, false}},
        {"AByteOrderMark",
         "\xEF\xBB\xBF* alice is now known as bob\n<bob> hi\n",
         "* alice is now known as bob\n<bob> hi\n",
         true,
         {40, 40, 2, false, false}},
        {"AByteOrderMarkWithACr",
         "\xEF\xBB\r\xBF<bob> hi\n",
         "<bob> hi\n",
         true,
         {13, 12, 1, false, false}},
        {"TheStartOfAMarkOnly",
         "\xEF\xBB<bob> hi\n",
         "\xEF\xBB<bob> hi\n",
         false,
         {11, 11, 1, false, false}},
        {"ALogOfTheStartOfAMark", "\xEF\xBB", "\xEF\xBB", false, {2, 2, 0, true, false}},
        {"CtrlZMidLine",
         "a\r\nb\x1A"
         "c\r\nd\n",
         "a\nb",
         false,
         {4, 3, 1, true, true}},
        {"NoFinalLf", "a\r\nb", "a\nb", false, {4, 3, 1, true, false}},
        {"ACrAtTheEnd", "a\nb\r", "a\nb", false, {4, 3, 1, true, false}},
        {"ACrLfAcrossWindows",
         across + "* carol is now known as alice\r\n<alice> hi\r\n",
         std::string(33, 'x') + "\n* carol is now known as alice\n<alice> hi\n",
         false,
         {77, 75, 3, false, false}},
        {"CrsInALongLine",
         crs + crs,
         (std::string(70, 'y') + std::string(60, 'z') + "w\n") +
             (std::string(70, 'y') + std::string(60, 'z') + "w\n"),
         false,
         {2 * 135, 2 * 132, 2, false, false}},
        {"Nothing", "", "", false, {0, 0, 0, false, false}},
    };
}

class EveryConsumer : public testing::TestWithParam<std::tuple<Consumer, Kernel>> {};

INSTANTIATE_TEST_SUITE_P(ReadingRules, EveryConsumer,
                         testing::Combine(testing::ValuesIn(kConsumers),
                                          testing::ValuesIn(kKernels)),
                         [](const auto& row) {
                             return std::string(nameOf(std::get<0>(row.param))) + "_" +
                                    kernelName(std::get<1>(row.param));
                         });

TEST_P(EveryConsumer, ReadsALogAsTheTextOfItsLines) {
    const auto [consumer, kernel] = GetParam();
    REQUIRE_KERNEL(kernel);
    const bool codeSet = consumer == Consumer::ClassicCodes || consumer == Consumer::MircCodes;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const std::string plain = c.mark && codeSet ? "\xEF\xBB\xBF" + c.text : c.text;
        const std::string want = read(consumer, kernel, plain, {}).made;
        std::vector<std::vector<std::size_t>> cutsOf{{}};
        std::vector<std::size_t> everyByte;
        for (std::size_t cut = 1; cut < c.log.size(); ++cut) {
            cutsOf.push_back({cut});
            everyByte.push_back(cut);
        }
        cutsOf.push_back(everyByte);
        for (const auto& cuts : cutsOf) {
            for (const std::size_t maxLines : {std::size_t{1}, std::size_t{2}, SIZE_MAX}) {
                const Reading got = read(consumer, kernel, c.log, cuts, maxLines);
                SCOPED_TRACE(testing::Message()
                             << cuts.size() << " cuts, from " << (cuts.empty() ? 0 : cuts.front())
                             << ", steps of " << maxLines);
                ASSERT_EQ(got.made, want);
                if (consumer != Consumer::NickChanges) {
                    EXPECT_EQ(got.total.used, c.want.used);
                    EXPECT_EQ(got.total.text, c.want.text);
                    EXPECT_EQ(got.total.lines, c.want.lines);
                    EXPECT_EQ(got.total.openLine, c.want.openLine);
                    EXPECT_EQ(got.total.ended, c.want.ended);
                    EXPECT_TRUE(got.stopsAfterTheLastLine);
                }
            }
        }
    }
}

}  // namespace
}  // namespace korvane
