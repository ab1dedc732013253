/*
 * Checks how a command line becomes a CommandLine, by giving parseCommandLine() argument lists
 * built in memory. parse() adds the program name and the closing null, so the tables hold only the
 * words a user would type. Good lines are judged by their action, options and names, faulty ones
 * by the kind and value of their error and by the text printOptionError() writes. Links are also
 * given to checkLink() directly, one fault to a row. Each row is parsed afresh, so no row depends
 * on another.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace korvane {
namespace {

using Kind = OptionError::Kind;

// Builds what main() would get: parse({"chat"}) passes a count of 2 and the array korvane, chat,
// null. The null is not counted, hence the size less one. The array is gone when this returns,
// while the words belong to the caller, so a CommandLine may keep pointers to the words but not
// into the array.
CommandLine parse(const std::vector<const char*>& args) {
    std::vector<const char*> argv{"korvane"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(nullptr);
    return parseCommandLine(static_cast<int>(argv.size() - 1), argv.data());
}

// Copies the names into strings, so that they are compared by their text and not by address. At
// most three are read, however high nameCount is.
std::vector<std::string> namesOf(const CommandLine& line) {
    return std::vector<std::string>(line.names, line.names + std::min(line.nameCount, 3));
}

TEST(Options, EveryFormOfAnOptionIsReadAndTheLaterWins) {
    using Names = std::vector<std::string>;
    // An empty charset means that none was asked for. The wanted charset is the canonical name,
    // not the word typed: Latin1 has to come out as windows-1252. The last two fields have
    // defaults, so most rows end with the names; a row that sets quiet has to spell out the action
    // before it.
    struct Case {
        const char* name;
        std::vector<const char*> args;
        const char* charset;
        CodeSet codes;
        Names names;
        Action action = Action::Convert;
        bool quiet = false;
    } cases[] = {
        {"no options", {"chat"}, "", CodeSet::Classic, {"chat"}},
        {"no arguments", {}, "", CodeSet::Classic, {}, Action::Usage},
        {"charset with '='", {"--charset=utf-8", "chat"}, "utf-8", CodeSet::Classic, {"chat"}},
        {"charset as two words",
         {"--charset", "Latin1", "chat", "out"},
         "windows-1252",
         CodeSet::Classic,
         {"chat", "out"}},
        {"the name comes out canonical",
         {"--charset=SJIS", "chat"},
         "shift_jis",
         CodeSet::Classic,
         {"chat"}},
        {"codes with '='", {"--codes=mirc", "chat"}, "", CodeSet::Mirc, {"chat"}},
        {"codes as two words", {"--codes", "mirc", "chat"}, "", CodeSet::Mirc, {"chat"}},
        {"codes in any case", {"--codes=MIRC", "chat"}, "", CodeSet::Mirc, {"chat"}},
        {"classic codes", {"--codes=Classic", "chat"}, "", CodeSet::Classic, {"chat"}},
        {"both, in either order",
         {"--codes", "mirc", "--charset=utf8", "chat"},
         "utf-8",
         CodeSet::Mirc,
         {"chat"}},
        {"the later charset wins",
         {"--charset=utf-8", "--charset=koi8-r", "chat"},
         "koi8-r",
         CodeSet::Classic,
         {"chat"}},
        {"the later codes win",
         {"--codes=mirc", "--codes=classic", "chat"},
         "",
         CodeSet::Classic,
         {"chat"}},
        {"options after the names",
         {"chat", "page", "--charset=utf-8", "-q"},
         "utf-8",
         CodeSet::Classic,
         {"chat", "page"},
         Action::Convert,
         true},
        {"options between the names",
         {"chat", "--codes", "mirc", "page"},
         "",
         CodeSet::Mirc,
         {"chat", "page"}},
        {"quiet", {"--quiet", "chat"}, "", CodeSet::Classic, {"chat"}, Action::Convert, true},
        {"'--' ends the options",
         {"--", "--charset=utf-8"},
         "",
         CodeSet::Classic,
         {"--charset=utf-8"}},
        {"'--' after options",
         {"--charset=utf-8", "--", "--codes=mirc"},
         "utf-8",
         CodeSet::Classic,
         {"--codes=mirc"}},
        {"only the first '--' is taken",
         {"--", "--", "x"},
         "",
         CodeSet::Classic,
         {"--", "x"},
         Action::Convert},
        {"help", {"--help"}, "", CodeSet::Classic, {}, Action::Help},
        {"help among other words", {"chat", "-h"}, "", CodeSet::Classic, {"chat"}, Action::Help},
        {"help wins over version", {"--version", "--help"}, "", CodeSet::Classic, {}, Action::Help},
        {"version", {"--codes=mirc", "--version"}, "", CodeSet::Mirc, {}, Action::Version},
        {"after '--', help is a name", {"--", "--help"}, "", CodeSet::Classic, {"--help"}},
        {"a path is a name", {"./--charset=utf-8"}, "", CodeSet::Classic, {"./--charset=utf-8"}},
        {"so is a single dash", {"-", "out"}, "", CodeSet::Classic, {"-", "out"}},
    };
    // Five separate EXPECTs, so that a bad row shows each field that is wrong. The row without
    // arguments passes the program name alone and has to ask for the usage text, not report an
    // error.
    for (const auto& c : cases) {
        const CommandLine line = parse(c.args);
        EXPECT_EQ(line.action, c.action) << c.name;
        EXPECT_EQ(line.options.charset, c.charset) << c.name;
        EXPECT_EQ(line.options.codes, c.codes) << c.name;
        EXPECT_EQ(line.options.quiet, c.quiet) << c.name;
        EXPECT_EQ(namesOf(line), c.names) << c.name;
    }
}

// The reader page reads UTF-8 and the mIRC codes unless told otherwise; the
// classic page keeps its defaults.
TEST(Options, TheReaderPageChangesTheDefaults) {
    // The page kind only fills in what the line leaves open. With "--codes=classic" before
    // "--page=reader" the codes stay classic, so the defaults must not simply overwrite the
    // options at the moment --page is read. The same pair of defaults must not linger when a later
    // "--page=classic" wins: charset and codes are then as if the reader page had not been named.
    struct Case {
        const char* name;
        std::vector<const char*> args;
        PageKind page;
        const char* charset;
        CodeSet codes;
    } cases[] = {
        {"classic by default", {"chat"}, PageKind::Classic, "", CodeSet::Classic},
        {"reader", {"--page=reader", "chat"}, PageKind::Reader, "utf-8", CodeSet::Mirc},
        {"in any case, as two words",
         {"--page", "ReAdEr", "chat"},
         PageKind::Reader,
         "utf-8",
         CodeSet::Mirc},
        {"classic stated", {"--page=CLASSIC", "chat"}, PageKind::Classic, "", CodeSet::Classic},
        {"the later page wins",
         {"--page=reader", "--page=classic", "chat"},
         PageKind::Classic,
         "",
         CodeSet::Classic},
        {"a charset given before",
         {"--charset=latin1", "--page=reader", "chat"},
         PageKind::Reader,
         "windows-1252",
         CodeSet::Mirc},
        {"a charset given after",
         {"--page=reader", "--charset=koi8-r", "chat"},
         PageKind::Reader,
         "koi8-r",
         CodeSet::Mirc},
        {"classic codes asked for",
         {"--codes=classic", "--page=reader", "chat"},
         PageKind::Reader,
         "utf-8",
         CodeSet::Classic},
        {"both given",
         {"--page=reader", "--codes=classic", "--charset=ascii", "chat"},
         PageKind::Reader,
         "windows-1252",
         CodeSet::Classic},
    };
    for (const auto& c : cases) {
        const CommandLine line = parse(c.args);
        EXPECT_EQ(line.action, Action::Convert) << c.name;
        EXPECT_EQ(line.options.page, c.page) << c.name;
        EXPECT_EQ(line.options.charset, c.charset) << c.name;
        EXPECT_EQ(line.options.codes, c.codes) << c.name;
        // In these rows the repair goes with the charset that was settled on: it is on for the
        // reader page's own utf-8 and off once koi8-r is asked for. The std::string is needed for
        // a comparison of text, as two const char* would be compared by address.
        EXPECT_EQ(line.options.repairUtf8(), std::string(c.charset) == "utf-8") << c.name;
    }
}

TEST(Options, TitleAndLinksAreTakenAsGiven) {
    // Mixes both forms of an option on one line. The value of --next holds more '=' signs, so a
    // word is split at its first '=' only, and the '&' in it is kept as typed, not escaped.
    // --title is given twice, the second time after the name, and the later text wins.
    const CommandLine line =
        parse({"--title=#korvane <2026-12-22> & co", "--prev", "2026-12-21.html",
               "--next=https://example.org/logs/2026-12-23.html?x=1&y=2#top", "--index", "../",
               "--stylesheet=//cdn.example.org/a.css", "chat", "--title", "later"});
    EXPECT_EQ(line.action, Action::Convert);
    EXPECT_EQ(line.options.title, "later");
    EXPECT_EQ(line.options.prev, "2026-12-21.html");
    EXPECT_EQ(line.options.next, "https://example.org/logs/2026-12-23.html?x=1&y=2#top");
    EXPECT_EQ(line.options.index, "../");
    EXPECT_EQ(line.options.stylesheet, "//cdn.example.org/a.css");
    // The values given as separate words, such as "../" and "later", must be taken with their
    // options and not counted as names.
    EXPECT_EQ(namesOf(line), std::vector<std::string>{"chat"});

    // Without the options all five texts stay empty, which tells a link that was not given from
    // one that was: an empty link on the line is refused.
    const CommandLine none = parse({"chat"});
    EXPECT_TRUE(none.options.title.empty() && none.options.prev.empty() &&
                none.options.next.empty() && none.options.index.empty() &&
                none.options.stylesheet.empty());
}

TEST(Options, LinksThatMayStandInAPage) {
    // Each row has one answer even where a link breaks more than one rule, so the order of the
    // checks matters: a script scheme with a TAB inside is Blank, not Scheme. Only http and https
    // pass as schemes, in any case, and they need "//" and a host. A port may be empty or go up to
    // 65535; 65536 is BadHost. A '%' needs two hex digits after it, so "%4" fails and "%4a"
    // passes, but a well-formed escape can still make a bad host.
    struct Case {
        const char* link;
        LinkFault fault;
    } cases[] = {
        {"2026-12-21.html", LinkFault::None},
        {"../index.html", LinkFault::None},
        {"/logs/", LinkFault::None},
        {"//example.org/x", LinkFault::None},
        {"?day=2", LinkFault::None},
        {"#top", LinkFault::None},
        {"./a:b", LinkFault::None},  // a file, not the scheme "a"
        {"day:2/x", LinkFault::Scheme},
        {"a/b:c", LinkFault::None},  // the ':' comes after a '/'
        {"http://example.org", LinkFault::None},
        {"HTTPS://example.org/a%20b", LinkFault::None},
        {"https://[::1]:8080/", LinkFault::None},
        {"javascript:alert(1)", LinkFault::Scheme},
        {"JavaScript:alert(1)", LinkFault::Scheme},
        {"data:text/html,x", LinkFault::Scheme},
        {"file:///etc/passwd", LinkFault::Scheme},
        {"vbscript:x", LinkFault::Scheme},
        {"ftp://example.org/", LinkFault::Scheme},
        {"http:example.org", LinkFault::NoHost},
        {"http://", LinkFault::NoHost},
        {"https:///x", LinkFault::NoHost},
        {"http://999.1.1.1/", LinkFault::BadHost},
        {"http://1.2.3.4.5/x.css", LinkFault::BadHost},
        {"https://%8D/", LinkFault::BadHost},
        {"http://xn--/", LinkFault::BadHost},
        {"//a_b.org/x", LinkFault::BadHost},
        {"http://example.org:65536/", LinkFault::BadHost},
        {"http://example.org:8x/", LinkFault::BadHost},
        {"http://example.org:65535/", LinkFault::None},
        {"http://user@example.org:/", LinkFault::None},
        {"http://[::1/", LinkFault::BadHost},
        {"http://192.168.0.1?q", LinkFault::None},
        {"", LinkFault::Empty},
        {"a b.html", LinkFault::Blank},
        {" https://example.org", LinkFault::Blank},
        {"java\tscript:alert(1)", LinkFault::Blank},
        {"java\nscript:alert(1)", LinkFault::Blank},
        {"x\x7F", LinkFault::Blank},
        {"caf\xC3\xA9.html", LinkFault::NotAscii},
        {"a\"onmouseover=x", LinkFault::BadChar},
        {"a><script>", LinkFault::BadChar},
        {"a\\b", LinkFault::BadChar},
        {"a|b", LinkFault::BadChar},
        {"a`b", LinkFault::BadChar},
        {"100%", LinkFault::BadEscape},
        {"%4", LinkFault::BadEscape},
        {"%zz", LinkFault::BadEscape},
        {"%4a", LinkFault::None},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(checkLink(c.link), c.fault) << c.link;
    }
}

TEST(Options, ThePageOnStandardOutput) {
    // The second name decides where there is one: "chat -" writes to standard output and "- page"
    // does not. A "-" alone stands for both ends. The answer is also needed when the line is
    // refused: with "--codes=nope" as the first word the names after it still count, and so does
    // the second of three names.
    struct Case {
        std::vector<const char*> args;
        bool onStandardOutput;
    } cases[] = {
        {{"-"}, true},
        {{"chat", "-"}, true},
        {{"-", "page"}, false},
        {{"chat"}, false},
        {{"--codes=nope", "chat", "-"}, true},  // even on a faulty line
        {{"chat", "-", "more"}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse(c.args).pageOnStandardOutput(), c.onStandardOutput) << c.args[0];
    }
}

// Catches the message in memory through the POSIX open_memstream(), which allocates the buffer
// itself. text and size are dependable only after a flush or a close, so fclose() has to come
// before they are read. The buffer outlives the stream and is the caller's to free.
std::string printed(const OptionError& error) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    printOptionError(out, error);
    std::fclose(out);
    // Copied with its size before the buffer is freed. An error that prints nothing gives an empty
    // string here.
    std::string result(text, size);
    std::free(text);
    return result;
}

// Ends every message about a charset, the one for a missing value included, but none of the
// others. The two literals join into one line, as only the second ends in a newline.
const std::string kHint =
    "Use an encoding label of the WHATWG Encoding Standard, such as utf-8 or windows-1252;"
    " the list is at https://encoding.spec.whatwg.org/#names-and-labels\n";

TEST(Options, FaultsAreNamedInTheirMessage) {
    // value is the refused word as typed, so ISO-2022-KR keeps its capitals. It is empty for an
    // unknown option, whose message still shows the whole word. An empty word is a value like any
    // other: "--charset" followed by "" is an unknown charset, and only the end of the line makes
    // it a missing value. Faults in the names print nothing. ISO-2022-JP is refused for the reader
    // page even when --page comes after it, so that check has to wait until the page is known.
    struct Case {
        std::vector<const char*> args;
        Kind kind;
        const char* value;
        std::string message;
    } cases[] = {
        {{"--charset"}, Kind::MissingValue, "", "Option --charset needs a name .\n" + kHint},
        {{"--codes"}, Kind::MissingValue, "", "Option --codes needs classic or mirc .\n"},
        {{"--charset=", "chat"}, Kind::UnknownCharset, "", "Unknown charset \"\" .\n" + kHint},
        {{"--charset", "", "chat"}, Kind::UnknownCharset, "", "Unknown charset \"\" .\n" + kHint},
        {{"--charset=bogus", "chat"},
         Kind::UnknownCharset,
         "bogus",
         "Unknown charset \"bogus\" .\n" + kHint},
        {{"--charset=\"><script>", "chat"},
         Kind::UnknownCharset,
         "\"><script>",
         "Unknown charset \"\"><script>\" .\n" + kHint},
        {{"--charset= utf-8", "chat"},
         Kind::UnknownCharset,
         " utf-8",
         "Unknown charset \" utf-8\" .\n" + kHint},
        {{"--charset=utf-16", "chat"},
         Kind::RefusedCharset,
         "utf-16",
         "Charset \"utf-16\" can't be declared in a page: browsers read such a page as utf-8 .\n" +
             kHint},
        {{"--charset=ISO-2022-KR", "chat"},
         Kind::RefusedCharset,
         "ISO-2022-KR",
         "Charset \"ISO-2022-KR\" can't be declared in a page: browsers show no text in it .\n" +
             kHint},
        {{"--charset", "x-user-defined", "chat"},
         Kind::RefusedCharset,
         "x-user-defined",
         "Charset \"x-user-defined\" can't be declared in a page: browsers read such a page as "
         "windows-1252 .\n" +
             kHint},
        {{"--charset=ISO-2022-JP", "--page=reader", "chat"},
         Kind::RefusedCharset,
         "ISO-2022-JP",
         "Charset \"ISO-2022-JP\" can't be declared in a page: not the reader page, whose lines "
         "would cut its shifts .\n" +
             kHint},
        {{"--codes=ANSI", "chat"},
         Kind::UnknownCodes,
         "ANSI",
         "Unknown codes \"ANSI\": use classic or mirc .\n"},
        {{"--usage", "chat"},
         Kind::UnknownOption,
         "",
         "Unknown option \"--usage\": korvane --help lists them .\n"},
        {{"chat", "-x"},
         Kind::UnknownOption,
         "",
         "Unknown option \"-x\": korvane --help lists them .\n"},
        {{"--charsets=utf-8", "chat"},
         Kind::UnknownOption,
         "",
         "Unknown option \"--charsets=utf-8\": korvane --help lists them .\n"},
        {{"--charset=utf-8"}, Kind::NoName, "", ""},
        {{"--"}, Kind::NoName, "", ""},
        {{"chat", ""}, Kind::EmptyName, "", ""},
        {{"a", "b", "c"}, Kind::TooManyNames, "", ""},
        {{"--codes="}, Kind::UnknownCodes, "", "Unknown codes \"\": use classic or mirc .\n"},
        {{"--page=plain", "chat"},
         Kind::UnknownPage,
         "plain",
         "Unknown page \"plain\": use classic or reader .\n"},
        {{"--page"}, Kind::MissingValue, "", "Option --page needs classic or reader .\n"},
        {{"--title=", "chat"}, Kind::EmptyTitle, "", "Option --title needs a text .\n"},
        {{"--title", "", "chat"}, Kind::EmptyTitle, "", "Option --title needs a text .\n"},
        {{"chat", "--title"}, Kind::MissingValue, "", "Option --title needs a text .\n"},
        {{"--prev=javascript:alert(1)", "chat"},
         Kind::RefusedLink,
         "javascript:alert(1)",
         "Can't link to \"javascript:alert(1)\" with --prev: only http and https links, or "
         "relative ones, are taken .\n"},
        {{"--next", "a b", "chat"},
         Kind::RefusedLink,
         "a b",
         "Can't link to \"a b\" with --next: a link holds no space or control character: "
         "write %20 for a space .\n"},
        {{"--index=", "chat"},
         Kind::RefusedLink,
         "",
         "Can't link to \"\" with --index: an empty link leads nowhere .\n"},
        {{"--stylesheet=x\"y", "chat"},
         Kind::RefusedLink,
         "x\"y",
         "Can't link to \"x\"y\" with --stylesheet: a link holds none of \"<>\\^`{|} as they "
         "are: percent-encode them .\n"},
        {{"--stylesheet"}, Kind::MissingValue, "", "Option --stylesheet needs a URL .\n"},
        // The word after the option is its value, whatever it looks like.
        {{"--charset", "--codes=mirc", "chat"},
         Kind::UnknownCharset,
         "--codes=mirc",
         "Unknown charset \"--codes=mirc\" .\n" + kHint},
        // The first fault is the one told, and nothing after it is read.
        {{"--charset=bogus", "--codes=nope"},
         Kind::UnknownCharset,
         "bogus",
         "Unknown charset \"bogus\" .\n" + kHint},
        // A good option before a faulty one does not hide it.
        {{"--charset=utf-8", "--codes=ansi", "chat"},
         Kind::UnknownCodes,
         "ansi",
         "Unknown codes \"ansi\": use classic or mirc .\n"},
    };
    for (const auto& c : cases) {
        const CommandLine line = parse(c.args);
        // The first word labels the row in a failure, so each row needs at least one.
        const std::string label = c.args[0];
        EXPECT_EQ(line.action, Action::Error) << label;
        EXPECT_EQ(line.error.kind, c.kind) << label;
        EXPECT_EQ(line.error.value, c.value) << label;
        // The whole text is compared, quotes, spaces and newline included, so a change to any
        // wording in printOptionError() has to be made in the table as well.
        EXPECT_EQ(printed(line.error), c.message) << label;
    }
}

}  // namespace
}  // namespace korvane
