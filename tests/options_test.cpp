#include "options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace korvane {
namespace {

using Kind = OptionError::Kind;

Options parse(const std::vector<const char*>& args) {
    std::vector<const char*> argv{"korvane"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(nullptr);
    return parseOptions(static_cast<int>(argv.size() - 1), argv.data());
}

TEST(Options, Table) {
    struct Case {
        const char* name;
        std::vector<const char*> args;
        const char* charset;
        CodeSet codes;
        int firstFile;
    } cases[] = {
        {"no options", {"chat"}, "", CodeSet::Classic, 1},
        {"no arguments", {}, "", CodeSet::Classic, 1},
        {"charset with '='", {"--charset=utf-8", "chat"}, "utf-8", CodeSet::Classic, 2},
        {"charset as two words",
         {"--charset", "Latin1", "chat", "out"},
         "windows-1252",
         CodeSet::Classic,
         3},
        {"the name comes out canonical",
         {"--charset=SJIS", "chat"},
         "shift_jis",
         CodeSet::Classic,
         2},
        {"codes with '='", {"--codes=mirc", "chat"}, "", CodeSet::Mirc, 2},
        {"codes as two words", {"--codes", "mirc", "chat"}, "", CodeSet::Mirc, 3},
        {"classic codes", {"--codes=classic", "chat"}, "", CodeSet::Classic, 2},
        {"both, in either order",
         {"--codes", "mirc", "--charset=utf8", "chat"},
         "utf-8",
         CodeSet::Mirc,
         4},
        {"the later charset wins",
         {"--charset=utf-8", "--charset=koi8-r", "chat"},
         "koi8-r",
         CodeSet::Classic,
         3},
        {"the later codes win",
         {"--codes=mirc", "--codes=classic", "chat"},
         "",
         CodeSet::Classic,
         3},
        {"options and no file", {"--charset=utf-8"}, "utf-8", CodeSet::Classic, 2},
        {"'--' ends the options", {"--", "--charset=utf-8"}, "", CodeSet::Classic, 2},
        {"'--' after options",
         {"--charset=utf-8", "--", "--codes=mirc"},
         "utf-8",
         CodeSet::Classic,
         3},
        {"'--' alone", {"--"}, "", CodeSet::Classic, 2},
        {"only the first '--' is taken", {"--", "--", "x"}, "", CodeSet::Classic, 2},
        {"options stand before the names", {"chat", "--charset=utf-8"}, "", CodeSet::Classic, 1},
        {"an unknown option is a file name", {"--usage"}, "", CodeSet::Classic, 1},
        {"help is no option here", {"--help"}, "", CodeSet::Classic, 1},
        {"after an option, help is a name", {"--codes=mirc", "--help"}, "", CodeSet::Mirc, 2},
        {"a longer word is a file name", {"--charsets=utf-8", "chat"}, "", CodeSet::Classic, 1},
        {"so is one without '='", {"--charset-utf-8"}, "", CodeSet::Classic, 1},
        {"so is a path", {"./--charset=utf-8"}, "", CodeSet::Classic, 1},
        {"so is a single dash", {"-", "out"}, "", CodeSet::Classic, 1},
    };
    for (const auto& c : cases) {
        const Options o = parse(c.args);
        EXPECT_TRUE(o.ok()) << c.name;
        EXPECT_EQ(o.charset, c.charset) << c.name;
        EXPECT_EQ(o.codes, c.codes) << c.name;
        EXPECT_EQ(o.firstFile, c.firstFile) << c.name;
    }
}

std::string printed(const OptionError& error) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    printOptionError(out, error);
    std::fclose(out);
    std::string result(text, size);
    std::free(text);
    return result;
}

const std::string kHint =
    "Use an encoding label of the WHATWG Encoding Standard, such as utf-8 or windows-1252;"
    " the list is at https://encoding.spec.whatwg.org/#names-and-labels\n";

TEST(Options, FaultsAreNamedInTheirMessage) {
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
        {{"--codes=MIRC", "chat"},
         Kind::UnknownCodes,
         "MIRC",
         "Unknown codes \"MIRC\": use classic or mirc .\n"},
        {{"--codes="}, Kind::UnknownCodes, "", "Unknown codes \"\": use classic or mirc .\n"},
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
        const Options o = parse(c.args);
        const std::string label = c.args[0];
        EXPECT_FALSE(o.ok()) << label;
        EXPECT_EQ(o.error.kind, c.kind) << label;
        EXPECT_EQ(o.error.value, c.value) << label;
        EXPECT_EQ(printed(o.error), c.message) << label;
    }
}

}  // namespace
}  // namespace korvane
