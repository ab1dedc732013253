#include "options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace korvane {
namespace {

using Kind = OptionError::Kind;

CommandLine parse(const std::vector<const char*>& args) {
    std::vector<const char*> argv{"korvane"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(nullptr);
    return parseCommandLine(static_cast<int>(argv.size() - 1), argv.data());
}

std::vector<std::string> namesOf(const CommandLine& line) {
    return std::vector<std::string>(line.names, line.names + std::min(line.nameCount, 3));
}

TEST(Options, Table) {
    using Names = std::vector<std::string>;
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
    for (const auto& c : cases) {
        const CommandLine line = parse(c.args);
        EXPECT_EQ(line.action, c.action) << c.name;
        EXPECT_EQ(line.options.charset, c.charset) << c.name;
        EXPECT_EQ(line.options.codes, c.codes) << c.name;
        EXPECT_EQ(line.options.quiet, c.quiet) << c.name;
        EXPECT_EQ(namesOf(line), c.names) << c.name;
    }
}

TEST(Options, ThePageOnStandardOutput) {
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
        const std::string label = c.args[0];
        EXPECT_EQ(line.action, Action::Error) << label;
        EXPECT_EQ(line.error.kind, c.kind) << label;
        EXPECT_EQ(line.error.value, c.value) << label;
        EXPECT_EQ(printed(line.error), c.message) << label;
    }
}

}  // namespace
}  // namespace korvane
