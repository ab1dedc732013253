// "-" for standard input and output, through the real program: the page is
// the one a named log gives, and a page on standard output is all there is
// on it.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.h"

namespace korvane::test {
namespace {

// The last line has no line end, and the bytes \x02, the angle brackets and the tab give the
// converter more than plain text. A hex escape runs on over any hex digit, so a text after \x02
// must not begin with 0-9 or a-f.
const std::string kLog = bytes("one \x02two\x02\r\n<three>\tfour\r\nfive");

// The page and console of the log given by name, to compare with.
struct Named {
    std::string page;
    std::string marksAndCount;  // what follows the "converting" line
};

// Runs the named form in the caller's directory and leaves named.log and named.html there. The
// checks do not stop the test, so a failed run still goes on to the lines below.
Named convertNamed(const TempDir& dir) {
    writeFile(dir / "named.log", kLog);
    const RunResult r = runKorvane({"named.log"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string converting = "converting named.log to named.html:\n";
    // The prefix is cut off by length, not matched. Output shorter than that makes substr throw.
    return {readFile(dir / "named.html"), r.out.substr(kBanner.size() + converting.size())};
}

// Each case is compared with a named run made in its own fresh directory, so no page of one case
// can pass for that of another.
TEST(StandardStreams, EveryFormGivesThePageOfTheNamedLog) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool fromStdin;
        const char* pageFile;  // nullptr: the page is on standard output
        const char* converting;
    };
    const Case cases[] = {
        {"both", {"-"}, true, nullptr, "(standard input) to (standard output)"},
        {"stdin to a page", {"-", "page"}, true, "page.html", "(standard input) to page.html"},
        {"both named", {"-", "-"}, true, nullptr, "(standard input) to (standard output)"},
        {"a log to stdout", {"chat.log", "-"}, false, nullptr, "chat.log to (standard output)"},
        {"a file named -", {"./-"}, false, "-.html", "./-.log to ./-.html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const Named named = convertNamed(dir);
        writeFile(dir / "chat.log", kLog);
        writeFile(dir / "-.log", kLog);
        RunOptions options;
        if (c.fromStdin) {
            options.input = dir / "chat.log";
        }
        const RunResult r = runKorvane(c.args, dir.path(), options);
        EXPECT_EQ(r.status, 0) << r.err;
        // Only the "converting" line differs between the forms; the banner before it and the marks
        // and count after it must match.
        const std::string console =
            kBanner + "converting " + c.converting + ":\n" + named.marksAndCount;
        // A page on standard output moves the whole console to standard error. Both are compared
        // whole, so one stray byte in either stream fails the case.
        if (c.pageFile == nullptr) {
            EXPECT_EQ(r.out, named.page);
            EXPECT_EQ(r.err, console);
        } else {
            EXPECT_EQ(readFile(dir / c.pageFile), named.page);
            EXPECT_EQ(r.out, console);
            EXPECT_EQ(r.err, "");
        }
    }
}

// Each case reaches the same chat.log by two routes, at least one of them an open descriptor
// rather than a name. The run must fail and leave the log as it was.
TEST(StandardStreams, APageNeverLandsInItsOwnLog) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool logOnStdin;
        bool pageOnStdout;
        const char* message;
    };
    const Case cases[] = {
        {"appended to its log",
         {"chat.log", "-"},
         false,
         true,
         "Can't convert chat.log into itself .\n"},
        {"read from its page",
         {"-", "chat.log"},
         true,
         false,
         "Can't convert (standard input) into itself .\n"},
        {"both streams on the log",
         {"-"},
         true,
         true,
         "Can't convert (standard input) into itself .\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir / "chat.log", kLog);
        RunOptions options;
        if (c.logOnStdin) {
            options.input = dir / "chat.log";
        }
        if (c.pageOnStdout) {
            // runKorvane opens this file for appending and does not truncate it, so the log is
            // still whole when the program starts.
            options.output = dir / "chat.log";
        }
        const RunResult r = runKorvane(c.args, dir.path(), options);
        EXPECT_EQ(r.status, 1);
        // With the page on standard output the console is on standard error; r.out is then empty,
        // as runKorvane does not read back a given output file.
        const std::string& console = c.pageOnStdout ? r.err : r.out;
        EXPECT_NE(console.find(c.message), std::string::npos) << console;
        EXPECT_NE(r.err.find("Page and log are the same file"), std::string::npos) << r.err;
        EXPECT_EQ(readFile(dir / "chat.log"), kLog);
    }
}

TEST(StandardStreams, FailuresNameTheStream) {
    TempDir dir;
    writeFile(dir / "chat.log", kLog);
    {
        SCOPED_TRACE("a log that cannot be read");
        RunOptions options;
        options.input = dir / "chat.log";
        // Opening for writing only succeeds, so it is the program's first read that fails, not the
        // setup in the child.
        options.inputFlags = O_WRONLY;
        const RunResult r = runKorvane({"-", "page"}, dir.path(), options);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("Can't read (standard input) .\n"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("korvane: (standard input): "), std::string::npos) << r.err;
        EXPECT_FALSE(exists(dir / "page.html"));
    }
    {
        SCOPED_TRACE("a page that cannot be written");
        RunOptions options;
        // On Linux this device opens normally and fails each write with ENOSPC, so the error comes
        // while the page is written.
        options.output = "/dev/full";
        const RunResult r = runKorvane({"chat.log", "-"}, dir.path(), options);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Can't write (standard output) .\n"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("korvane: (standard output): No space left on device"),
                  std::string::npos)
            << r.err;
    }
}

}  // namespace
}  // namespace korvane::test
