// The real program started the way people start it from a shell, at the
// edges where a page or a log could be lost: temporary files that cannot be
// made, closed standard streams, a console that is the log, links, odd names,
// modes, and pipes that pause.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "test_util.h"

namespace korvane {
namespace {

using test::exists;
using test::kBanner;
using test::page;
using test::readFile;
using test::TempDir;
using test::underCi;
using test::writeFile;

struct ShellResult {
    int status;  // exit status; 128 + the signal that ended the shell's command
    std::string out;
    std::string err;
};

// Runs `script` with /bin/sh in `cwd`, with $K the program. Standard output
// and error are captured unless the script sends them elsewhere.
ShellResult shell(const std::string& cwd, const std::string& script) {
    // The captures live in a folder of their own, so they never show up in a listing of cwd.
    TempDir capture;
    const std::string out = capture / "out";
    const std::string err = capture / "err";
    // The newline before the brace ends the script's last command, so scripts need no final
    // semicolon. The fixed umask makes the file modes predictable. Paths are put in single quotes
    // and so must not contain one.
    const std::string command = "cd '" + cwd + "' && K='" + KORVANE_BIN + "' && umask 022 && { " +
                                script + "\n} >'" + out + "' 2>'" + err + "' </dev/null";
    const int wstatus = std::system(command.c_str());
    ShellResult r;
    // -1 when the shell did not exit normally, which no test expects as a status.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    // If the cd fails, the redirected group never runs and there is no capture file to read.
    r.out = exists(out) ? readFile(out) : "";
    r.err = exists(err) ? readFile(err) : "";
    return r;
}

// Hidden names are included, so a stray dot file is noticed, but subfolders are not entered. A
// folder that can't be opened gives an empty set, the same as an empty folder.
std::set<std::string> listing(const std::string& folder) {
    std::set<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") {
                names.insert(name);
            }
        }
        ::closedir(d);
    }
    return names;
}

// The escape \x02 ends before the h because h is no hex digit. The pair of \x02 bytes switches
// bold on and off, which gives the one <b> element in the page below.
const std::string kChat = "\x02hi\x02\r\n";
const std::string kChatPage = page("<b>hi</b><br>\n");

TEST(Edges, ATemporaryFileThatCannotBeMadeKeepsTheOldPage) {
    TempDir dir;
    writeFile(dir / "chat.log", kChat);
    {
        // Its inode table is full once the old page is in it.
        test::Tmpfs full(dir / "full", "size=1m,nr_inodes=2");
        if (!full.mounted()) {
            if (underCi()) {
                FAIL() << "cannot mount a tmpfs under CI";
            }
            GTEST_SKIP() << "mounting a tmpfs needs root";
        }
        // The root folder of the tmpfs takes one of the two inodes and this file the other, so
        // creating any further file there fails with ENOSPC, although the old page itself could
        // still be opened.
        writeFile(dir / "full/p.html", "old\n");
        const ShellResult r = shell(dir.path(), "$K chat.log full/p.html");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("Can't open full/p.html .\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "korvane: full/p.html: No space left on device\n");
        EXPECT_EQ(readFile(dir / "full/p.html"), "old\n");
    }
#ifndef KORVANE_SANITIZED
    // Out of descriptors: the temporary file is the one that does not fit.
    // Not under the sanitizers, whose checks open descriptors of their own.
    writeFile(dir / "q.html", "old\n");
    // A limit of 5 allows descriptors 0 to 4; the standard streams hold 0 to 2, which leaves two
    // for the program to open.
    const ShellResult r = shell(dir.path(), "ulimit -n 5; $K chat.log q.html");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "korvane: q.html: Too many open files\n");
    EXPECT_EQ(readFile(dir / "q.html"), "old\n");
#endif
}

// The next file opened gets the lowest free descriptor, so with a standard stream closed, a log or
// page could land on 0 or 1 and be taken for that stream. The program has to report EBADF instead.
TEST(Edges, AClosedStandardStreamIsNoEmptyLogAndNoPage) {
    const struct {
        const char* script;
        const char* err;
    } cases[] = {
        {"$K - chat.html <&-", "korvane: (standard input): Bad file descriptor\n"},
        {"$K chat.log - >&-", "korvane: (standard output): Bad file descriptor\n"},
        {"$K - >&-", "korvane: (standard output): Bad file descriptor\n"},
        {"$K --help >&-", "korvane: standard output: Bad file descriptor\n"},
        {"$K --version >&-", "korvane: standard output: Bad file descriptor\n"},
        {"$K >&-", "korvane: standard output: Bad file descriptor\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        TempDir dir;
        writeFile(dir / "chat.log", kChat);
        writeFile(dir / "chat.html", "old\n");
        const ShellResult r = shell(dir.path(), c.script);
        EXPECT_EQ(r.status, 1);
        // Searched for rather than compared whole, because standard error may carry other text as
        // well, such as the banner when the page goes to standard output.
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(readFile(dir / "chat.html"), "old\n");
    }
    // The first case again with no old page there: the refusal must not leave a new one behind,
    // not even an empty one.
    TempDir dir;
    writeFile(dir / "chat.log", kChat);
    const ShellResult r = shell(dir.path(), "$K - chat.html <&-");
    EXPECT_EQ(r.out, kBanner + "converting (standard input) to chat.html:\n" +
                         "Can't read (standard input) .\n");
    EXPECT_FALSE(exists(dir / "chat.html"));
}

// A log whose 100th line is its last: its marks, appended to the log, would
// be read back as more of that line for ever.
std::string ninetyFiveLines() {
    std::string log;
    for (int i = 1; i <= 95; ++i) {
        log += "line " + std::to_string(i) + "\n";
    }
    return log;
}

TEST(Edges, AConsoleThatIsTheLogIsRefused) {
    // Should the program read its own output without end, timeout stops it after 10 seconds with
    // status 124, which fails the check for 1.
    const struct {
        const char* script;
        bool told;  // standard error is free to say why
    } cases[] = {
        {"timeout 10 $K x.log >> x.log", true},
        {"timeout 10 $K x.log page >> x.log", true},
        {"timeout 10 $K - page < x.log >> x.log", true},
        {"timeout 10 $K -q x.log >> x.log", true},
        // The page on standard output, the console on standard error.
        {"timeout 10 $K x.log - > page.html 2>> x.log", false},
        {"timeout 10 $K x.log >> x.log 2>&1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        TempDir dir;
        writeFile(dir / "x.log", ninetyFiveLines());
        const ShellResult r = shell(dir.path(), c.script);
        EXPECT_EQ(r.status, 1);
        // The log must be the same to the byte, so the refusal itself may not be written to it.
        // Where both streams lead into the log, or the free one is the page, the status alone
        // tells of the failure.
        EXPECT_EQ(readFile(dir / "x.log"), ninetyFiveLines());
        EXPECT_FALSE(exists(dir / "x.html"));
        // In the case with "> page.html" the shell creates the file before the program starts, so
        // it may exist but must be empty.
        EXPECT_TRUE(!exists(dir / "page.html") || readFile(dir / "page.html").empty());
        if (c.told) {
            // Position 0 means that nothing, not even the banner, comes before the refusal.
            EXPECT_EQ(r.err.find("Can't convert "), 0u) << r.err;
            EXPECT_NE(r.err.find(": The console is the log itself\n"), std::string::npos) << r.err;
        }
    }
}

TEST(Edges, NoLinkOrNameMakesALogThePage) {
    // The setups differ in how the log is reached: directly, through a chain of two links with a
    // ".." in the path, and through a link to a log that does not exist yet. The two with "true"
    // set nothing up, as the name alone is refused, in either case of letters.
    const struct {
        const char* setup;
        const char* page;
        const char* reason;
    } cases[] = {
        {"ln -s tue.log today.html", "today.html",
         "It links to a .log file, which is never replaced by a page"},
        {"ln -s sub/../tue.log a.html && ln -s a.html b.html", "b.html",
         "It links to a .log file, which is never replaced by a page"},
        {"ln -s new.log dangling.html", "dangling.html",
         "It links to a .log file, which is never replaced by a page"},
        {"true", "new.log", "A page is never written under a .log name"},
        {"true", "NEW.LOG", "A page is never written under a .log name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        TempDir dir;
        writeFile(dir / "mon.log", kChat);
        writeFile(dir / "tue.log", "tuesday\n");
        ::mkdir((dir / "sub").c_str(), 0755);
        ASSERT_EQ(shell(dir.path(), c.setup).status, 0);
        // Taken after the setup, so the links are part of it. An equal listing afterwards shows
        // that no page, temporary file or new log was left.
        const auto before = listing(dir.path());
        const ShellResult r = shell(dir.path(), std::string("$K mon.log ") + c.page);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(std::string("Can't overwrite the log ") + c.page + " .\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.err, std::string("korvane: ") + c.page + ": " + c.reason + "\n");
        EXPECT_EQ(readFile(dir / "tue.log"), "tuesday\n");
        EXPECT_EQ(listing(dir.path()), before);
    }
}

TEST(Edges, WithThePageOnStandardOutputEveryTextGoesToStandardError) {
    // The refusals are for an unknown code set, a name too many, an unknown option and an empty
    // page name. A lone "-" counts too, since it reads standard input and sends the page to
    // standard output.
    for (const char* script :
         {"$K --codes=foo chat.log - > page.html", "$K chat.log - x y > page.html",
          "$K -x - > page.html", "$K chat.log - \"\" > page.html"}) {
        SCOPED_TRACE(script);
        TempDir dir;
        writeFile(dir / "chat.log", kChat);
        const ShellResult r = shell(dir.path(), script);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(readFile(dir / "page.html"), "");
        EXPECT_EQ(r.err.find(kBanner), 0u) << r.err;
    }
}

TEST(Edges, NamesMakeNoHiddenPages) {
    // A folder given as the page receives the log's name without its own folder: logs/chat.log
    // into sub gives sub/chat.html. A leading dot belongs to the name and starts no extension, so
    // .hidden finds .hidden.log and makes .hidden.html. Standard input has no name to use in a
    // folder, so that is refused.
    const struct {
        const char* script;
        const char* page;  // made from chat.log, or null for a refusal
    } cases[] = {
        {"$K chat.log sub/", "sub/chat.html"},
        {"$K chat.log sub", "sub/chat.html"},
        {"$K logs/chat.log sub/", "sub/chat.html"},
        {"$K logs/chat.log ./", "chat.html"},
        {"$K .hidden.log", ".hidden.html"},
        {"$K .hidden", ".hidden.html"},
        {"$K logs/.hidden.log sub", "sub/.hidden.html"},
        {"$K chat.log ''", nullptr},
        {"$K ''", nullptr},
        {"$K - sub/ < chat.log", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        TempDir dir;
        for (const char* log : {"chat.log", ".hidden.log", "logs/chat.log", "logs/.hidden.log"}) {
            ::mkdir((dir / "logs").c_str(), 0755);
            writeFile(dir / log, kChat);
        }
        ::mkdir((dir / "sub").c_str(), 0755);
        const auto before = listing(dir.path());
        const ShellResult r = shell(dir.path(), c.script);
        if (c.page == nullptr) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(listing(dir.path()), before);
            // The listing of the parent does not look inside sub, so it is checked by itself.
            EXPECT_TRUE(listing(dir / "sub").empty());
            EXPECT_NE(r.err, "");
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(readFile(dir / c.page), kChatPage);
        // A name that is only the extension is what an empty base name would give.
        EXPECT_FALSE(exists(dir / ".html") || exists(dir / "sub/.html"));
    }
}

TEST(Edges, StreamsAndDevicesAreUsedAsGiven) {
    TempDir dir;
    writeFile(dir / "chat.log", kChat);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Opening a FIFO waits for the other end, so both sides run under timeout. The program's
    // status is saved in s because wait would overwrite it, and exit hands it back as the shell's.
    ShellResult r = shell(
        dir.path(),
        "timeout 10 sh -c 'cat chat.log > fifo' & timeout 10 $K fifo out; s=$?; wait; exit $s");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("converting fifo to out.html:\n"), std::string::npos) << r.out;
    EXPECT_EQ(readFile(dir / "out.html"), kChatPage);
    EXPECT_FALSE(exists(dir / "fifo.log"));

    r = shell(dir.path(), "$K /dev/stdin s < chat.log");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir / "s.html"), kChatPage);

    // Such a log has no name to make a page's from.
    for (const char* script : {"$K /dev/stdin < chat.log", "timeout 10 $K fifo"}) {
        SCOPED_TRACE(script);
        r = shell(dir.path(), script);
        // Nobody writes to the FIFO here, so an open that waited for a writer would end in
        // timeout's 124. Status 1 shows that the refusal came without such a wait.
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("Can't name a page after "), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("No page name can be made from it: give one\n"), std::string::npos);
    }

    // A device as the page is written, never made into a file beside it.
    r = shell(dir.path(), "$K chat.log /dev/full");
    // Opening /dev/full succeeds and writing to it fails with ENOSPC, so this reaches the write
    // failure and not the open one.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Can't write /dev/full .\n"), std::string::npos) << r.out;
    EXPECT_FALSE(exists("/dev/full.html"));
}

TEST(Edges, OptionsAnywhereAndQuiet) {
    TempDir dir;
    // A lone 0xE9 is not valid UTF-8, and the quiet run below must stay silent about that too.
    writeFile(dir / "chat.log", "caf\xE9\n");
    ShellResult r = shell(dir.path(), "$K chat.log --charset=utf-8 --quiet");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_NE(readFile(dir / "chat.html").find("<meta charset=utf-8>"), std::string::npos);
    // Just the log and its page: no temporary file stays behind after a success.
    EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"chat.html", "chat.log"}));

    // Failures are still told, and nothing else.
    r = shell(dir.path(), "$K -q nothing.log");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Can't open nothing.log .\n");
    EXPECT_EQ(r.err, "korvane: nothing.log: No such file or directory\n");

    // An unknown option is refused before anything is opened.
    for (const char* script : {"$K --bogus chat.log fresh", "$K chat.log fresh -x"}) {
        // The second script has the bad option last, after both names, so all arguments must be
        // looked at before the page is made.
        r = shell(dir.path(), script);
        EXPECT_EQ(r.status, 1) << script;
        EXPECT_FALSE(exists(dir / "fresh.html")) << script;
    }
}

TEST(Edges, ANewPageCanAlwaysBeReplacedByItsOwner) {
    // In these cases the page gets the log's mode plus write permission for the owner, less the
    // umask of 022: 0444 gives 0644, 0400 gives 0600, and 0666 loses the write bits of group and
    // others. A log from standard input lends no mode, even when it is redirected from a 0600
    // file, so the page gets 0644.
    const struct {
        const char* script;
        mode_t want;
    } cases[] = {
        {"chmod 444 chat.log && $K chat.log p", 0644},
        {"chmod 640 chat.log && $K chat.log p", 0640},
        {"chmod 400 chat.log && $K chat.log p", 0600},
        {"chmod 600 chat.log && cat chat.log | $K - p", 0644},
        {"chmod 600 chat.log && $K - p < chat.log", 0644},
        {"chmod 666 chat.log && $K chat.log p", 0644},  // the umask still counts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        TempDir dir;
        writeFile(dir / "chat.log", kChat);
        ASSERT_EQ(shell(dir.path(), c.script).status, 0);
        struct stat st {};
        ASSERT_EQ(::stat((dir / "p.html").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.want);
        // And the next run replaces it.
        EXPECT_EQ(shell(dir.path(), "chmod 644 chat.log && $K chat.log p").status, 0);
    }
}

// The marks of what was read are on the console before a read that waits,
// however the reads before it fell.
TEST(Edges, MarksAreShownBeforeAPipeIsWaitedFor) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "feed.fifo").c_str(), 0600), 0);
    int console[2];
    ASSERT_EQ(::pipe(console), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(console[1], STDOUT_FILENO);
        ::close(console[0]);
        ::close(console[1]);
        // A child that can't change folder or start the program leaves with 127, which fails the
        // exit check at the end. It uses _exit so that it does not run the test program's exit
        // handlers.
        if (::chdir(dir.path().c_str()) != 0) {
            ::_exit(127);
        }
        ::execl(KORVANE_BIN, KORVANE_BIN, "feed.fifo", "out", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(console[1]);
    // Opened without waiting, so that a program that never opens it fails
    // the test rather than hang it.
    int feed = -1;
    const auto opening = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (feed < 0 && std::chrono::steady_clock::now() < opening) {
        // While no reader has the FIFO open, this fails with ENXIO instead of waiting, so it is
        // tried again every 10 ms until the time is up.
        feed = ::open((dir / "feed.fifo").c_str(), O_WRONLY | O_NONBLOCK);
        if (feed < 0) {
            ::usleep(10000);
        }
    }
    ASSERT_GE(feed, 0) << "the program never opened its log";
    ::fcntl(feed, F_SETFL, 0);
    // Two full reads of 64 KiB: 2048 lines of 64 bytes, and every hundredth
    // line shows 63 marks, its CR not counted.
    std::string log;
    for (int i = 1; i <= 2048; ++i) {
        // 62 digits, CR and LF make 64 bytes, and snprintf needs one more for its NUL.
        char line[65];
        std::snprintf(line, sizeof line, "%062d\r\n", i);
        log += line;
    }
    ASSERT_EQ(log.size(), 131072u);
    // The descriptor blocks again by now, so the write waits while the program drains the pipe and
    // can return the full count, even if the pipe holds less than 128 KiB.
    ASSERT_EQ(::write(feed, log.data(), log.size()), static_cast<ssize_t>(log.size()));

    std::string shown;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // 2048 lines contain 20 full hundreds, so 20 * 63 = 1260 marks are due. The feed is still
    // open, so the program is waiting for more input; marks held back until the end of the log
    // would not come before the deadline.
    while (std::count(shown.begin(), shown.end(), '#') < 20 * 63 &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd p{console[0], POLLIN, 0};
        // Waits at most 100 ms at a time, so the deadline is checked even when nothing is shown.
        if (::poll(&p, 1, 100) > 0) {
            char buffer[4096];
            const ssize_t n = ::read(console[0], buffer, sizeof buffer);
            // Zero means the program has closed its console. That can be seen only because the
            // parent closed its own copy of the write end after the fork.
            if (n <= 0) {
                break;
            }
            shown.append(buffer, static_cast<std::size_t>(n));
        }
    }
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '#'), 20 * 63);
    ::close(feed);
    // Closing the feed gives the program its end of file, so it can finish and the wait returns.
    // The console's read end stays open until then, or the program's last output could meet a
    // broken pipe.
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    ::close(console[0]);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
}

}  // namespace
}  // namespace korvane
