// The fixed parts of both pages, the escaping, and the reader page's markup
// around lines, nicks and addresses.

#include "page/page.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "run/convert.h"
#include "test_util.h"

namespace korvane {
namespace {

using namespace std::string_literals;
using test::bytes;
using test::dos;
using test::MemorySink;
using test::MemorySource;

// What the page functions write, as it reaches the file.
template <typename Write>
std::string written(Write write) {
    // The sink is declared outside the writer's scope: it outlives the writer, and its text is
    // read once the writer is gone.
    MemorySink sink;
    {
        TextWriter out(sink, kMinTextBlock);
        write(out);
        // A failed flush is reported here, so that it shows as a failed write and not just as a
        // text that differs. EXPECT rather than ASSERT, because a function that returns a string
        // can't hold ASSERT's bare return.
        EXPECT_TRUE(out.flush());
    }
    return sink.text();
}

// With nothing written between head and tail, this is the page of a log without lines. The reader
// page shows `defaultTitle` where `options.title` is empty; the classic page shows "Untitled"
// instead.
std::string headAndTail(const PageOptions& options, std::string_view defaultTitle = "chat.log") {
    return written([&](TextWriter& out) {
        writeHead(out, options, defaultTitle);
        writeTail(out, options);
    });
}

// The page a run makes of an empty log today.
std::string emptyPageOfARun(const PageOptions& options) {
    // The log is empty but the run is a whole one, so its page can be compared with what writeHead
    // and writeTail give by themselves. The names "in.log" and "out.html" don't disturb the
    // comparison, as the classic page shows neither.
    MemorySource source("");
    MemorySink sink;
    // Takes both console streams, which keeps the run's messages out of the test's own output; the
    // file vanishes when it is closed.
    std::FILE* console = std::tmpfile();
    EXPECT_EQ(
        convertOpened("in.log", source, "out.html", sink, Console{console, console}, {}, options)
            .outcome,
        Outcome::Converted);
    std::fclose(console);
    return sink.text();
}

TEST(Page, TheClassicHeadAndTailAreTheRunsOwn) {
    // The rows fill PageOptions by position, so a change in the order of its members changes what
    // they mean.
    const PageOptions cases[] = {
        {},
        {"utf-8", CodeSet::Classic},
        {"koi8-r", CodeSet::Mirc},
        {"windows-1252", CodeSet::Classic, true},
    };
    for (const PageOptions& options : cases) {
        EXPECT_EQ(headAndTail(options), emptyPageOfARun(options)) << options.charset;
    }
    // The loop compares two outputs of the same program, which could change together unnoticed.
    // This line ties them to a page kept apart from both.
    EXPECT_EQ(headAndTail({}), test::page(""));
}

// --title replaces "Untitled" and changes nothing else; its text is escaped
// like any text, and repaired where the page is UTF-8.
TEST(Page, AClassicTitleReplacesUntitledAlone) {
    // A title is plain text, not HTML, so "&amp;" is escaped once more. The byte E9 stays as it is
    // without a charset, but becomes C3 A9 on a UTF-8 page. In the last row the sequence E2 82 is
    // cut short by the end of the title, so its bytes are read singly as windows-1252: E2 is
    // U+00E2, written C3 A2, and 82 is U+201A, written E2 80 9A.
    const struct {
        const char* charset;
        std::string title;
        std::string shown;
    } cases[] = {
        {"", "#korvane, 2026-12-22", "#korvane, 2026-12-22"},
        {"", "a<b> & \"c\"", "a&lt;b&gt; &amp; \"c\""},
        {"", "&amp;", "&amp;amp;"},
        {"", "bell\x07", "bell&#x2407;"},
        {"", "caf\xE9", "caf\xE9"},
        {"utf-8", "caf\xE9 caf\xC3\xA9", "caf\xC3\xA9 caf\xC3\xA9"},
        {"utf-8", std::string(300, 'x') + "\xE2\x82",
         std::string(300, 'x') + "\xC3\xA2\xE2\x80\x9A"},
    };
    for (const auto& c : cases) {
        PageOptions options{c.charset, CodeSet::Classic};
        // Taken before the title is set but with the same charset, so that the title is the one
        // difference between the two pages.
        const std::string untitled = headAndTail(options);
        options.title = c.title;
        std::string want = untitled;
        // 8 is the length of "Untitled". Were the word missing from the page, find would give npos
        // and replace would throw, which fails the test too.
        want.replace(want.find("Untitled"), 8, c.shown);
        EXPECT_EQ(headAndTail(options), want) << c.title;
    }
}

std::string escaped(std::string_view text, bool attribute, TextForm form) {
    return written([&](TextWriter& out) {
        if (attribute) {
            escapeAttribute(text, out, form);
        } else {
            escapeText(text, out, form);
        }
    });
}

TEST(Page, EscapingShowsEveryCharacterAndNoMarkup) {
    const std::string fffd = "&#xFFFD;";
    // The two expected results differ just in the rows with a double quote, which becomes &quot;
    // in an attribute. A C0 control is shown as U+2400 plus its code, so 1B gives 241B; DEL has
    // its own picture, 2421. The bytes C2 80 are a C1 control in UTF-8 but two ordinary characters
    // in windows-1252, hence the `form` in every row. A plane's last two code points are
    // noncharacters: F0 9F BF BF is U+1FFFF and is replaced, F0 9F BF BD is U+1FFFD and passes.
    const struct {
        const char* name;
        std::string in;
        TextForm form;
        std::string text;
        std::string attribute;
    } cases[] = {
        {"markup", "<a href=\"x\">&amp;</a>", TextForm::Bytes,
         "&lt;a href=\"x\"&gt;&amp;amp;&lt;/a&gt;",
         "&lt;a href=&quot;x&quot;&gt;&amp;amp;&lt;/a&gt;"},
        {"a quote of either kind", "'\"", TextForm::Utf8, "'\"", "'&quot;"},
        {"TAB and spaces stay", "a\t  b", TextForm::Bytes, "a\t  b", "a\t  b"},
        {"C0 controls as pictures", bytes("\x00\x01\x1B\x1F"), TextForm::Bytes,
         "&#x2400;&#x2401;&#x241B;&#x241F;", "&#x2400;&#x2401;&#x241B;&#x241F;"},
        {"a line end too", "\n\r", TextForm::Bytes, "&#x240A;&#x240D;", "&#x240A;&#x240D;"},
        {"DEL", "\x7F", TextForm::Utf8, "&#x2421;", "&#x2421;"},
        {"C1 controls in UTF-8", "a\xC2\x80z\xC2\x9F", TextForm::Utf8, "a" + fffd + "z" + fffd,
         "a" + fffd + "z" + fffd},
        {"the same bytes in windows-1252", "\xC2\x80", TextForm::Bytes, "\xC2\x80", "\xC2\x80"},
        {"other two-byte forms pass", "\xC2\xA0\xC3\xA9", TextForm::Utf8, "\xC2\xA0\xC3\xA9",
         "\xC2\xA0\xC3\xA9"},
        {"noncharacters U+FDD0, U+FDEF, U+FFFE, U+FFFF",
         "\xEF\xB7\x90\xEF\xB7\xAF\xEF\xBF\xBE\xEF\xBF\xBF", TextForm::Utf8,
         fffd + fffd + fffd + fffd, fffd + fffd + fffd + fffd},
        {"their neighbours pass", "\xEF\xB7\x8F\xEF\xB7\xB0\xEF\xBF\xBD\xEF\xBB\xBF",
         TextForm::Utf8, "\xEF\xB7\x8F\xEF\xB7\xB0\xEF\xBF\xBD\xEF\xBB\xBF",
         "\xEF\xB7\x8F\xEF\xB7\xB0\xEF\xBF\xBD\xEF\xBB\xBF"},
        {"noncharacters of the other planes", "\xF0\x9F\xBF\xBF\xF4\x8F\xBF\xBE\xF3\xBF\xBF\xBF",
         TextForm::Utf8, fffd + fffd + fffd, fffd + fffd + fffd},
        {"other four-byte forms pass", "\xF0\x9F\x98\x80\xF0\x9F\xBF\xBD", TextForm::Utf8,
         "\xF0\x9F\x98\x80\xF0\x9F\xBF\xBD", "\xF0\x9F\x98\x80\xF0\x9F\xBF\xBD"},
        {"a run around a special", std::string(5000, 'x') + "<" + std::string(5000, 'y'),
         TextForm::Bytes, std::string(5000, 'x') + "&lt;" + std::string(5000, 'y'),
         std::string(5000, 'x') + "&lt;" + std::string(5000, 'y')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escaped(c.in, false, c.form), c.text) << c.name;
        EXPECT_EQ(escaped(c.in, true, c.form), c.attribute) << c.name;
    }
}

PageOptions reader() {
    PageOptions options{"utf-8", CodeSet::Mirc};
    options.page = PageKind::Reader;
    return options;
}

// The search goes on one character after a match, not after its end, so overlapping matches count:
// "aa" stands twice in "aaa".
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

TEST(Page, TheReaderHeadAndTail) {
    const std::string page = headAndTail(reader(), "logs/#chat <1>.log");
    // rfind with position 0 tries the start of the page alone, so this checks a prefix without
    // searching the rest.
    EXPECT_EQ(page.rfind(dos("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"), 0),
              0u);
    EXPECT_EQ(
        count(page, "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"),
        1u);
    EXPECT_EQ(count(page, "<title>logs/#chat &lt;1&gt;.log</title>"), 1u);
    EXPECT_EQ(count(page, "<h1>logs/#chat &lt;1&gt;.log</h1>"), 1u);
    EXPECT_EQ(count(page, "<style>"), 1u);
    // No link is set in these options, so there must be no empty bar either.
    EXPECT_EQ(count(page, "<nav>"), 0u);
    EXPECT_EQ(count(page, "<script"), 0u);
    const std::string tail = dos("<main>\n</main>\n</body>\n</html>\n");
    EXPECT_EQ(page.substr(page.size() - tail.size()), tail);
    // Every nick colour has its class.
    for (std::size_t k = 0; k < kNickColours; ++k) {
        // With a two-digit `k` the rule takes 39 characters, well within the array. %06X keeps
        // leading zeros, without which the colour would be another one, and the brace after the
        // number keeps .c1 from matching .c10.
        char rule[64];
        std::snprintf(rule, sizeof rule, ".c%zu{color:light-dark(#%06X,#%06X)}", k,
                      static_cast<unsigned>(kNickPalette[k]),
                      static_cast<unsigned>(kDarkNickPalette[k]));
        EXPECT_EQ(count(page, rule), 1u) << rule;
    }
}

TEST(Page, TheReaderPagesOptions) {
    PageOptions options = reader();
    options.title = "#korvane \"2026\"";
    options.stylesheet = "/css/log.css?v=1&dark=0";
    options.prev = "2026-12-21.html";
    options.next = "https://example.org/2026-12-23.html?a=1&b=2";
    options.index = "./";
    // The title given wins over the default, so "unused" must not turn up anywhere; likewise the
    // stylesheet's link takes the place of the built-in <style>.
    const std::string page = headAndTail(options, "unused.log");
    EXPECT_EQ(count(page, "<title>#korvane \"2026\"</title>"), 1u);
    EXPECT_EQ(count(page, "unused"), 0u);
    EXPECT_EQ(count(page, "<style>"), 0u);
    EXPECT_EQ(count(page, "<link rel=\"stylesheet\" href=\"/css/log.css?v=1&amp;dark=0\">\r\n"),
              1u);
    // At the top and at the bottom.
    EXPECT_EQ(count(page,
                    "<nav><a rel=\"prev\" href=\"2026-12-21.html\">&larr; previous</a> "
                    "<a href=\"./\">index</a> "
                    "<a rel=\"next\" href=\"https://example.org/2026-12-23.html?a=1&amp;b=2\">"
                    "next &rarr;</a></nav>\r\n"),
              2u);

    // Days named as korvane-site names them, the arrows as references.
    PageOptions named = options;
    // A label replaces the default word and its arrow, &larr; becoming &laquo;, and is escaped as
    // text, while the addresses stay those of `options`.
    named.prevLabel = "Friday, 2017-02-17";
    named.nextLabel = "Sunday & <more>";
    named.indexLabel = "#chan";
    EXPECT_EQ(count(headAndTail(named),
                    "<nav><a rel=\"prev\" href=\"2026-12-21.html\">&laquo; Friday, 2017-02-17</a> "
                    "<a href=\"./\">#chan</a> "
                    "<a rel=\"next\" href=\"https://example.org/2026-12-23.html?a=1&amp;b=2\">"
                    "Sunday &amp; &lt;more&gt; &raquo;</a></nav>\r\n"),
              2u);

    // One link alone: the exact string shows that the missing ones leave no gap or separator
    // behind.
    PageOptions one = reader();
    one.next = "b.html";
    EXPECT_EQ(count(headAndTail(one), "<nav><a rel=\"next\" href=\"b.html\">next &rarr;</a></nav>"),
              2u);
    // A charset other than UTF-8: declared, and the title left as it is.
    PageOptions latin = reader();
    latin.charset = "windows-1252";
    latin.title = "caf\xE9";
    const std::string page1252 = headAndTail(latin);
    EXPECT_EQ(count(page1252, "<meta charset=\"windows-1252\">"), 1u);
    EXPECT_EQ(count(page1252, "<h1>caf\xE9</h1>"), 1u);
}

TEST(Page, TheMarkupOfALine) {
    char room[kMaxLineStart];
    // The return value tells where the text in `room` ends, so the buffer needs no closing NUL.
    // `room` is used again by the next call, hence the copy into a string.
    const auto start = [&](std::uint64_t number, LineKind kind) {
        return std::string(room, formatLineStart(room, number, kind));
    };
    EXPECT_EQ(start(1, LineKind::Message), "<div id=\"L1\"><a class=\"n\" href=\"#L1\">1</a>");
    EXPECT_EQ(start(123, LineKind::Event),
              "<div id=\"L123\" class=\"e\"><a class=\"n\" href=\"#L123\">123</a>");
    EXPECT_EQ(start(7, LineKind::NickChange),
              "<div id=\"L7\" class=\"e nick\"><a class=\"n\" href=\"#L7\">7</a>");
    EXPECT_EQ(start(7, LineKind::Text), "<div id=\"L7\"><a class=\"n\" href=\"#L7\">7</a>");
    // The number stands three times in the markup, in the id, the href and the text. At its
    // largest it has 20 digits, so 60 characters go to digits.
    const std::string longest = start(std::numeric_limits<std::uint64_t>::max(), LineKind::Event);
    EXPECT_LE(longest.size(), kMaxLineStart);
    EXPECT_EQ(written([](TextWriter& out) { writeLineStart(out, 42, LineKind::Action); }),
              "<div id=\"L42\" class=\"act\"><a class=\"n\" href=\"#L42\">42</a>");

    char nick[kMaxNickStart];
    EXPECT_EQ(std::string(nick, formatNickStart(nick, 0)), "<span class=\"c0\">");
    EXPECT_EQ(std::string(nick, formatNickStart(nick, 15)), "<span class=\"c15\">");
}

// The href holds URL code points alone, whatever the log's address holds.
TEST(Page, TheHrefOfAnAddress) {
    // The first # starts the fragment and a later one becomes %23. Brackets stay around an IPv6
    // host but are encoded in the path. A % stays where two hex digits follow, as in %41;
    // otherwise it becomes %25, so "%4" at the end gives %254. The name of a host goes to its xn--
    // form in lower case, while the same letters in a path are percent-encoded byte by byte. The
    // literal with "cher.de" is split because the c would otherwise be read as one more hex digit
    // of \xBC.
    const struct {
        const char* address;
        bool addScheme;
        const char* href;
    } cases[] = {
        {"http://example.org/a_(b)", false, "http://example.org/a_(b)"},
        {"www.example.org/x", true, "http://www.example.org/x"},
        {"https://x.org/?a=1&b=2", false, "https://x.org/?a=1&amp;b=2"},
        {"https://x.org/it's;a,b!*+$=@:~", false, "https://x.org/it's;a,b!*+$=@:~"},
        {"http://x.org/a|b^c`d\\e{f}", false, "http://x.org/a%7Cb%5Ec%60d%5Ce%7Bf%7D"},
        {"http://x.org/#one#two", false, "http://x.org/#one%23two"},
        {"http://[::1]:8080/[x]", false, "http://[::1]:8080/%5Bx%5D"},
        {"http://x.org/caf\xC3\xA9", false, "http://x.org/caf%C3%A9"},
        {"http://x.org/100%/%41%4", false, "http://x.org/100%25/%41%254"},
        {"irc://irc.example.org/#korvane", false, "irc://irc.example.org/#korvane"},
        {"www.x.org//a", true, "http://www.x.org//a"},
        // A Unicode name in its ASCII form, as the browser reads it.
        {"http://B\xC3\xBC"
         "cher.de:80/\xC3\xBC",
         false, "http://xn--bcher-kva.de:80/%C3%BC"},
        {"www.\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.\xD1\x80\xD1\x84", true,
         "http://www.xn--e1afmkfd.xn--p1ai"},
        {"https://\xE4\xBE\x8B\xE3\x81\x88.jp/", false, "https://xn--r8jz45g.jp/"},
    };
    for (const auto& c : cases) {
        // The whole start tag is compared, so the rel attribute is checked for every address too.
        // The s suffix makes the first literal a std::string, since two char pointers can't be
        // added.
        EXPECT_EQ(written([&](TextWriter& out) { writeLinkStart(out, c.address, c.addScheme); }),
                  "<a href=\""s + c.href + "\" rel=\"nofollow noopener\">")
            << c.address;
    }
}

}  // namespace
}  // namespace korvane
