/*
 * Runs logs with mIRC codes through Driver<MircCodes> and compares the HTML that reaches a
 * MemorySink with the page wanted. A table row goes through codes(), which turns its notation into
 * bytes, then through translate(), and is compared with its wanted text after dos().
 * translatePieces() does the work under the tables, the split test and the repair test, and holds
 * the kernels' pages against one another. Two tests drive a Driver by hand, to look at its result
 * or its style between feeds.
 */
#include "codes/mirc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "test_util.h"
#include "translator_util.h"

namespace korvane {
namespace {

using test::dos;
using test::feed;
using test::kernels;
using test::MemorySink;

// Logs in the tables are written with the codes spelled out, since a hex
// escape in a literal would swallow the digits of a colour code after it.
std::string codes(std::string_view notation) {
    struct Name {
        std::string_view name;
        char byte;
    };
    // The closing brace belongs to the name, so no name is the beginning of another: "{C}" does
    // not match at "{CR}". The order of the rows is therefore free.
    static const Name kNames[] = {
        {"{B}", kMircBold},   {"{I}", kMircItalic},    {"{U}", kMircUnderline},
        {"{S}", kMircStrike}, {"{M}", kMircMonospace}, {"{R}", kMircReverse},
        {"{O}", kMircReset},  {"{C}", kMircColour},    {"{H}", kMircHexColour},
        {"{Z}", kCtrlZ},      {"{CR}", '\r'},          {"{BEL}", '\x07'},
        {"{NUL}", '\0'},
    };
    std::string out;
    // "{B}hi" gives three bytes: the name adds one byte and moves at from 0 to 3, then h and i are
    // copied. A name that the table lacks is copied as plain text, without an error.
    for (std::size_t at = 0; at < notation.size();) {
        bool named = false;
        for (const Name& n : kNames) {
            if (notation.substr(at, n.name.size()) == n.name) {
                out += n.byte;
                at += n.name.size();
                named = true;
                break;
            }
        }
        if (!named) {
            out += notation[at++];
        }
    }
    return out;
}

// Feeds the log in the given pieces, then ends it; every kernel must give
// the same page.
std::string translatePieces(const std::vector<std::string_view>& pieces, bool repair = false) {
    // Holds the page of the Portable kernel, which is also the one returned. kernels() must list
    // Portable first, or the others would be compared with an empty string.
    std::string first;
    for (Kernel kernel : kernels()) {
        MemorySink sink;
        {
            // Writer and driver are new for each kernel, so no style or half-read code passes from
            // one run to the next.
            TextWriter fo(sink);
            Driver<MircCodes> mirc(fo, repair, kernel);
            for (std::string_view piece : pieces) {
                feed(mirc, piece);
            }
            // finish() can still write: for "{C}4," it brings out the comma and the end of its
            // span. So flush() comes after it, and the sink is read after both.
            mirc.finish();
            fo.flush();
        }
        if (kernel == Kernel::Portable) {
            first = sink.text();
        } else {
            EXPECT_EQ(sink.text(), first) << kernelName(kernel);
        }
    }
    return first;
}

std::string translate(const std::string& log) {
    return translatePieces({log});
}

// Nothing is escaped here: text has to be given as it stands in the page, with entities for
// brackets.
std::string span(std::string_view css, std::string_view text) {
    return "<span style=\"" + std::string(css) + "\">" + std::string(text) + "</span>";
}

// The log is a view made from a literal, which ends at the first zero byte, so a NUL in a log has
// to be spelled {NUL}.
struct Case {
    const char* name;
    std::string_view log;  // in the notation of codes()
    std::string want;      // line ends as LF; the page holds CR LF
};

// The look of colour 4, and below it that of 4 on 2. Both have to stand above the tables that use
// them, as objects at namespace scope in one source file are initialised in order of definition.
const std::string kRed = "color:#FF0000";
const std::string kRedOnNavy = "color:#FF0000;background-color:#00007F";

// The look is settled when text comes, not at each code. In "{B}a{B}{B}b" bold is off and on again
// before b, so b joins the open span. Spans do not nest: in "{B}a{I}b" the bold span is closed and
// one both bold and italic is opened.
const Case kToggles[] = {
    {"bold", "{B}hi{B} there", span("font-weight:bold", "hi") + " there"},
    {"italic", "{I}hi{I}", span("font-style:italic", "hi")},
    {"underline is 0x1F", "{U}hi{U}", span("text-decoration:underline", "hi")},
    {"strikethrough", "{S}hi{S}", span("text-decoration:line-through", "hi")},
    {"underline and strikethrough share one property", "{U}{S}hi",
     span("text-decoration:underline line-through", "hi")},
    {"monospace", "{M}hi{M}", span("font-family:monospace", "hi")},
    {"properties keep their order whatever the codes' order", "{C}4,2{M}{S}{U}{I}{B}x",
     span("font-weight:bold;font-style:italic;text-decoration:underline line-through;"
          "font-family:monospace;color:#FF0000;background-color:#00007F",
          "x")},
    {"overlapping styles give spans side by side", "{B}a{I}b{B}c{I}d",
     span("font-weight:bold", "a") + span("font-weight:bold;font-style:italic", "b") +
         span("font-style:italic", "c") + "d"},
    {"a toggle undone at once writes nothing", "a{B}{B}b", "ab"},
    {"off and on again between two bytes keeps the span", "{B}a{B}{B}b",
     span("font-weight:bold", "ab")},
    {"a style with no text after it writes nothing", "a{B}{I}{U}", "a"},
    {"a span left open at the end of the log is closed", "{B}open",
     span("font-weight:bold", "open")},
};

// Each side of a numbered colour takes at most two digits, so "{C}123" is colour 12 and the text
// 3. A comma belongs to the code only if a digit follows; in "{C}4,x" it comes out as red text. 99
// puts one side back to its default, while a code without digits clears both. A hex colour takes
// six digits or none: "{H}FF80x" counts as a bare code, and its four digits come back as text.
const Case kColours[] = {
    {"one digit", "{C}4red", span(kRed, "red")},
    {"two digits", "{C}04red", span(kRed, "red")},
    {"a third digit is text", "{C}123", span("color:#0000FC", "3")},
    {"foreground and background", "{C}4,2x", span(kRedOnNavy, "x")},
    {"two-digit background", "{C}04,02x", span(kRedOnNavy, "x")},
    {"a third background digit is text", "{C}4,022", span(kRedOnNavy, "2")},
    {"a comma without digits is text", "{C}4,x", span(kRed, ",x")},
    {"a comma at the end of the log is text", "{C}4,", span(kRed, ",")},
    {"a comma before a line end is text", "{C}4,\nx", span(kRed, ",") + "<br>\nx"},
    {"a background alone is a bare 0x03 and text", "{C}4a{C},5b", span(kRed, "a") + ",5b"},
    {"a bare 0x03 resets both colours", "{C}4,2a{C}b", span(kRedOnNavy, "a") + "b"},
    {"a bare 0x03 at the end of the log", "{C}4a{C}", span(kRed, "a")},
    {"a foreground alone keeps the background", "{C}4,2a{C}3b",
     span(kRedOnNavy, "a") + span("color:#009300;background-color:#00007F", "b")},
    {"99 is the default foreground", "{C}4,2a{C}99b",
     span(kRedOnNavy, "a") + span("background-color:#00007F", "b")},
    {"99 is the default background", "{C}4,2a{C}4,99b", span(kRedOnNavy, "a") + span(kRed, "b")},
    {"99 on both sides", "{C}4,2a{C}99,99b", span(kRedOnNavy, "a") + "b"},
    {"the same colour twice keeps the span", "{C}4a{C}04b", span(kRed, "ab")},
    {"0 is white", "{C}0a{C}00b", span("color:#FFFFFF", "ab")},
    {"the edges of both palettes", "{C}15a{C}16b{C}53c{C}87d{C}88e{C}98f",
     span("color:#D2D2D2", "a") + span("color:#470000", "b") + span("color:#FF8C00", "c") +
         span("color:#FF94D3", "d") + span("color:#000000", "e") + span("color:#FFFFFF", "f")},
    {"hex foreground", "{H}FF8000x", span("color:#FF8000", "x")},
    {"hex digits in lower case", "{H}ff80a0x", span("color:#FF80A0", "x")},
    {"hex foreground and background", "{H}FF8000,000080x",
     span("color:#FF8000;background-color:#000080", "x")},
    {"a seventh hex digit is text", "{H}FF80001", span("color:#FF8000", "1")},
    {"too few hex digits are a bare 0x04 and text", "{C}4a{H}FF80x", span(kRed, "a") + "FF80x"},
    {"a bare 0x04 resets both colours", "{C}4,2a{H}b", span(kRedOnNavy, "a") + "b"},
    {"too few hex digits at the end of the log", "{H}AB", "AB"},
    {"too few hex digits before a line end", "{H}AB\nx", "AB<br>\nx"},
    {"too few background hex digits are text", "{H}FF8000,0080x", span("color:#FF8000", ",0080x")},
    {"a hex comma without digits is text", "{H}FF8000,x", span("color:#FF8000", ",x")},
    {"a hex colour equal to a number's keeps the span", "{H}FF8000a{C},2b{C}4,2c{H}FF0000d",
     span("color:#FF8000", "a") + ",2b" + span(kRedOnNavy, "cd")},
};

// Reverse swaps the colours of the look, whatever the order of the codes: "{R}{C}4,2x" is 2 on 4.
// Default colours count as black on white, so "{C}4{R}x" is white on red. Colours 0,1 and reversed
// defaults are both white on black, which is why "{C}0,1a{O}{R}b" stays one span.
const Case kResetsAndReverse[] = {
    {"reset with nothing on writes nothing", "a{O}b", "ab"},
    {"reset ends every style and colour", "{B}{I}{U}{S}{M}{R}{C}4,2a{O}b",
     span("font-weight:bold;font-style:italic;text-decoration:underline line-through;"
          "font-family:monospace;color:#00007F;background-color:#FF0000",
          "a") +
         "b"},
    {"reset ends a colour code", "{C}4{O}x", "x"},
    {"reset then the same style again keeps the span", "{B}a{O}{B}b",
     span("font-weight:bold", "ab")},
    {"toggles after a reset start from off", "{B}{I}a{O}{I}b",
     span("font-weight:bold;font-style:italic", "a") + span("font-style:italic", "b")},
    {"reverse with default colours is white on black", "{R}x{R}y",
     span("color:#FFFFFF;background-color:#000000", "x") + "y"},
    {"reverse swaps both colours", "{C}4,2a{R}b",
     span(kRedOnNavy, "a") + span("color:#00007F;background-color:#FF0000", "b")},
    {"reverse with a foreground only", "{C}4{R}x",
     span("color:#FFFFFF;background-color:#FF0000", "x")},
    {"a colour set while reversed is swapped too", "{R}{C}4,2x",
     span("color:#00007F;background-color:#FF0000", "x")},
    {"reverse twice keeps the span", "{C}4a{R}{R}b", span(kRed, "ab")},
    {"reverse to the same look keeps the span", "{C}0,1a{O}{R}b",
     span("color:#FFFFFF;background-color:#000000", "ab")},
};

// A line end clears all styles and colours, so a {B} on the next line turns bold on, not off. A CR
// is invisible even inside a code: "{C}1{CR}2,{CR}0{CR}2x" is 12,02 and the text x. Ctrl-Z settles
// what is held, so "a{C}4,{Z}5" still writes the comma in red.
const Case kLinesAndText[] = {
    {"a line end alone", "\n", "<br>\n"},
    {"a line end closes the span before the break", "{B}{C}4a\nb",
     span("font-weight:bold;color:#FF0000", "a") + "<br>\nb"},
    {"toggles start from off on the next line", "{B}a\n{B}b",
     span("font-weight:bold", "a") + "<br>\n" + span("font-weight:bold", "b")},
    {"a line end in the middle of everything", "{B}{I}{U}{S}{M}{R}{C}4,2a\nb{O}c",
     span("font-weight:bold;font-style:italic;text-decoration:underline line-through;"
          "font-family:monospace;color:#00007F;background-color:#FF0000",
          "a") +
         "<br>\nbc"},
    {"a line end ends a colour code and its digits", "{C}4\n5", "<br>\n5"},
    {"a line end ends a background", "{C}4,\n2x", span(kRed, ",") + "<br>\n2x"},
    {"escapes and the tab take the style", "{B}<a>&\"\t",
     span("font-weight:bold", "&lt;a&gt;&\" ^ ")},
    {"the bell takes the style and keeps it", "{B}a{BEL}b",
     span("font-weight:bold", "a\n[*bell*]\nb")},
    {"the bell alone opens no span", "{BEL}", "\n[*bell*]\n"},
    {"the classic codes' other bytes pass through", "\x01\x12\x1B{NUL}\x7F\x80\xE9\xFF",
     std::string("\x01\x12\x1B\0\x7F\x80\xE9\xFF", 8)},
    {"CR is dropped", "a{CR}\nb{CR}", "a<br>\nb"},
    {"CR is dropped between a colour's digits", "{C}1{CR}2,{CR}0{CR}2x",
     span("color:#0000FC;background-color:#00007F", "x")},
    {"CR is dropped between hex digits", "{H}FF{CR}8000{CR},00{CR}0080x",
     span("color:#FF8000;background-color:#000080", "x")},
    {"Ctrl-Z ends the log", "{B}a{Z}b\nc", span("font-weight:bold", "a")},
    {"Ctrl-Z ends a colour code", "a{C}4,{Z}5", "a" + span(kRed, ",")},
};

// end points one past the last row. A failed row is reported with its table and case, and the rows
// after it still run.
void checkTable(const char* table, const Case* begin, const Case* end) {
    for (const Case* c = begin; c != end; ++c) {
        EXPECT_EQ(translate(codes(c->log)), dos(c->want)) << table << ": " << c->name;
    }
}

TEST(Mirc, EveryToggleOnAndOff) {
    checkTable("toggles", std::begin(kToggles), std::end(kToggles));
}

TEST(Mirc, ColourCodesAndTheirEdges) {
    checkTable("colours", std::begin(kColours), std::end(kColours));
}

TEST(Mirc, ResetInEveryStateAndReverse) {
    checkTable("resets", std::begin(kResetsAndReverse), std::end(kResetsAndReverse));
}

TEST(Mirc, LineEndsMarkersAndRawBytes) {
    checkTable("lines", std::begin(kLinesAndText), std::end(kLinesAndText));
}

TEST(Mirc, EveryOtherByteIsWrittenUnchanged) {
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        if (mircClassOf(c) != MircClass::Plain) {
            continue;
        }
        // Built with a count, so that it holds one byte even for b = 0, where a C string would be
        // empty.
        const std::string in(1, c);
        EXPECT_EQ(translate(in), in) << "byte " << b;
    }
    // The table must know every code, or its byte would pass through.
    for (char code : codes("{B}{I}{U}{S}{M}{R}{O}{C}{H}{Z}{CR}{BEL}\t<>\n")) {
        EXPECT_NE(mircClassOf(code), MircClass::Plain) << "byte " << int(code);
    }
}

// feed() gives true while the log goes on and false once it has ended. The c shares a piece with
// the Ctrl-Z and the d comes later; neither may reach the page.
TEST(Mirc, CtrlZStopsThisAndEveryLaterFeed) {
    MemorySink sink;
    TextWriter fo(sink);
    Driver<MircCodes> mirc(fo, false);
    EXPECT_TRUE(feed(mirc, "a"));
    EXPECT_FALSE(feed(mirc, codes("b{Z}c")));
    // Called directly, since Taken also tells that no byte of the new piece was used.
    const Taken after = mirc.translate("d\n", SIZE_MAX);
    EXPECT_TRUE(after.ended);
    EXPECT_EQ(after.used, 0u);
    mirc.finish();
    fo.flush();
    EXPECT_EQ(sink.text(), "ab");
}

TEST(Mirc, StateCarriesAcrossFeeds) {
    MemorySink sink;
    TextWriter fo(sink);
    Driver<MircCodes> mirc(fo, false);
    feed(mirc, codes("{B}{C}1"));
    EXPECT_TRUE(mirc.codes().style().bold);
    feed(mirc, "2,");
    // The two digits came in different pieces and still make colour 12. Whether the comma belongs
    // to the code is open until the next byte.
    EXPECT_EQ(mirc.codes().style().fg, 0x0000FC);
    feed(mirc, "4x");
    EXPECT_EQ(mirc.codes().style().bg, 0xFF0000);
    feed(mirc, "\n");
    // The line end clears bold and both colours, but the x has been written with them by then.
    EXPECT_FALSE(mirc.codes().style().bold);
    EXPECT_EQ(mirc.codes().style().fg, kDefaultColour);
    mirc.finish();
    fo.flush();
    EXPECT_EQ(sink.text(),
              dos(span("font-weight:bold;color:#0000FC;background-color:#FF0000", "x") + "<br>\n"));
}

// A read or a block may end anywhere, even between a colour's digits or
// inside a hex colour; cut into two or three pieces anywhere, the log must
// give the same page as in one piece.
TEST(Mirc, SplitAnywhereGivesTheSamePage) {
    // Holds the places where a cut is hard: digits on both sides of a comma, a comma before
    // another code, a hex colour that breaks off after two digits, and a colour code still open at
    // the end.
    const std::string log = codes(
        "{B}<Nick>{B} {C}04,12hi{C}123 {H}FF8000,000080there{O} {BEL}{CR}\n"
        "{C}3,{R}x{C}99,4\ty{H}AB{C}{H}123456,{U}z{CR}\n"
        "{I}end{C}1,");
    const std::string whole = translate(log);
    // The pages compared below come from the same translator, so they would also be equal if all
    // were empty. Looking for one word rules that out.
    ASSERT_NE(whole.find("there"), std::string::npos);
    const std::string_view all(log);
    // i and j may be equal and may reach log.size(), so empty pieces are fed too. A log of n bytes
    // gives (n + 1)(n + 2) / 2 cuts.
    for (std::size_t i = 0; i <= log.size(); ++i) {
        for (std::size_t j = i; j <= log.size(); ++j) {
            ASSERT_EQ(translatePieces({all.substr(0, i), all.substr(i, j - i), all.substr(j)}),
                      whole)
                << "cut at " << i << " and " << j;
        }
    }
    // One-byte pieces cut the log at every place at once, which two cuts cannot do.
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < log.size(); ++i) {
        bytes.push_back(all.substr(i, 1));
    }
    EXPECT_EQ(translatePieces(bytes), whole);
}

TEST(Mirc, CssListsOnlyWhatIsOn) {
    // cssOf() fills the caller's array and returns the length, so the text is taken by that length
    // and not up to a zero byte.
    std::array<char, kMaxCss> css;
    EXPECT_EQ(cssOf(MircLook{}, css), 0u);
    const MircLook everything{true, true, true, true, true, 0x0A0B0C, 0xF0E0D0};
    const std::size_t size = cssOf(everything, css);
    EXPECT_EQ(std::string(css.data(), size),
              "font-weight:bold;font-style:italic;text-decoration:underline line-through;"
              "font-family:monospace;color:#0A0B0C;background-color:#F0E0D0");
}

// ---- With the UTF-8 repair --------------------------------------------------

std::string repairPieces(const std::vector<std::string_view>& pieces) {
    return translatePieces(pieces, true);
}

// The log's text is repaired; the codes, and the digits they take, are no
// text. A sequence cut short by a code falls back before the code's look
// begins.
TEST(Mirc, RepairTakesTheTextAlone) {
    // A byte outside a valid sequence is read as windows-1252 and written as UTF-8: E9 becomes C3
    // A9, and 99 becomes E2 84 A2. When a second {B} cuts E2 80 from 99, the first two bytes come
    // out one by one in bold, and the 99 follows the span as a character of its own.
    const Case cases[] = {
        {"valid sequences pass", "{B}He\xE2\x80\x99s{B} \xF0\x9F\x98\x80",
         span("font-weight:bold", "He\xE2\x80\x99s") + " \xF0\x9F\x98\x80"},
        {"latin-1 bytes are repaired", "{C}4caf\xE9", span(kRed, "caf\xC3\xA9")},
        {"a CR inside a sequence is invisible", "\xE2{CR}\x80{CR}\x99", "\xE2\x80\x99"},
        {"a colour code cuts a sequence, which keeps the old look", "\xC3{C}4\xA9",
         "\xC3\x83" + span(kRed, "\xC2\xA9")},
        {"a toggle cuts it too", "{B}\xE2\x80{B}\x99",
         span("font-weight:bold", "\xC3\xA2\xE2\x82\xAC") + "\xE2\x84\xA2"},
        {"a line end cuts it", "{U}\xE2\x80\n\x99",
         span("text-decoration:underline", "\xC3\xA2\xE2\x82\xAC") + "<br>\n\xE2\x84\xA2"},
        {"the digits of a colour are no text", "{C}12\xC3\xA9", span("color:#0000FC", "\xC3\xA9")},
        {"a comma that turns out text ends the sequence", "\xC3{C}4,\xA9",
         "\xC3\x83" + span(kRed, ",\xC2\xA9")},
        {"a Ctrl-Z ends the sequence", "{I}\xF0\x9F{Z}\x98",
         span("font-style:italic", "\xC3\xB0\xC5\xB8")},
        {"so does the end of the log", "{I}\xF0\x9F",
         span("font-style:italic", "\xC3\xB0\xC5\xB8")},
    };
    for (const auto& c : cases) {
        const std::string log = codes(c.log);
        const std::string want = dos(c.want);
        const std::string_view all(log);
        EXPECT_EQ(repairPieces({all}), want) << c.name;
        // The end of a piece must not count as the end of a sequence: after E2 the driver has to
        // wait for the next piece or for finish().
        for (std::size_t i = 0; i <= all.size(); ++i) {
            ASSERT_EQ(repairPieces({all.substr(0, i), all.substr(i)}), want)
                << c.name << ", cut at " << i;
        }
    }
}

}  // namespace
}  // namespace korvane
