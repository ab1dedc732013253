// The program as a user runs it: arguments, console, files and exit status.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "io/console.h"
#include "test_util.h"

namespace korvane {
namespace {

using test::exists;
using test::kBanner;
using test::kUsage;
using test::page;
using test::readFile;
using test::runKorvane;
using test::RunOptions;
using test::TempDir;
using test::writeFile;

// Builds what the console shows up to the end of the announcement. Both names are expected as
// printed: with any added extension, and already quoted when a name holds control bytes.
std::string announced(const std::string& in, const std::string& out) {
    return kBanner + "converting " + in + " to " + out + ":\n";
}

// The two leading newlines end the line of progress marks and leave a blank one. They stand even
// when there are no marks, and a single line is counted as "1 lines converted".
std::string counted(long long lines) {
    return "\n\n" + std::to_string(lines) + " lines converted\n";
}

TEST(Cli, NoArgumentShowsUsage) {
    TempDir dir;
    auto r = runKorvane({}, dir.path());
    // Status 0 belongs to the bare call; options without a name print the same usage but return 1.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kBanner + kUsage);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// What --help tells of the options, after the usage text.
const std::string kOptionsHelp =
    "\t-\t\tas infile, standard input; as outfile, or as the only\n"
    "\t\t\tname, standard output\n"
    "\n"
    "options, anywhere before \"--\":\n"
    "\t--charset=NAME\tdeclare the page's character set; utf-8 also\n"
    "\t\t\tmakes a log of mixed UTF-8 and Latin-1 valid UTF-8\n"
    "\t--codes=mirc\tread the codes of today's IRC clients: colours,\n"
    "\t\t\titalics, reverse, reset\n"
    "\t--codes=classic\tbold, underline and red only: the default but on\n"
    "\t\t\tthe reader page\n"
    "\t--page=reader\ta page for readers: links, line anchors, nick\n"
    "\t\t\tcolours, navigation; utf-8 and --codes=mirc unless\n"
    "\t\t\ttold otherwise\n"
    "\t--page=classic\tthe page as it always was (the default)\n"
    "\t--title=TEXT\tthe page's title (by default the log's name; on\n"
    "\t\t\tthe classic page, Untitled)\n"
    "\t--prev=URL\ton the reader page, links to the log before, the\n"
    "\t--next=URL\tlog after and the index; each an http or https\n"
    "\t--index=URL\tURL or a relative one\n"
    "\t--stylesheet=URL\n"
    "\t\t\ton the reader page, this style sheet instead of\n"
    "\t\t\tits own\n"
    "\t--format=NAME\ton the reader page, read the lines as this client\n"
    "\t\t\twrites them: auto (the default: told from the log's\n"
    "\t\t\tfirst lines), generic, plain, irssi, weechat, znc,\n"
    "\t\t\thexchat, mirc, textual, lounge, eggdrop, energymech,\n"
    "\t\t\tlimnoria\n"
    "\t--hide-hosts\ton the reader page, leave out the user@host of\n"
    "\t\t\tjoins, parts, quits, kicks and nicks\n"
    "\t-q, --quiet\tprint nothing but failures\n"
    "\t-h, --help\tshow this text\n"
    "\t--version\tshow the version\n"
    "\t--\t\tends the options: a name after it may start with '-'\n\n";

TEST(Cli, HelpAndVersionAnywhereShowTheirTextAndConvertNothing) {
    // Help and version win over the rest of the command line: in the last row two names and a
    // valid option stand beside --version, and the banner alone comes out.
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"--help"}, kBanner + kUsage + kOptionsHelp},
        {{"-h"}, kBanner + kUsage + kOptionsHelp},
        {{"--version"}, kBanner},
        // Wherever they stand, with names or other options beside them.
        {{"chat", "--help"}, kBanner + kUsage + kOptionsHelp},
        {{"--codes=mirc", "--version", "chat", "page"}, kBanner},
    };
    TempDir dir;
    // Were they taken for file names, these would be converted.
    for (const char* name : {"--help.log", "-h.log", "--version.log"}) {
        writeFile(dir / name, "log\n");
    }
    for (const auto& c : cases) {
        auto r = runKorvane(c.args, dir.path());
        // No chat.log is made here, so a program that went on to convert it would fail to open it
        // and return 1.
        EXPECT_EQ(r.status, 0) << c.args[0];
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.err, "") << c.args[0];
    }
    EXPECT_FALSE(exists(dir / "--help.html"));
    EXPECT_FALSE(exists(dir / "-h.html"));
    EXPECT_FALSE(exists(dir / "--version.html"));
}

// A file whose name starts with '-' is reached after "--" or as "./-x".
TEST(Cli, NamesThatLookLikeOptionsAreReachedAfterDashDash) {
    TempDir dir;
    // This is the one log in the folder. The rows for --version, --usage and -H thus fail to open
    // theirs, and the announcement alone shows how the name was read.
    writeFile(dir / "--help.log", "\x02hi\x02\n");
    struct Case {
        std::vector<std::string> args;
        std::string in, out;
    } cases[] = {
        {{"--", "--help", "page"}, "--help.log", "page.html"},
        {{"./--help"}, "./--help.log", "./--help.html"},
        {{"--", "--version", "page"}, "--version.log", "page.html"},
        {{"--", "--usage"}, "--usage.log", "--usage.html"},
        {{"--", "-H"}, "-H.log", "-H.html"},
    };
    for (const auto& c : cases) {
        auto r = runKorvane(c.args, dir.path());
        EXPECT_EQ(r.out.rfind(announced(c.in, c.out), 0), 0u) << r.out;
    }
    // page.html comes from the first row. The third row names it too, but its log is missing, and
    // the page already made must survive that.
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
    // Taking the second name for the page would overwrite b.log, the loss this refusal prevents.
    // c.log was never made, so the next check would notice a write to the third name.
    EXPECT_EQ(readFile(dir / "b.log"), "b\n");
    EXPECT_FALSE(exists(dir / "c.log"));
}

TEST(Cli, ThePageIsNamedAfterTheLogUnlessGivenAName) {
    // Dots count in the last part of a path, after a slash or backslash. A log with no dot there
    // gets .log. The page drops everything from the first such dot, so a.b.log gives a.html, while
    // logs.old/chat keeps its folder's dot and gives logs.old/chat.html. A given page name gets
    // .html if its last part has no dot: pages.d/out becomes pages.d/out.html, and out.htm stays.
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
    // None of these logs exists, so each run ends at opening it. The names can be read off the
    // messages without making any of the folders.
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
    const std::string fits(4091, 'n');     // with ".log": 4095 characters
    const std::string tooLong(4092, 'n');  // with ".log": 4096
    const std::string dotted(4093, 'd');   // "ddd.b" fits, "ddd.html" does not
    // The longest name taken is 4095 characters. `fits` passes as a log, but with .html it reaches
    // 4096; `dotted` is 4095 with .b and 4098 as a page. The message then names the page, although
    // the user gave just the log.
    struct Case {
        std::vector<std::string> args;
        std::string named;
    } cases[] = {
        {{tooLong}, tooLong},
        {{tooLong + ".log"}, tooLong + ".log"},
        {{"chat", tooLong + ".html"}, tooLong + ".html"},
        // The page made from the log's name is the one named.
        {{fits}, fits + ".html"},
        {{dotted + ".b"}, dotted + ".html"},
    };
    for (const auto& c : cases) {
        auto r = runKorvane(c.args, dir.path());
        EXPECT_EQ(r.status, 1);
        // No "converting" line comes first: lengths are checked before anything is announced.
        EXPECT_EQ(r.out, kBanner + "File name too long " + c.named + " .\n");
        EXPECT_EQ(r.err, "korvane: " + c.named + ": File name too long\n");
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    // Within the buffers, a name the file system cannot take is its to
    // refuse, with its reason.
    auto r = runKorvane({fits, "page"}, dir.path());
    EXPECT_EQ(r.status, 1);
    // With a short page name, the log's 4095 characters pass the program's own limit and the
    // announcement appears. The failure now comes from opening the log, since a single folder
    // entry on common Linux file systems holds at most 255 bytes.
    EXPECT_EQ(r.out, announced(fits + ".log", "page.html") + "Can't open " + fits + ".log .\n");
    EXPECT_EQ(r.err, "korvane: " + fits + ".log: File name too long\n");

    const std::string longest(250, 'm');  // "mmm....log" and "mmm....html": 254 and 255
    writeFile(dir / (longest + ".log"), "ok\n");
    r = runKorvane({longest}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readFile(dir / (longest + ".html")), page("ok<br>\n"));
    const std::string oneTooMany(251, 'm');  // "mmm....html": 256, beyond one folder entry
    // The log, at 255 characters, can still be created. The page needs one more, so the message
    // must name the page and not the log.
    writeFile(dir / (oneTooMany + ".log"), "ok\n");
    r = runKorvane({oneTooMany}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "korvane: " + oneTooMany + ".html: File name too long\n");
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

// The reader page of the example, and the console just as for the classic
// page; --title on the classic page changes its title and nothing else; a
// log from standard input is the reader page's default title.
TEST(Cli, ReaderPageOfTheExampleLog) {
    TempDir dir;
    writeFile(dir / "chat.log", readFile(KORVANE_SOURCE_DIR "/examples/chat.log"));
    auto r = runKorvane({"--page=reader", "chat"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, announced("chat.log", "chat.html") + counted(15));
    EXPECT_EQ(r.err, "");
    const std::string reader = readFile(KORVANE_SOURCE_DIR "/tests/golden/chat-reader.html");
    EXPECT_EQ(readFile(dir / "chat.html"), reader);

    r = runKorvane({"--title=Tuesday & <more>", "chat"}, dir.path());
    EXPECT_EQ(r.status, 0);
    // The expected page is the golden one with its title swapped, so a difference anywhere else
    // fails. If the golden file lost its title line, find would return npos and replace would
    // throw instead of passing quietly.
    std::string classic = readFile(KORVANE_SOURCE_DIR "/tests/golden/chat.html");
    const std::string untitled = "<title>Untitled</title>";
    classic.replace(classic.find(untitled), untitled.size(),
                    "<title>Tuesday &amp; &lt;more&gt;</title>");
    EXPECT_EQ(readFile(dir / "chat.html"), classic);

    RunOptions fromStdin;
    fromStdin.input = dir / "chat.log";
    r = runKorvane({"--page=reader", "-q", "-", "page.html"}, dir.path(), fromStdin);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Standard input has no file name to show, so the golden page is edited in the two places that
    // hold it, the title and the top heading. The rest must match byte for byte.
    std::string unnamed = reader;
    for (const std::string tag : {"title>", "h1>"}) {
        const std::string named = "<" + tag + "chat.log</" + tag;
        unnamed.replace(unnamed.find(named), named.size(), "<" + tag + "(standard input)</" + tag);
    }
    EXPECT_EQ(readFile(dir / "page.html"), unnamed);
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
    // This link and the symbolic one give chat.log a second name, so comparing names would not
    // reveal that page and log are one file. Opening such a page for writing in the usual way
    // would empty the log.
    ASSERT_EQ(::link((dir / "chat.log").c_str(), (dir / "hard.html").c_str()), 0);
    ASSERT_EQ(::symlink("chat.log", (dir / "soft.html").c_str()), 0);
    // /dev/full accepts being opened and fails writes with ENOSPC, which gives a full disk without
    // filling one.
    ASSERT_EQ(::symlink("/dev/full", (dir / "full.html").c_str()), 0);

    // In the full-disk row the count is printed before the failure: the page is so short that its
    // lines are all converted before the failed write is reported.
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
         "korvane: chat.html: Page and log are the same file\n"},
        {"output is a hard link to the input",
         {"chat.log", "hard.html"},
         "converting chat.log to hard.html:\nCan't convert chat.log into itself .\n",
         "korvane: chat.log: Page and log are the same file\n"},
        {"output is a symbolic link to the input",
         {"chat", "soft.html"},
         "converting chat.log to soft.html:\nCan't convert chat.log into itself .\n",
         "korvane: chat.log: Page and log are the same file\n"},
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
        // The rows share one folder, so both files are read back after each run, and a failure
        // names the first row that did damage.
        EXPECT_EQ(readFile(dir / "chat.log"), log) << c.name;
        EXPECT_EQ(readFile(dir / "chat.html"), "the log itself") << c.name;
    }
    EXPECT_FALSE(exists(dir / "nope.html"));
    EXPECT_FALSE(exists(dir / "folder.html"));
}

// Writes `log` into the FIFO at `path` from a child process, in pieces of
// `piece` bytes, once the program has opened it. The child unlinks the FIFO
// first when asked, and is killed after its last piece when asked.
pid_t feedFifo(const std::string& path, const std::string& log, std::size_t piece,
               bool unlinkOnceOpen, bool dieAfterwards) {
    // The parent returns at once and must later wait for the pid, or the child stays a zombie. The
    // child leaves by _exit, not exit, so it neither flushes stdio buffers copied from the parent
    // nor runs the exit handlers registered there.
    const pid_t pid = ::fork();
    if (pid != 0) {
        return pid;
    }
    ::alarm(60);  // never outlive a program that does not open its log
    // Opening a FIFO for writing blocks until someone opens it for reading. Past this line the
    // program has found the log, so unlinking the name no longer keeps it from being read.
    const int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0 || (unlinkOnceOpen && ::unlink(path.c_str()) != 0)) {
        ::_exit(127);
    }
    for (std::size_t at = 0; at < log.size();) {
        // write may take fewer bytes than asked, so `at` moves on by what was taken. On a full
        // pipe it waits for the program to read.
        const ssize_t n = ::write(fd, log.data() + at, std::min(piece, log.size() - at));
        if (n <= 0) {
            ::_exit(127);
        }
        at += static_cast<std::size_t>(n);
    }
    // SIGKILL gives the child no chance to finish, yet bytes already written stay in the pipe. The
    // program reads them and then meets an ordinary end of file.
    if (dieAfterwards) {
        ::kill(::getpid(), SIGKILL);
    }
    ::close(fd);
    ::_exit(0);
}

TEST(Cli, ALogFromAFifoIsConvertedWhateverBecomesOfItsWriter) {
    std::string log, body, marks;
    for (int i = 1; i <= 30000; ++i) {
        const std::string line = "\x02line\x02 " + std::to_string(i);
        log += line + "\r\n";
        body += "<b>line</b> " + std::to_string(i) + "<br>\n";
        if (i % 100 == 0) {
            marks.append(line.size() + 1, '#');
        }
    }
    // In the last row the writer dies after "tw". That unfinished line is converted and counted,
    // which makes 2, but it gets no line break tag because no line end arrived.
    struct Case {
        const char* name;
        std::string log;
        bool unlinkOnceOpen;
        bool writerDies;
        std::string body;
        std::string marks;
        long long lines;
    } cases[] = {
        // Several pipe buffers' worth, arriving in reads of any size.
        {"streams", log, false, false, body, marks, 30000},
        {"vanishes from its folder once open", log, true, false, body, marks, 30000},
        {"writer killed in the middle of a line", "one\r\ntw", false, true, "one<br>\ntw", "", 2},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // The FIFO must exist before the fork, and the writer must be started before the program:
        // runKorvane returns when the program is done, and neither side gets past its open without
        // the other.
        ASSERT_EQ(::mkfifo((dir / "chat.log").c_str(), 0600), 0);
        const pid_t writer =
            feedFifo(dir / "chat.log", c.log, 1000, c.unlinkOnceOpen, c.writerDies);
        auto r = runKorvane({"chat"}, dir.path());
        int wstatus = 0;
        ASSERT_EQ(::waitpid(writer, &wstatus, 0), writer);
        EXPECT_EQ(WIFSIGNALED(wstatus), c.writerDies) << c.name;
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.out, announced("chat.log", "chat.html") + c.marks + counted(c.lines)) << c.name;
        EXPECT_EQ(r.err, "") << c.name;
        EXPECT_EQ(readFile(dir / "chat.html"), page(c.body)) << c.name;
        EXPECT_EQ(test::exists(dir / "chat.log"), !c.unlinkOnceOpen) << c.name;
    }
}

TEST(Cli, ALogThatFailsMidwayIsReportedAndReplacesNoPage) {
    TempDir dir;
    // Reading a process's memory from address 0 fails with EIO.
    ASSERT_EQ(::symlink("/proc/self/mem", (dir / "mem.log").c_str()), 0);
    // /proc/self is resolved for the process that opens it, so the program reads its own memory,
    // not the test's.
    auto r = runKorvane({"mem"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, announced("mem.log", "mem.html") + counted(0) + "Can't read mem.log .\n");
    EXPECT_EQ(r.err, "korvane: mem.log: Input/output error\n");
    // A page from part of a log is no page to replace anything with.
    EXPECT_FALSE(exists(dir / "mem.html"));

    // A file size limit lets the first block through, then part of the
    // second, then fails.
    const std::string log(kStreamBlock, '\n');
    writeFile(dir / "chat.log", log);
    RunOptions options;
    // Each LF of the log becomes a line break tag with CR LF, six bytes, so the page body alone is
    // six blocks long and well past this limit.
    options.fileSizeLimit = kStreamBlock + 1000;
    r = runKorvane({"chat"}, dir.path(), options);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Can't write chat.html .\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "korvane: chat.html: File too large\n");
    EXPECT_FALSE(exists(dir / "chat.html"));
    EXPECT_EQ(readFile(dir / "chat.log"), log);
}

// ---- Options ---------------------------------------------------------------

const std::string kCharsetHint =
    "Use an encoding label of the WHATWG Encoding Standard, such as utf-8 or windows-1252;"
    " the list is at https://encoding.spec.whatwg.org/#names-and-labels\n";

// A faulty option is told before any file is touched: the page is neither
// made nor replaced, and the log's name is not even announced.
TEST(Cli, FaultyOptionsTouchNothing) {
    // stdout puts the problem in words and stderr names the option. The latter joins option and
    // value with '=' even where they came as two arguments, as in the second row. The message
    // follows the banner directly, with no announcement between them.
    const struct {
        std::vector<std::string> args;
        std::string out;  // after the banner
        std::string err;
    } cases[] = {
        {{"--charset=bogus", "chat"},
         "Unknown charset \"bogus\" .\n" + kCharsetHint,
         "korvane: --charset=bogus: unknown encoding label\n"},
        {{"--charset", "\"><script>", "chat"},
         "Unknown charset \"\"><script>\" .\n" + kCharsetHint,
         "korvane: --charset=\"><script>: unknown encoding label\n"},
        {{"--charset=", "chat"},
         "Unknown charset \"\" .\n" + kCharsetHint,
         "korvane: --charset=: unknown encoding label\n"},
        {{"--charset=UTF-16LE", "chat"},
         "Charset \"UTF-16LE\" can't be declared in a page: browsers read such a page as utf-8 "
         ".\n" +
             kCharsetHint,
         "korvane: --charset=UTF-16LE: browsers read such a page as utf-8\n"},
        {{"--codes=ansi", "chat", "page"},
         "Unknown codes \"ansi\": use classic or mirc .\n",
         "korvane: --codes=ansi: unknown code set\n"},
        {{"--codes"},
         "Option --codes needs classic or mirc .\n",
         "korvane: --codes: no value given\n"},
        // An option after the names is an option all the same.
        {{"chat", "--codes"},
         "Option --codes needs classic or mirc .\n",
         "korvane: --codes: no value given\n"},
        {{"chat", "--charset=nope"},
         "Unknown charset \"nope\" .\n" + kCharsetHint,
         "korvane: --charset=nope: unknown encoding label\n"},
        {{"-x", "chat"},
         "Unknown option \"-x\": korvane --help lists them .\n",
         "korvane: -x: unknown option\n"},
        {{"--page=fancy", "chat"},
         "Unknown page \"fancy\": use classic or reader .\n",
         "korvane: --page=fancy: unknown kind of page\n"},
        {{"chat", "--page"},
         "Option --page needs classic or reader .\n",
         "korvane: --page: no value given\n"},
        {{"--title=", "chat"},
         "Option --title needs a text .\n",
         "korvane: --title=: an empty title\n"},
        {{"--page=reader", "--prev", "javascript:alert(1)", "chat"},
         "Can't link to \"javascript:alert(1)\" with --prev: only http and https links, or "
         "relative ones, are taken .\n",
         "korvane: --prev=javascript:alert(1): only http and https links, or relative ones, are "
         "taken\n"},
        {{"--next=http:chat", "chat"},
         "Can't link to \"http:chat\" with --next: an http or https link needs \"//\" and a "
         "host .\n",
         "korvane: --next=http:chat: an http or https link needs \"//\" and a host\n"},
        {{"--index=caf\xC3\xA9/", "chat"},
         "Can't link to \"caf\xC3\xA9/\" with --index: a link holds ASCII only: "
         "percent-encode the rest, as %C3%A9 .\n",
         "korvane: --index=caf\xC3\xA9/: a link holds ASCII only: percent-encode the rest, as "
         "%C3%A9\n"},
        {{"--stylesheet=50%.css", "chat"},
         "Can't link to \"50%.css\" with --stylesheet: a '%' in a link needs two hex digits "
         "after it .\n",
         "korvane: --stylesheet=50%.css: a '%' in a link needs two hex digits after it\n"},
        {{"--stylesheet"},
         "Option --stylesheet needs a URL .\n",
         "korvane: --stylesheet: no value given\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        writeFile(dir / "chat.log", "\x02hi\x02\r\n");
        writeFile(dir / "chat.html", "an old page");
        writeFile(dir / "page.html", "another old page");
        const auto r = runKorvane(c.args, dir.path());
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.out, kBanner + c.out) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
        EXPECT_EQ(readFile(dir / "chat.html"), "an old page") << c.args[0];
        EXPECT_EQ(readFile(dir / "page.html"), "another old page") << c.args[0];
        // These pages would appear if the value of a refused option were taken for a file name.
        EXPECT_FALSE(exists(dir / "bogus.html") || exists(dir / "ansi.html"));
    }
    // Nor is a page made where there was none.
    TempDir dir;
    writeFile(dir / "chat.log", "hi\n");
    EXPECT_EQ(runKorvane({"--charset=nope", "chat"}, dir.path()).status, 1);
    EXPECT_FALSE(exists(dir / "chat.html"));
}

TEST(Cli, OptionsThenTheNamesAsEver) {
    TempDir dir;
    // The log holds what the options tell apart: E9 followed by a space is no valid UTF-8, and
    // 0x03 with a 4 means red to the mirc codes but passes through the classic ones. The literal
    // is split because the 4 would otherwise join the hex escape and make the single byte 0x34.
    writeFile(dir / "chat.log",
              "caf\xE9 \x03"
              "4red\x03\r\n");
    writeFile(dir / "--codes=mirc.log", "odd name\n");
    const struct {
        std::vector<std::string> args;
        std::string in, out;
    } cases[] = {
        {{"--charset=UTF8", "chat"}, "chat.log", "chat.html"},
        {{"--charset", "latin1", "chat", "latin"}, "chat.log", "latin.html"},
        {{"--codes=mirc", "--charset=utf-8", "chat", "both.htm"}, "chat.log", "both.htm"},
        {{"--codes", "mirc", "chat", "mirc"}, "chat.log", "mirc.html"},
        {{"--", "--codes=mirc"}, "--codes=mirc.log", "--codes=mirc.html"},
        {{"--codes=mirc", "--", "chat", "dashes"}, "chat.log", "dashes.html"},
        // Options may follow the names.
        {{"chat", "after", "--codes=MIRC"}, "chat.log", "after.html"},
    };
    for (const auto& c : cases) {
        const auto r = runKorvane(c.args, dir.path());
        EXPECT_EQ(r.status, 0) << c.args[0];
        EXPECT_EQ(r.out, announced(c.in, c.out) + counted(1)) << c.args[0];
    }
    // The label UTF8 selects the repair, so E9 became C3 A9, and the page declares the encoding's
    // name, utf-8, not the label as typed. The classic codes leave 0x03 and its digit alone. Here
    // the page is compared whole, head included.
    EXPECT_EQ(
        readFile(dir / "chat.html"),
        test::dos("<html>\n<head>\n\t<meta charset=utf-8>\n\t<title>Untitled</title>\n"
                  "\t<meta name=GENERATOR content=Zuda Korvane 1.0>\n</head>\n\n<body>\n\n<p>\n"
                  "caf\xC3\xA9 \x03"
                  "4red\x03<br>\n</p>\n\n</body>\n\n</html>\n\n"));
    // latin1 is declared under its encoding's name, windows-1252, and the byte E9 stays as it was:
    // no repair takes place for this charset.
    const std::string latin = readFile(dir / "latin.html");
    EXPECT_NE(latin.find("\t<meta charset=windows-1252>\r\n"), std::string::npos);
    EXPECT_NE(latin.find("caf\xE9 \x03"
                         "4red"),
              std::string::npos);
    EXPECT_NE(
        readFile(dir / "both.htm").find("caf\xC3\xA9 <span style=\"color:#FF0000\">red</span><br>"),
        std::string::npos);
    EXPECT_NE(
        readFile(dir / "mirc.html").find("caf\xE9 <span style=\"color:#FF0000\">red</span><br>"),
        std::string::npos);
    EXPECT_EQ(readFile(dir / "--codes=mirc.html"), page("odd name<br>\n"));
}

// Options ask for work; with no name to do it on, the usage says how.
TEST(Cli, OptionsWithoutANameShowUsage) {
    // The first element spells out its type so that the type of the list can be deduced; the
    // braces after it convert to the same. A lone "--" counts as options without a name too.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--codes=mirc"}, {"--charset", "utf-8"}, {"--"}}) {
        TempDir dir;
        const auto r = runKorvane(args, dir.path());
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.out, kBanner + kUsage) << args[0];
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
}

// A name is shown as GNU ls --quoting-style=shell-escape shows it wherever it
// holds a byte the terminal would act on; any other name stands as it is,
// so that the messages of ordinary names are what they always were.
TEST(Cli, NamesWithControlBytesAreQuotedAsLsQuotesThem) {
    // Plain text goes in '...' and control bytes or invalid UTF-8 in $'...', with neighbours of a
    // kind sharing one group: 7F and 01 together give $'\177\001'. Bytes without a letter escape
    // become three octal digits, as E9 becomes 351. A name that starts with such a byte opens with
    // an empty ''. A single quote inside closes the quotes, stands as \' and opens them again.
    struct Case {
        const char* name;
        std::string input;
        std::string want;
    } cases[] = {
        {"plain", "chat.log", "chat.log"},
        {"what a shell would quote", "it's a $log & (more).log", "it's a $log & (more).log"},
        {"UTF-8", "caf\xC3\xA9 \xE2\x80\x9C\xF0\x9F\x98\x80\xE2\x80\x9D",
         "caf\xC3\xA9 \xE2\x80\x9C\xF0\x9F\x98\x80\xE2\x80\x9D"},
        {"a terminal's title",
         "a\x1B]0;x\x07"
         "b",
         "'a'$'\\033'']0;x'$'\\a''b'"},
        {"named escapes", "tab\there", "'tab'$'\\t''here'"},
        {"a run of them", "nl\nx\x7F\x01", "'nl'$'\\n''x'$'\\177\\001'"},
        {"at the start", "\r\v\f\bz", "''$'\\r\\v\\f\\b''z'"},
        {"Latin-1", "caf\xE9", "'caf'$'\\351'"},
        {"a sequence cut short", "a\xE2\x82", "'a'$'\\342\\202'"},
        {"a surrogate", "\xED\xA0\x80", "''$'\\355\\240\\200'"},
        {"a C1 control in UTF-8", "c1\xC2\x85", "'c1'$'\\302\\205'"},
        {"a quote inside", "it's\n", "'it'\\''s'$'\\n'"},
        {"a backslash inside", "x\\\n", "'x\\'$'\\n'"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shownName(c.input), c.want) << c.name;
    }
}

// The quoted form is the name again for a shell: whatever a name holds,
// bash reads back its very bytes.
TEST(Cli, AQuotedNameIsTheNameAgainInAShell) {
    // A fixed seed gives the same names in each run, so a failure can be repeated. The
    // multiplication may wrap, which is well defined for an unsigned type.
    std::uint32_t seed = 2026;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<char>((seed >> 16) % 255 + 1);  // no NUL: no name holds one
    };
    TempDir dir;
    std::string script;
    std::vector<std::string> names;
    for (int n = 0; n < 200; ++n) {
        std::string name;
        for (int k = 0; k < 1 + n % 12; ++k) {
            // One name in three cycles through eight bytes that are hard to quote: a single quote,
            // a backslash, ESC, LF, a valid two-byte letter and a C1 control in UTF-8. The others
            // are made of pseudo-random bytes.
            name += n % 3 == 0 ? "'\\\x1B\n\xC3\xA9\xC2\x9B"[k % 8] : next();
        }
        // Each one quoted: a name with nothing to quote stands as it is.
        name.insert(static_cast<std::size_t>(n) % name.size(), 1, static_cast<char>(1 + n % 31));
        names.push_back(name);
        // Names may hold newlines but no NUL, so NUL is the one separator that keeps them apart in
        // the output; printf makes it from the \0 in its format.
        script += "printf '%s\\0' " + shownName(name) + "\n";
    }
    writeFile(dir.path() + "/names.sh", script);
    // popen starts sh, which may not know the $'...' form, so the script is handed to bash by
    // name.
    std::FILE* pipe = ::popen(("bash " + dir.path() + "/names.sh").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string got;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        got.append(buffer, n);
    }
    // pclose waits for bash and returns its status, so it comes after the output was read to its
    // end. Closing earlier could cut bash off while it was still writing.
    EXPECT_EQ(::pclose(pipe), 0);
    std::string want;
    for (const std::string& name : names) {
        // As a char, '\0' appends a real NUL; as a string literal it would append nothing.
        want += name + '\0';
    }
    EXPECT_EQ(got, want);
}

// A name that would retitle the terminal reaches the console quoted, on both
// streams, and the page as it is: its title is the name, escaped for HTML
// alone.
TEST(Cli, ANameThatWouldRetitleTheTerminalIsQuotedOnTheConsole) {
    TempDir dir;
    const std::string name = "a\x1B]0;x\x07";
    const std::string shown = "'a'$'\\033'']0;x'$'\\a''";
    writeFile(dir.path() + "/" + name + ".log", "<bob> hi\n");
    auto r = runKorvane({"--page=reader", name}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    // `shown` ends by opening a last quoted part, which the extension and its closing quote
    // complete: after $'\a' comes '.log'. The extension is thus quoted as part of the name.
    EXPECT_EQ(r.out, announced(shown + ".log'", shown + ".html'") + counted(1));
    EXPECT_EQ(r.err, "");
    const std::string html = readFile(dir.path() + "/" + name + ".html");
    // The shell quoting must stay on the console. Had it reached the title, its $' would be found
    // here.
    EXPECT_EQ(html.find("$'"), std::string::npos);
    EXPECT_NE(html.find("<title>a"), std::string::npos);

    // A name with no log behind it takes the failure path, where the quoted form must appear in
    // the announcement, in the message after it and on stderr.
    r = runKorvane({"gone" + name}, dir.path());
    const std::string gone = "'gonea'$'\\033'']0;x'$'\\a''.log'";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, announced(gone, "'gonea'$'\\033'']0;x'$'\\a''.html'") + "Can't open " + gone +
                         " .\n");
    EXPECT_EQ(r.err, "korvane: " + gone + ": No such file or directory\n");
    EXPECT_EQ(r.out.find('\x1B'), std::string::npos);
    EXPECT_EQ(r.err.find('\x1B'), std::string::npos);
}

}  // namespace
}  // namespace korvane
