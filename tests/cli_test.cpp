// The program as a user runs it: arguments, console, files and exit status.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_util.h"

namespace korvane {
namespace {

using test::exists;
using test::kBanner;
using test::kUsage;
using test::page;
using test::readFile;
using test::runKorvane;
using test::TempDir;
using test::writeFile;

std::string announced(const std::string& in, const std::string& out) {
    return kBanner + "converting " + in + " to " + out + ":\n";
}

std::string counted(long long lines) {
    return "\n\n" + std::to_string(lines) + " lines converted\n";
}

TEST(Cli, NoArgumentShowsUsage) {
    TempDir dir;
    auto r = runKorvane({}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kBanner + kUsage);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(Cli, HelpAndVersion) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"--help"}, kBanner + kUsage},
        {{"-h"}, kBanner + kUsage},
        {{"--version"}, kBanner},
    };
    TempDir dir;
    // Were they taken for file names, these would be converted.
    for (const char* name : {"--help.log", "-h.log", "--version.log"}) {
        writeFile(dir / name, "log\n");
    }
    for (const auto& c : cases) {
        auto r = runKorvane(c.args, dir.path());
        EXPECT_EQ(r.status, 0) << c.args[0];
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.err, "") << c.args[0];
    }
    EXPECT_FALSE(exists(dir / "--help.html"));
    EXPECT_FALSE(exists(dir / "-h.html"));
    EXPECT_FALSE(exists(dir / "--version.html"));
}

TEST(Cli, OptionsBesideAFileNameAreFileNames) {
    TempDir dir;
    writeFile(dir / "--help.log", "\x02hi\x02\n");
    struct Case {
        std::vector<std::string> args;
        std::string in, out;
    } cases[] = {
        {{"--help", "page"}, "--help.log", "page.html"},
        {{"./--help"}, "./--help.log", "./--help.html"},
        {{"--version", "page"}, "--version.log", "page.html"},
        {{"--usage"}, "--usage.log", "--usage.html"},
        {{"-H"}, "-H.log", "-H.html"},
    };
    for (const auto& c : cases) {
        auto r = runKorvane(c.args, dir.path());
        EXPECT_EQ(r.out.rfind(announced(c.in, c.out), 0), 0u) << r.out;
    }
    EXPECT_EQ(readFile(dir / "page.html"), page("<b>hi</b><br>\n"));
    EXPECT_EQ(readFile(dir / "--help.html"), page("<b>hi</b><br>\n"));
}

TEST(Cli, ThreeArgumentsAreRefused) {
    // What the shell makes of "korvane *.log" with three logs about.
    TempDir dir;
    writeFile(dir / "a.log", "a\n");
    writeFile(dir / "b.log", "b\n");
    auto r = runKorvane({"a.log", "b.log", "c.log"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner + kUsage);
    EXPECT_EQ(readFile(dir / "b.log"), "b\n");
    EXPECT_FALSE(exists(dir / "c.log"));
}

TEST(Cli, FileNames) {
    struct Case {
        std::vector<std::string> args;
        std::string in, out;
    } cases[] = {
        {{"chat"}, "chat.log", "chat.html"},
        {{"chat.txt"}, "chat.txt", "chat.html"},
        {{"a.b.log"}, "a.b.log", "a.html"},
        {{"logs/chat.log"}, "logs/chat.log", "logs/chat.html"},
        {{"logs\\chat.log"}, "logs\\chat.log", "logs\\chat.html"},
        {{"../chat.log"}, "../chat.log", "../chat.html"},
        {{"../chat"}, "../chat.log", "../chat.html"},
        {{"..\\chat"}, "..\\chat.log", "..\\chat.html"},
        {{"logs.old/chat"}, "logs.old/chat.log", "logs.old/chat.html"},
        {{"chat", "out"}, "chat.log", "out.html"},
        {{"chat", "out.htm"}, "chat.log", "out.htm"},
        {{"chat", "pages.d/out"}, "chat.log", "pages.d/out.html"},
        {{"*.log"}, "*.log", "*.html"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        auto r = runKorvane(c.args, dir.path());
        EXPECT_EQ(r.status, 1) << c.in;
        EXPECT_EQ(r.out, announced(c.in, c.out) + "Can't open " + c.in + " .\n");
        EXPECT_EQ(r.err, "korvane: " + c.in + ": No such file or directory\n");
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(Cli, NamesThatDoNotFitAreRefused) {
    TempDir dir;
    const std::string fits(251, 'n');     // with ".log": 255 characters
    const std::string tooLong(252, 'n');  // with ".log": 256
    struct Case {
        std::vector<std::string> args;
        std::string named;
    } cases[] = {
        {{tooLong}, tooLong},
        {{tooLong + ".log"}, tooLong + ".log"},
        {{"chat", tooLong + ".html"}, tooLong + ".html"},
        // fits as a log, but not once ".log" becomes ".html"
        {{fits}, fits},
    };
    for (const auto& c : cases) {
        auto r = runKorvane(c.args, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, kBanner + "File name too long " + c.named + " .\n");
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    const std::string longest(250, 'm');  // "mmm....log" and "mmm....html": 254 and 255
    writeFile(dir / (longest + ".log"), "ok\n");
    auto r = runKorvane({longest}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readFile(dir / (longest + ".html")), page("ok<br>\n"));
}

TEST(Cli, ConvertsTheExampleLog) {
    TempDir dir;
    writeFile(dir / "chat.log", readFile(KORVANE_SOURCE_DIR "/examples/chat.log"));
    writeFile(dir / "chat.html", "an old page, to be replaced");
    auto r = runKorvane({"chat"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, announced("chat.log", "chat.html") + counted(15));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readFile(dir / "chat.html"), readFile(KORVANE_SOURCE_DIR "/tests/golden/chat.html"));
}

TEST(Cli, ProgressMarksOnTheConsole) {
    TempDir dir;
    std::string log;
    for (int i = 1; i <= 250; ++i) {
        log += "line " + std::to_string(i) + "\r\n";
    }
    writeFile(dir / "big.log", log);
    auto r = runKorvane({"big"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, announced("big.log", "big.html") + std::string(18, '#') + counted(250));
}

TEST(Cli, FailuresLoseNothing) {
    TempDir dir;
    const std::string log = "\x02hi\x02\r\n";
    writeFile(dir / "chat.log", log);
    writeFile(dir / "chat.html", "the log itself");
    ASSERT_EQ(::mkdir((dir / "folder.log").c_str(), 0755), 0);
    ASSERT_EQ(::link((dir / "chat.log").c_str(), (dir / "hard.html").c_str()), 0);
    ASSERT_EQ(::symlink("chat.log", (dir / "soft.html").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/full", (dir / "full.html").c_str()), 0);

    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string out;  // after the banner
        std::string err;
    } cases[] = {
        {"missing input",
         {"nope"},
         "converting nope.log to nope.html:\nCan't open nope.log .\n",
         "korvane: nope.log: No such file or directory\n"},
        {"directory as input",
         {"folder"},
         "converting folder.log to folder.html:\nCan't open folder.log .\n",
         "korvane: folder.log: Is a directory\n"},
        {"output folder missing",
         {"chat", "missing/out"},
         "converting chat.log to missing/out.html:\nCan't open missing/out.html .\n",
         "korvane: missing/out.html: No such file or directory\n"},
        {"output is the input",
         {"chat.html"},
         "converting chat.html to chat.html:\nCan't convert chat.html into itself .\n",
         ""},
        {"output is a hard link to the input",
         {"chat.log", "hard.html"},
         "converting chat.log to hard.html:\nCan't convert chat.log into itself .\n",
         ""},
        {"output is a symbolic link to the input",
         {"chat", "soft.html"},
         "converting chat.log to soft.html:\nCan't convert chat.log into itself .\n",
         ""},
        {"output to a full disk",
         {"chat", "full.html"},
         "converting chat.log to full.html:\n" + counted(1) + "Can't write full.html .\n",
         "korvane: full.html: No space left on device\n"},
    };
    for (const auto& c : cases) {
        auto r = runKorvane(c.args, dir.path());
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, kBanner + c.out) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(readFile(dir / "chat.log"), log) << c.name;
        EXPECT_EQ(readFile(dir / "chat.html"), "the log itself") << c.name;
    }
    EXPECT_FALSE(exists(dir / "nope.html"));
    EXPECT_FALSE(exists(dir / "folder.html"));
}

}  // namespace
}  // namespace korvane
