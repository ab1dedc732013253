#include "page/formats.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "format_fixtures.h"
#include "page/readerpage.h"
#include "test_util.h"

namespace korvane {
namespace {

using test::Fixture;
using test::FixtureLine;
using test::fixtures;

std::string of(std::string_view line, ByteRange range) {
    return std::string(range.of(line));
}

// ZNC's log module and energymech write the same lines: either name reads
// a log of the other as it was meant.
LogFormat family(LogFormat format) {
    return format == LogFormat::Energymech ? LogFormat::Znc : format;
}

// The conformance tables: every line of every fixture gets the kind, nick
// and time its client meant.
TEST(Formats, EveryFixtureLineIsReadAsItsClientMeantIt) {
    for (const Fixture& fixture : fixtures()) {
        for (const FixtureLine& want : fixture.lines) {
            const std::string_view text = want.text;
            const LineStart got = analyzeLine(text, true, fixture.format);
            SCOPED_TRACE(std::string(fixture.name) + ": " + want.text);
            EXPECT_EQ(lineKindName(got.kind), lineKindName(want.kind));
            EXPECT_EQ(of(text, got.nick), want.nick);
            EXPECT_EQ(of(text, got.time), want.time);
        }
    }
}

TEST(Formats, NickChangesGiveTheNewNick) {
    for (const Fixture& fixture : fixtures()) {
        for (const FixtureLine& line : fixture.lines) {
            if (line.kind == LineKind::NickChange) {
                const LineStart got = analyzeLine(line.text, true, fixture.format);
                EXPECT_EQ(of(line.text, got.newNick), "mira_") << fixture.name;
            }
        }
    }
}

// Detection from the first lines, and kept when a line of every other
// client is pasted into the log.
TEST(Formats, DetectionPicksEachFixturesFormAndKeepsItPastAPastedLine) {
    for (const Fixture& fixture : fixtures()) {
        EXPECT_EQ(family(detectFormat(fixture.log())), family(fixture.format)) << fixture.name;
        for (const Fixture& other : fixtures()) {
            if (&other == &fixture) {
                continue;
            }
            std::string log;
            for (std::size_t k = 0; k < fixture.lines.size(); ++k) {
                log += std::string(fixture.lines[k].text) + "\n";
                if (k == fixture.lines.size() / 2) {
                    log += std::string(other.lines[other.lines.size() - 2].text) + "\r\n";
                }
            }
            EXPECT_EQ(family(detectFormat(log)), family(fixture.format))
                << fixture.name << " with a line of " << other.name;
        }
    }
    EXPECT_EQ(detectFormat("hello\nworld\n"), LogFormat::Generic);
    EXPECT_EQ(detectFormat(""), LogFormat::Generic);
}

// The words that client lines start with are never taken for nicks that
// speak: every message and action, read in the form detected, is one of
// the fixture's people's.
TEST(Formats, NoLineIsAMessageOfANickThatNeverSpoke) {
    const std::set<std::string> people = {"tomas", "mira", "mira_", "ann", "bob", "spam"};
    for (const Fixture& fixture : fixtures()) {
        const LogFormat format = detectFormat(fixture.log());
        for (const FixtureLine& line : fixture.lines) {
            const LineStart got = analyzeLine(line.text, true, format);
            if (got.kind == LineKind::Message || got.kind == LineKind::Action) {
                EXPECT_EQ(people.count(of(line.text, got.nick)), 1u)
                    << fixture.name << ": " << line.text;
            }
        }
    }
}

std::vector<std::string> pageLines(const std::string& log, LogFormat format, bool hideHosts) {
    test::MemorySink sink;
    {
        TextWriter page(sink, kMinTextBlock);
        PageOptions options{"utf-8", CodeSet::Mirc};
        options.page = PageKind::Reader;
        options.format = format;
        options.hideHosts = hideHosts;
        const auto reader = makeReaderTranslator(options, page);
        reader->translate(log, SIZE_MAX);
        reader->finish();
        EXPECT_TRUE(page.flush());
    }
    std::vector<std::string> lines;
    const std::string body = sink.text();
    for (std::size_t from = 0; from < body.size();) {
        const std::size_t end = body.find("\r\n", from);
        lines.push_back(body.substr(from, end - from));
        from = end + 2;
    }
    return lines;
}

// --hide-hosts over every format: no address is left on any event line,
// and every other line is as without it.
TEST(Formats, HiddenHostsLeaveNoAddressOnEventsAndMessagesUnchanged) {
    for (const Fixture& fixture : fixtures()) {
        const std::vector<std::string> shown = pageLines(fixture.log(), fixture.format, false);
        const std::vector<std::string> hidden = pageLines(fixture.log(), fixture.format, true);
        ASSERT_EQ(shown.size(), fixture.lines.size()) << fixture.name;
        ASSERT_EQ(hidden.size(), shown.size()) << fixture.name;
        for (std::size_t k = 0; k < shown.size(); ++k) {
            SCOPED_TRACE(std::string(fixture.name) + ": " + fixture.lines[k].text);
            if (isEvent(fixture.lines[k].kind)) {
                EXPECT_EQ(hidden[k].find('@'), std::string::npos) << hidden[k];
            } else {
                EXPECT_EQ(hidden[k], shown[k]);
            }
        }
    }
}

// Each kind's class on its line's <div>, the nick in its colour span, the
// timestamp in its own.
TEST(Formats, TheLineOfEachKindCarriesItsClass) {
    const std::vector<std::string> lines = pageLines(
        "[09:00] * mira (~m@h) has joined #k\n[09:01] <mira> hi\n", LogFormat::Mirc, false);
    ASSERT_EQ(lines.size(), 2u);
    const std::string colour = "c" + std::to_string(nickHashColour("mira"));
    EXPECT_EQ(lines[0],
              "<div id=\"L1\" class=\"e join\"><a class=\"n\" href=\"#L1\">1</a>"
              "<span class=\"t\">[09:00]</span> * <span class=\"" +
                  colour + "\">mira</span> (~m@h) has joined #k</div>");
    EXPECT_EQ(lines[1],
              "<div id=\"L2\"><a class=\"n\" href=\"#L2\">2</a><span "
              "class=\"t\">[09:01]</span> &lt;<span class=\"" +
                  colour + "\">mira</span>&gt; hi</div>");
}

TEST(Formats, NamesAreTakenInAnyCase) {
    bool known = false;
    EXPECT_EQ(logFormatNamed("WeeChat", known), LogFormat::Weechat);
    EXPECT_TRUE(known);
    EXPECT_EQ(logFormatNamed("auto", known), std::nullopt);
    EXPECT_TRUE(known);
    logFormatNamed("xchat2", known);
    EXPECT_FALSE(known);
    for (std::size_t k = 0; k < kLogFormats; ++k) {
        EXPECT_NE(logFormatList().find(kLogFormatNames[k]), std::string_view::npos);
    }
}

}  // namespace
}  // namespace korvane
