// The search index's parts on their own: what a word is, the compression
// that browsers inflate, and the lines read back from a day page.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "site/search_deflate.h"
#include "site/search_shown.h"
#include "site/search_text.h"
#include "test_util.h"

namespace korvane::site {
namespace {

// One row of the word table: `want` holds the folded words in text order, and since the whole list
// is compared, a missing, extra or reordered word fails the row. `name` only labels a failure.
struct WordsCase {
    const char* name;
    std::string text;
    std::vector<std::string> want;
};

TEST(SearchWords, AreRunsOfLettersAndDigitsFoldedWithIdeographsOneByOne) {
    // The Cherokee row is written in bytes: U+AB70 goes in and U+13A0 must come out. In the broken
    // UTF-8 row the literal is cut after \xFF because the hex escape would otherwise take the c
    // and d that follow as more digits.
    const WordsCase cases[] = {
        {"ascii", "Hello, World 42!", {"hello", "world", "42"}},
        {"accents fold", "Über CAFÉ naïve", {"über", "café", "naïve"}},
        {"sharp s stays: simple folding", "STRASSE straße ẞ", {"strasse", "straße", "ß"}},
        {"greek final sigma", "ΟΔΟΣ οδος", {"οδοσ", "οδοσ"}},
        {"cherokee folds to upper", "\xEA\xAD\xB0", {"\xE1\x8E\xA0"}},
        {"apostrophe splits", "don't", {"don", "t"}},
        {"other digits are digits", "٣٤ x²", {"٣٤", "x"}},
        {"ideographs one by one", "日本語abc", {"日", "本", "語", "abc"}},
        {"kana and hangul", "カナ 한국", {"カ", "ナ", "한", "국"}},
        {"broken utf-8 separates",
         "ab\xFF"
         "cd",
         {"ab", "cd"}},
        {"nothing", "<> -- !!", {}},
    };
    for (const WordsCase& c : cases) {
        std::vector<std::string> got;
        for (const Word& w : splitWords(c.text)) {
            got.push_back(w.folded);
            // The bound is the original text, not the folded word, since folding can change the
            // byte length: ẞ takes three bytes and its fold ß two.
            EXPECT_LE(w.end, c.text.size()) << c.name;
        }
        EXPECT_EQ(got, c.want) << c.name;
    }
}

// What python3's zlib makes of the data, as a browser's inflate would.
std::string inflatedByZlib(const std::string& packed) {
    test::TempDir dir;
    test::writeFile(dir / "in", packed);
    // The -15 makes zlib expect raw deflate data, with no header or checksum, and a 32 KiB window.
    // Both paths stand in single quotes for the shell, so neither may contain one.
    const std::string command =
        "python3 -c \"import sys,zlib; sys.stdout.buffer.write("
        "zlib.decompress(open(sys.argv[1],'rb').read(), -15))\" '" +
        dir / "in" + "' > '" + dir / "out" + "'";
    // A missing python3 ends here just as bad data does. The text returned equals no case's data,
    // so the comparison in the test fails.
    if (std::system(command.c_str()) != 0) {
        return "(zlib refused it)";
    }
    return test::readFile(dir / "out");
}

TEST(SearchDeflate, InflatesToTheDataWithAnyInflater) {
    // The fixed seed gives the same bytes on every run. Noise draws from the generator before chat
    // does, so changing the noise length changes the chat numbers too.
    std::mt19937 random(7);
    std::string noise(200000, '\0');
    for (char& c : noise) {
        c = static_cast<char>(random());
    }
    std::string chat;
    for (int i = 0; i < 20000; ++i) {
        chat += "[12:" + std::to_string(i % 60) + "] <mira> the build failed again " +
                std::to_string(random() % 1000) + "\n";
    }
    const struct {
        const char* name;
        std::string data;
    } cases[] = {
        {"empty", ""},
        {"one byte", "a"},
        {"longest matches", std::string(100000, 'a')},
        {"no matches, several blocks", noise},
        {"chat, far matches", chat},
        {"chat after noise", noise + chat},
    };
    for (const auto& c : cases) {
        const std::string packed = deflateRaw(c.data);
        EXPECT_EQ(inflatedByZlib(packed), c.data) << c.name;
        // Only the plain chat case gets this far: the run of 'a' is exactly 100000 bytes, not
        // more, and the other two large cases begin with the noise, which hardly shrinks.
        if (c.data.size() > 100000 && c.data.compare(0, noise.size(), noise) != 0) {
            EXPECT_LT(packed.size(), c.data.size() / 3) << c.name;
        }
    }
    // Past a long run without repeats, those that come are found again.
    EXPECT_LT(deflateRaw(noise + chat).size(), noise.size() + deflateRaw(chat).size() * 11 / 10);
}

TEST(SearchPage, LinesAreReadAsTheDayPageShowsThem) {
    const std::string html =
        "<main>\n"
        "<div id=\"L1\"><a class=\"n\" href=\"#L1\">1</a><span class=\"t\">[12:00]</span> "
        "&lt;<span class=\"c2\">mira</span>&gt; a &amp; b <a href=\"http://x.org/\" "
        "rel=\"nofollow noopener\">http://x.org/</a></div>\n"
        "<div id=\"L2\" class=\"e quit\"><a class=\"n\" href=\"#L2\">2</a>-!- <span "
        "class=\"c2\">mira</span> has quit</div>\n"
        "<div id=\"L3\" class=\"act\"><a class=\"n\" href=\"#L3\">3</a> * <span "
        "class=\"c4\">to<span style=\"font-weight:bold\">m</span>as</span> waves &#x263A;</div>\n"
        "<div id=\"L4\"><a class=\"n\" href=\"#L4\">4</a> </div>\n"
        "<div id=\"L5\" class=\"e nick\"><a class=\"n\" href=\"#L5\">5</a><span "
        "class=\"t\">[12:01]</span> -!- <span class=\"c2\">mira</span> is now known as <span "
        "class=\"c7\">mira_</span></div>\n"
        "</main>\n";
    // `textStart` is a byte offset into `text`: "[12:00] " takes 8 bytes, and a line without a
    // time starts at 0. The last row has two coloured names and expects the first.
    const struct {
        std::string text;
        std::size_t textStart;
        std::string nick;
    } want[] = {
        {"[12:00] <mira> a & b http://x.org/", 8, "mira"},
        {"-!- mira has quit", 0, "mira"},
        // A blank that starts the line's own text is the line's.
        {" * tomas waves \xE2\x98\xBA", 0, "tomas"},
        {" ", 0, ""},
        {"[12:01] -!- mira is now known as mira_", 8, "mira"},
    };
    const std::vector<ShownLine> lines = pageLines(html);
    // This must stop the test, because the loop runs over `lines` and would read past the end of
    // `want` if there were more lines than rows.
    ASSERT_EQ(lines.size(), std::size(want));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].text, want[i].text) << i;
        EXPECT_EQ(lines[i].textStart, want[i].textStart) << i;
        EXPECT_EQ(lines[i].nick(), want[i].nick) << i;
    }
}

}  // namespace
}  // namespace korvane::site
