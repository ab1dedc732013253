// A page in ISO-2022-JP: the page's own text is always read in ASCII, and
// the log's text in the state its own escapes set, however the log is cut.
#include <gtest/gtest.h>

#include <string>

#include "codes/translator.h"
#include "run/translators.h"
#include "test_util.h"

namespace korvane {
namespace {

using test::MemorySink;

// Translates raw in pieces of `piece` bytes.
std::string translated(const std::string& raw, CodeSet codes, std::size_t piece) {
    MemorySink sink;
    {
        TextWriter page(sink);
        PageOptions options;
        options.charset = "iso-2022-jp";
        options.codes = codes;
        const auto translator = Translators(options).make(page);
        for (std::size_t at = 0; at < raw.size();) {
            const std::string_view rest(raw.data() + at, std::min(piece, raw.size() - at));
            const Taken t = translator->translate(rest, 1000);
            at += t.used;
            if (t.ended) {
                break;
            }
        }
        translator->finish();
        page.flush();
    }
    return sink.text();
}

TEST(Iso2022Jp, ThePagesOwnTextIsAscii) {
    const struct {
        const char* name;
        CodeSet codes;
        std::string log;
        std::string page;
    } cases[] = {
        {"a code in shifted text", CodeSet::Classic, "\x1b$BF|\x02K\\\x02\x1b(B",
         "\x1b$BF|\x1b(B<b>\x1b$BK\\\x1b(B</b>\x1b(B"},
        // The log's own escape needs no switch of ours before it: two escapes
        // in a row would be an error.
        {"the log's escape after a code", CodeSet::Classic, "\x1b$BF|\x02\x1b(Bab",
         "\x1b$BF|\x1b(B<b>\x1b(Bab"},
        {"brackets are halves of characters", CodeSet::Classic, "\x1b$B$<$>\x1b(B<>",
         "\x1b$B$<$>\x1b(B&lt;&gt;"},
        {"a line end while shifted", CodeSet::Classic, "\x1b$B$\"\n$\"\x1b(B\n",
         "\x1b$B$\"\x1b(B<br>\r\n\x1b$B$\"\x1b(B<br>\r\n"},
        {"the end of the log while shifted", CodeSet::Classic, "\x1b$B$\"", "\x1b$B$\"\x1b(B"},
        {"a TAB while shifted", CodeSet::Classic, "\x1b$B$\"\t$\"",
         "\x1b$B$\"\x1b(B ^ \x1b$B$\"\x1b(B"},
        {"katakana", CodeSet::Classic,
         "\x1b(I1\x02"
         "2",
         "\x1b(I1\x1b(B<b>\x1b(I2\x1b(B"},
        {"JIS Roman reads our tags as they are", CodeSet::Classic,
         "\x1b(Ja\x02"
         "b",
         "\x1b(Ja<b>b\x1b(B"},
        {"a span opened in shifted text", CodeSet::Mirc, "\x1b$BF|\x02K\\\x1b(B",
         "\x1b$BF|\x1b(B<span style=\"font-weight:bold\">\x1b$BK\\\x1b(B</span>"},
        {"a colour in ASCII between shifted runs", CodeSet::Mirc,
         "\x1b$BF|\x1b(B\x03"
         "04\x1b$BK\\\x1b(B",
         "\x1b$BF|\x1b(B<span style=\"color:#FF0000\">\x1b$BK\\\x1b(B</span>"},
    };
    for (const auto& c : cases) {
        for (std::size_t piece :
             {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{1000}}) {
            EXPECT_EQ(translated(c.log, c.codes, piece), c.page)
                << c.name << ", pieces of " << piece;
        }
    }
}

}  // namespace
}  // namespace korvane
