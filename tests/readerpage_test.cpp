/*
 * Drives ReaderTranslator over small logs and compares the page it writes, byte for byte, with one
 * put together by hand. Helpers build the wanted markup (line, stamp, nick, link, span), kCases
 * pairs logs with pages made of it, and translate() feeds a log in chosen pieces and step sizes
 * through a TextWriter into a MemorySink. The parameterised tests run for the kernels in kKernels
 * and ask for the same page however the log is cut. Two further checks compare plain text with
 * what escapeText gives and see that a huge unfinished line is written out early.
 */
#include "page/readerpage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "page/page.h"
#include "test_util.h"
#include "translator_util.h"

namespace korvane {
namespace {

using test::MemorySink;

// The page's lines for `log` given in the pieces that `cuts` make, each
// piece in steps of at most `maxLines` lines, as the run gives them.
struct Run {
    std::string body;
    Taken total;  // the steps' sums; openLine and ended of the last
};

// The cuts are offsets into the log and must rise and stay within it, since each piece is taken as
// to - from in unsigned arithmetic. No cuts means one piece. Cuts {3} on a 10-byte log give pieces
// of 3 and 7 bytes.
Run translate(std::string_view log, const std::vector<std::size_t>& cuts, CodeSet codes, bool utf8,
              std::size_t maxLines = SIZE_MAX, Kernel kernel = chosenKernel()) {
    MemorySink sink;
    Run run;
    {
        TextWriter page(sink, kMinTextBlock);
        ReaderTranslator reader(page, codes, utf8, kernel);
        std::size_t from = 0;
        std::vector<std::size_t> ends = cuts;
        // The log's end closes the last piece, so the text after the last cut is fed too.
        ends.push_back(log.size());
        for (const std::size_t to : ends) {
            std::string_view piece = log.substr(from, to - from);
            from = to;
            // A step may stop short of the piece's end once it has maxLines lines, so the rest is
            // offered again from t.used on. This relies on each step either taking bytes or ending
            // the log. After an end the later pieces are passed over, as total keeps ended across
            // them.
            while (!piece.empty() && !run.total.ended) {
                const Taken t = reader.translate(piece, maxLines);
                piece.remove_prefix(t.used);
                run.total.used += t.used;
                run.total.text += t.text;
                run.total.lines += t.lines;
                // These two describe a state and not an amount, so the last step's value replaces
                // the earlier one where the fields above are summed.
                run.total.openLine = t.openLine;
                run.total.ended = t.ended;
            }
        }
        // Order matters: finish() lets the reader write what it still holds, and only then can
        // flush() carry the whole page to the sink, which is read below.
        reader.finish();
        EXPECT_TRUE(page.flush());
    }
    run.body = sink.text();
    return run;
}

// A line of the page, of class `kind` where it has one.
std::string line(int number, std::string_view text, std::string_view kind = {}) {
    const std::string n = std::to_string(number);
    const std::string classes = kind.empty() ? "" : " class=\"" + std::string(kind) + "\"";
    return "<div id=\"L" + n + "\"" + classes + "><a class=\"n\" href=\"#L" + n + "\">" + n +
           "</a>" + std::string(text) + "</div>\r\n";
}

// The colours of the nicks below, as every page has given them: a page made
// today must colour a nick as one made a year ago did.
unsigned pinnedColour(std::string_view nick) {
    // The table below holds views into these strings, so they must be static and come before it.
    static const std::string kLongest(62, 'n');
    static const std::string kLong(51, 'm');
    static const std::string kSixty(60, 'n');
    static const struct {
        std::string_view nick;
        unsigned colour;
    } kPinned[] = {
        {"a", 0},        {"alice", 5},  {"bob", 2},  {"Bob", 2},   {"carol", 10}, {"\xC3\xA9", 12},
        {"bob\xC3", 11}, {kLongest, 4}, {kLong, 14}, {kSixty, 10}, {"banana", 8},
    };
    for (const auto& pinned : kPinned) {
        if (pinned.nick == nick) {
            return pinned.colour;
        }
    }
    // A nick used in a new case needs its colour added to the table. Without one the test fails
    // here, and the returned kNickColours is only a filler.
    ADD_FAILURE() << "no colour pinned for the nick " << nick;
    return kNickColours;
}

std::string stamp(std::string_view text) {
    return "<span class=\"t\">" + std::string(text) + "</span>";
}

// colourOf names the nick whose colour is wanted when the shown text isn't that nick:
// nick("carol", "bob") shows carol in class c2 after bob's rename, and a bold span round bob still
// looks up plain bob.
std::string nick(std::string_view text, std::string_view colourOf = {}) {
    const unsigned colour = pinnedColour(colourOf.empty() ? text : colourOf);
    return "<span class=\"c" + std::to_string(colour) + "\">" + std::string(text) + "</span>";
}

// The span of a nick whose last bytes the repair holds past its end.
std::string nickSpanOf(std::string_view nickBytes, std::string_view shown) {
    return "<span class=\"c" + std::to_string(pinnedColour(nickBytes)) + "\">" +
           std::string(shown) + "</span>";
}

std::string link(std::string_view href, std::string_view text) {
    return "<a href=\"" + std::string(href) + "\" rel=\"nofollow noopener\">" + std::string(text) +
           "</a>";
}

std::string span(std::string_view style, std::string_view text) {
    return "<span style=\"" + std::string(style) + "\">" + std::string(text) + "</span>";
}

// 18625 bytes, with the address from offset 8101 up to 9620. This and kNearlyLongestNick must stay
// above kCases, which copies them while it is initialised, in order of definition.
const std::string kLongLine = std::string(8100, 'x') + " http://example.org/" +
                              std::string(1500, 'y') + " end " + std::string(9000, 'z');

// The text is looked at 64 bytes at a time from each line's start: a line
// with every kind of byte the writer stops at, put across the first and
// second such edge, from `pad` bytes on.
std::string acrossWindows(std::size_t pad) {
    return "<bob> " + std::string(pad, 'a') + "&<\x02" + "b\x02\xC3\xA9\t\x01\x03" + "04r " +
           std::string(pad, 'c') + "\x0F>";
}
// Must mirror acrossWindows piece by piece: 0x02 opens and closes bold, 0x01 shows as its picture
// character, colour 04 becomes #FF0000, and 0x0F ends that span just before the last bracket.
std::string acrossWindowsPage(std::size_t pad) {
    return "&lt;" + nick("bob") + "&gt; " + std::string(pad, 'a') + "&amp;&lt;" +
           span("font-weight:bold", "b") + "\xC3\xA9\t&#x2401;" +
           span("color:#FF0000", "r " + std::string(pad, 'c')) + "&gt;";
}
std::string acrossWindowsLog() {
    std::string log;
    for (const std::size_t pad :
         {48u, 52u, 53u, 54u, 55u, 56u, 57u, 58u, 59u, 116u, 117u, 118u, 119u, 120u}) {
        log += acrossWindows(pad) + "\r\n";
    }
    return log;
}
// The pads must be the same, in the same order, as in acrossWindowsLog, since line n here is the
// page of that log's line n.
std::string acrossWindowsLines() {
    std::string page;
    int number = 1;
    for (const std::size_t pad :
         {48u, 52u, 53u, 54u, 55u, 56u, 57u, 58u, 59u, 116u, 117u, 118u, 119u, 120u}) {
        page += line(number++, acrossWindowsPage(pad));
    }
    return page;
}
const std::string kNearlyLongestNick(60, 'n');

// A case that names no codes or charset is read with mIRC codes as UTF-8.
struct Case {
    const char* name;
    std::string log;
    std::string want;
    CodeSet codes = CodeSet::Mirc;
    bool utf8 = true;
};

// Some rules the cases pin: a renamed nick keeps its colour, so carol gets bob's 2. CRs vanish and
// nothing from Ctrl-Z on is read, yet the open line before it is still closed. In UTF-8 a stray E9
// becomes C3 A9 and the control C2 85 becomes U+FFFD, while a single-byte charset passes both
// through. Classic reads 0x1F as red and 0x16 as underline, and shows 0x03 as a visible character.
const std::vector<Case> kCases = {
    {"Message", "[12:00] <@alice> hi  there\n",
     line(1, stamp("[12:00]") + " &lt;@" + nick("alice") + "&gt; hi  there")},
    {"Action", "* bob waves\n", line(1, "* " + nick("bob") + " waves", "act")},
    {"WeeChatMessage", "2026-12-22 12:34:56\tcarol\thi\n",
     line(1, stamp("2026-12-22 12:34:56") + "\t" + nick("carol") + "\thi")},
    {"EventsHaveTheirClass",
     "-!- bob [b@h] has joined #c\n2026-12-22 12:34:56\t<--\tbob has quit\n",
     line(1, "-!- bob [b@h] has joined #c", "e") +
         line(2, stamp("2026-12-22 12:34:56") + "\t&lt;--\tbob has quit", "e")},
    {"NickChangeKeepsTheColour", "<bob> a\n-!- bob is now known as carol\n<carol> b\n<Bob> c\n",
     line(1, "&lt;" + nick("bob") + "&gt; a") +
         line(2, "-!- " + nick("bob") + " is now known as carol", "e nick") +
         line(3, "&lt;" + nick("carol", "bob") + "&gt; b") +
         line(4, "&lt;" + nick("Bob") + "&gt; c")},
    {"TheClientsThemeGivesWayToTheNickColour",
     "<\x03"
     "04bob\x03> hi\n<\x02"
     "bob\x02> hi\n\x03"
     "03<\x16"
     "bob> hi\n",
     line(1, "&lt;" + nick("bob") + "&gt; hi") +
         line(2, "&lt;" + nick(span("font-weight:bold", "bob"), "bob") + "&gt; hi") +
         line(3, "&lt;" + nick("bob") + "&gt; hi")},
    {"TheClientsThemeGivesWayOnTimestampsAndEvents",
     "\x03"
     "01[09:20] <\x03"
     "03banana\x0F> hi \x03"
     "04red\n\x03"
     "03[09:21] * bob (b@h) has joined #c \x02\x03"
     "04x\n\x03"
     "02[09:22] \x03"
     "04whois\x03 line\n",
     line(1,
          stamp("[09:20]") + " &lt;" + nick("banana") + "&gt; hi " + span("color:#FF0000", "red")) +
         line(2, stamp("[09:21]") + " * bob (b@h) has joined #c " + span("font-weight:bold", "x"),
              "e") +
         line(3, stamp("[09:22]") + " " + span("color:#FF0000", "whois") + " line")},
    {"Links",
     "<a> see http://x.org/a_(b). (www.y.org) https://z.org/?a=1&b=\"2\"! "
     "javascript:alert(1) ftp://f.org, irc://i.org:6667/#c\n",
     line(1, "&lt;" + nick("a") + "&gt; see " + link("http://x.org/a_(b)", "http://x.org/a_(b)") +
                 ". (" + link("http://www.y.org", "www.y.org") + ") " +
                 link("https://z.org/?a=1&amp;b=", "https://z.org/?a=1&amp;b=") +
                 "\"2\"! javascript:alert(1) " + link("ftp://f.org", "ftp://f.org") + ", " +
                 link("irc://i.org:6667/#c", "irc://i.org:6667/#c"))},
    {"CodeInsideAnAddressEndsIt",
     "\x02http://e.org/a\x1D"
     "b\x02 c\n",
     line(1, link("http://e.org/a", span("font-weight:bold", "http://e.org/a")) +
                 span("font-weight:bold;font-style:italic", "b") +
                 span("font-style:italic", " c"))},
    {"EveryCharacterAsTheLogHasIt",
     "\xEF\xBB\xBF"
     "&amp; <b> \t  x\x01\x07\x7F \xC2\x85 \xEF\xB7\x90 caf\xE9 \xE2\x82\xAC\n",
     line(1,
          "&amp;amp; &lt;b&gt; \t  x&#x2401;&#x2407;&#x2421; &#xFFFD; &#xFFFD; caf\xC3\xA9 "
          "\xE2\x82\xAC")},
    {"BytesUnderASingleByteCharset", "caf\xE9 \xC2\x85 \x01\n",
     line(1, "caf\xE9 \xC2\x85 &#x2401;"), CodeSet::Mirc, false},
    {"ClassicCodesMappedOntoSpans",
     "\x02"
     "b\x02 \x1Fred\x1F \x16u\x16 \x03"
     "04\n",
     line(1, span("font-weight:bold", "b") + " " + span("color:#FF0000", "red") + " " +
                 span("text-decoration:underline", "u") + " &#x2403;04"),
     CodeSet::Classic},
    {"LinesEndsAndCtrlZ",
     "a\r\n\r\n\rb\r\x1A"
     "c\n",
     line(1, "a") + line(2, "") + line(3, "b")},
    {"NoFinalLineEnd", "a\nb", line(1, "a") + line(2, "b")},
    {"SpansCloseAtTheLineEnd",
     "\x02"
     "a\nb\n",
     line(1, span("font-weight:bold", "a")) + line(2, "b")},
    {"StopsAtTheEdgesOfWhatIsScanned", acrossWindowsLog(), acrossWindowsLines()},
    {"ANickAcrossAnEdge", "[12:00:00] <" + kNearlyLongestNick + "> a&b\n",
     line(1, stamp("[12:00:00]") + " &lt;" + nick(kNearlyLongestNick) + "&gt; a&amp;b")},
    {"ANickThatEndsAtAnEdge",
     "x\n<" + std::string(62, 'n') + "> a\n[12:00:00] <" + std::string(51, 'm') + ">\n",
     line(1, "x") + line(2, "&lt;" + nick(std::string(62, 'n')) + "&gt; a") +
         line(3, stamp("[12:00:00]") + " &lt;" + nick(std::string(51, 'm')) + "&gt;")},
    {"ASequenceCutByTheNicksEnd", "<bob\xC3> x\n<\xC3\xA9> y\n",
     line(1, "&lt;" + nickSpanOf("bob\xC3", "bob") + "\xC3\x83&gt; x") +
         line(2, "&lt;" + nick("\xC3\xA9") + "&gt; y")},
    {"ALongLineInPieces", kLongLine + "\nnext\n",
     line(1, std::string(8100, 'x') + " " +
                 link("http://example.org/" + std::string(1500, 'y'),
                      "http://example.org/" + std::string(1500, 'y')) +
                 " end " + std::string(9000, 'z')) +
         line(2, "next")},
};

// Where two pages part, with a little before: a page of a long line would
// bury it.
std::string firstDifference(const std::string& got, const std::string& want) {
    if (got == want) {
        return "";
    }
    // The search is bounded by the shorter page, as this form of std::mismatch doesn't check the
    // end of want. If one page is the start of the other, the offset is the shorter length, which
    // substr still accepts.
    const std::size_t at = static_cast<std::size_t>(
        std::mismatch(got.begin(),
                      got.begin() + static_cast<std::ptrdiff_t>(std::min(got.size(), want.size())),
                      want.begin())
            .first -
        got.begin());
    // Forty bytes of lead-in, or fewer near the start: a difference at 100 shows bytes 60 to 179
    // of both pages.
    const std::size_t from = at > 40 ? at - 40 : 0;
    return "at " + std::to_string(at) + ": got \"" + got.substr(from, 120) + "\", want \"" +
           want.substr(from, 120) + "\"";
}

// Each case once for every kernel.
class ReaderPageKernel : public testing::TestWithParam<Kernel> {};

// The kernel's name becomes the test's suffix, so it must be unique and made of letters, digits
// and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Kernels, ReaderPageKernel, testing::ValuesIn(kKernels),
                         [](const testing::TestParamInfo<Kernel>& row) {
                             return std::string(kernelName(row.param));
                         });

// Each log is read whole, then in two pieces, then byte by byte, always against the same page.
// State that the reader fails to carry over a piece's end shows up as a difference at some cut.
TEST_P(ReaderPageKernel, LogsBecomeTheirLinesAtEveryCut) {
    const Kernel kernel = GetParam();
    REQUIRE_KERNEL(kernel);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            firstDifference(translate(c.log, {}, c.codes, c.utf8, SIZE_MAX, kernel).body, c.want),
            "");
        // Logs up to 512 bytes are cut at every offset, longer ones at 1, 98, 195 and so on. The
        // 18631-byte log of the long line is thus run at 193 cuts instead of 18630.
        const std::size_t step = c.log.size() > 512 ? 97 : 1;
        for (std::size_t cut = 1; cut < c.log.size(); cut += step) {
            ASSERT_EQ(firstDifference(
                          translate(c.log, {cut}, c.codes, c.utf8, SIZE_MAX, kernel).body, c.want),
                      "")
                << "cut at " << cut;
        }
        // Cuts at every offset make pieces of one byte, and with maxLines 1 this also holds each
        // step to a single line.
        std::vector<std::size_t> bytes;
        for (std::size_t k = 1; k < c.log.size(); ++k) {
            bytes.push_back(k);
        }
        EXPECT_EQ(firstDifference(translate(c.log, bytes, c.codes, c.utf8, 1, kernel).body, c.want),
                  "")
            << "byte by byte";
    }
}

// Every byte that is text and no code, and the UTF-8 sequences the escaping
// must see whole, read as the page's escaping writes them, whichever kernel
// scans them.
TEST_P(ReaderPageKernel, TextAsTheEscapingWritesIt) {
    const Kernel kernel = GetParam();
    REQUIRE_KERNEL(kernel);
    for (const bool utf8 : {true, false}) {
        std::vector<std::string> texts;
        // Bytes from 0x80 up are tried alone only in the single-byte form, as in UTF-8 none of
        // them is a character by itself.
        for (unsigned b = 0; b < (utf8 ? 0x80u : 0x100u); ++b) {
            const char c = static_cast<char>(b);
            // Line ends, CR, Ctrl-Z and formatting codes act on the reading and so have no plain
            // text form. The comparison with Bold relies on the order of MircClass, with the
            // classes that are codes from Bold on.
            if (c != '\n' && c != '\r' && c != kCtrlZ && mircClassOf(c) < MircClass::Bold) {
                texts.emplace_back(1, c);
            }
        }
        if (utf8) {
            // Valid, a C1 control, noncharacters.
            texts.insert(texts.end(), {"\xC3\xA9", "\xE2\x82\xAC", "\xC2\x85", "\xEF\xB7\x90",
                                       "\xEF\xBF\xBE", "\xF4\x8F\xBF\xBF"});
        }
        for (const std::string& text : texts) {
            MemorySink sink;
            {
                TextWriter page(sink, kMinTextBlock);
                escapeText(text, page, utf8 ? TextForm::Utf8 : TextForm::Bytes);
                ASSERT_TRUE(page.flush());
            }
            // The x and y keep the text off both ends of the line, where a byte could be read
            // differently.
            const std::string want = line(1, "x" + sink.text() + "y");
            EXPECT_EQ(translate("x" + text + "y\n", {}, CodeSet::Mirc, utf8, SIZE_MAX, kernel).body,
                      want)
                << (utf8 ? "UTF-8, first byte " : "bytes, byte ")
                << static_cast<unsigned>(static_cast<unsigned char>(text[0]));
        }
    }
}

// A line far longer than what is held is written as it comes.
TEST(ReaderPage, AMegabyteLineIsNotHeld) {
    const std::string log(1 << 20, 'a');
    MemorySink sink;
    TextWriter page(sink, kMinTextBlock);
    ReaderTranslator reader(page, CodeSet::Mirc, true);
    test::feed(reader, log);
    ASSERT_TRUE(page.flush());
    // The log has no LF, so its one line never closes. Of 1048576 bytes at most 16384 may still be
    // held, so the sink must have 1032192 or more. Only a lower bound fits, as the line's markup
    // adds to the size.
    EXPECT_GE(sink.text().size(), log.size() - 16 * 1024);
}

}  // namespace
}  // namespace korvane
