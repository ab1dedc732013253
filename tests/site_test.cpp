// korvane-site through the real binary, on archives made for each case.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "site_util.h"
#include "test_util.h"

namespace korvane::test {
namespace {

namespace fs = std::filesystem;

void append(const std::string& path, const std::string& text) {
    writeFile(path, readFile(path) + text);
}

// Where `needle` stands in `page`, after the heading: the order of days.
std::size_t at(const std::string& page, const std::string& needle) {
    return page.find(needle, page.find("<h2>"));
}

TEST(Site, ChannelsDatesAndUndatedNamesGoWhereTheyBelong) {
    TempDir dir;
    // Each log, in the order its channel lists it.
    struct Log {
        const char* rel;
        const char* href;  // as the channel's index links to its page
    };
    struct Channel {
        const char* index;  // its index, from the site's top
        const char* href;   // as the top index links to it
        std::vector<Log> logs;
    };
    const std::vector<Channel> channels = {
        {"#chan.index.html",
         "%23chan.index.html",
         {{"#chan_20261221.log", "%23chan_20261221.log.html"},
          {"#chan.2026-12-22.log", "%23chan.2026-12-22.log.html"},
          {"#chan.2026-12-22.txt", "%23chan.2026-12-22.txt.html"},
          {"#chan.2026.12.23.log", "%23chan.2026.12.23.log.html"},
          {"#chan.log.24Dec2026", "%23chan.log.24Dec2026.html"},
          {"#chan-25-12-2027.log", "%23chan-25-12-2027.log.html"},
          {"#chan.log", "%23chan.log.html"}}},
        // A day-named client's folder is one channel, apart from "#chan".
        {"net/#chan/index.html",
         "net/%23chan/index.html",
         {{"net/#chan/2026-11-30.log", "2026-11-30.log.html"},
          {"net/#chan/2026-12-01.log", "2026-12-01.log.html"}}},
        // No such day: a name, not a date.
        {"#chan.20261340.index.html",
         "%23chan.20261340.index.html",
         {{"#chan.20261340.log", "%23chan.20261340.log.html"}}},
        {"a<b>&\"c.index.html",
         "a%3Cb%3E%26%22c.index.html",
         {{"a<b>&\"c.log", "a%3Cb%3E%26%22c.log.html"}}},
    };
    for (const Channel& channel : channels) {
        for (const Log& log : channel.logs) {
            write(dir / "logs/" + log.rel, std::string("<n> ") + log.rel + "\n");
        }
    }
    write(dir / "logs/x.log.1", "numbered, moved on by every rotation\n");
    write(dir / "logs/notes.md", "no log\n");

    const SiteRun run = site(dir.path(), {"logs", "site"});
    ASSERT_EQ(run.status(), 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string top = readFile(dir / "site/index.html");
    for (const Channel& channel : channels) {
        const std::string index = channel.index;
        EXPECT_NE(top.find(std::string("href=\"") + channel.href + "\""), std::string::npos)
            << index;
        ASSERT_TRUE(exists(dir / "site/" + index)) << index;
        const std::string page = readFile(dir / "site/" + index);
        std::size_t last = 0;
        for (const Log& log : channel.logs) {
            EXPECT_TRUE(exists(dir / "site/" + log.rel + ".html")) << log.rel;
            const std::size_t pos = at(page, std::string("href=\"") + log.href + "\"");
            EXPECT_NE(pos, std::string::npos) << index << ": " << log.rel;
            EXPECT_GT(pos, last) << index << ": " << log.rel << " out of order";
            last = pos;
        }
    }
    EXPECT_FALSE(exists(dir / "site/x.log.1.html"));
    EXPECT_FALSE(exists(dir / "site/notes.md.html"));
    // The name is text on the index, never markup.
    EXPECT_NE(top.find(">a&lt;b&gt;&amp;&quot;c<"), std::string::npos);
    EXPECT_EQ(top.find("<b>"), std::string::npos);
}

TEST(Site, MatchReplacesTheSetOfLogNames) {
    TempDir dir;
    for (const char* rel : {"a.irc", "b.log", "c.txt", "d.log.2026-12-22"}) {
        write(dir / "logs/" + rel, "<n> hi\n");
    }
    const SiteRun run =
        site(dir.path(), {"-v", "--match=*.irc", "--match", "*.txt", "logs", "site"});
    EXPECT_EQ(run.status(), 0) << run.err;
    EXPECT_EQ(built(run), (std::set<std::string>{"a.irc.html", "c.txt.html"}));
}

TEST(Site, AWrongCommandLineIsRefusedBeforeAnythingIsWritten) {
    const std::vector<std::vector<std::string>> lines = {
        {},
        {"logs"},
        {"logs", "site", "more"},
        {"-j", "0", "logs", "site"},
        {"--jobs=x", "logs", "site"},
        {"--match=", "logs", "site"},
        {"--frobnicate", "logs", "site"},
        {"--format=nope", "logs", "site"},
        {"logs", "site", "--format"},
    };
    for (const auto& args : lines) {
        TempDir dir;
        write(dir / "logs/a.log", "<n> hi\n");
        const SiteRun run = site(dir.path(), args);
        EXPECT_EQ(run.status(), 2) << args.size();
        EXPECT_EQ(run.err.rfind("korvane-site: ", 0), 0u) << run.err;
        EXPECT_FALSE(exists(dir / "site"));
    }
}

// Each step changes the archive, and the run after it converts only the
// pages that must change: the log's own, and its neighbours' where their
// links move.
TEST(Site, AnIncrementalRunBuildsOnlyWhatChanged) {
    TempDir dir;
    for (const char* day : {"01", "02", "03", "04"}) {
        write(dir / "logs/#a.2026-12-" + day + ".log", "<n> hi\n");
    }
    write(dir / "logs/#b.log", "<n> b\n");
    const SiteRun first = site(dir.path(), {"-v", "logs", "site"});
    ASSERT_EQ(first.status(), 0) << first.err;
    EXPECT_EQ(built(first).size(), 5u);
    struct stat untouched;
    ASSERT_EQ(::stat((dir / "site/#b.log.html").c_str(), &untouched), 0);

    struct Step {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> args;
        std::set<std::string> built;
        std::set<std::string> removed;
    };
    const std::vector<Step> steps = {
        {"nothing changed", [] {}, {}, {}, {}},
        {"a day appended to",
         [&] { append(dir / "logs/#a.2026-12-02.log", "<n> more\n"); },
         {},
         {"#a.2026-12-02.log.html"},
         {}},
        {"a day removed",
         [&] { fs::remove(dir / "logs/#a.2026-12-03.log"); },
         {},
         {"#a.2026-12-02.log.html", "#a.2026-12-04.log.html"},
         {"#a.2026-12-03.log.html"}},
        {"a day added at the end",
         [&] { write(dir / "logs/#a.2026-12-05.log", "<n> new\n"); },
         {},
         {"#a.2026-12-04.log.html", "#a.2026-12-05.log.html"},
         {}},
        {"a page deleted from the site",
         [&] { fs::remove(dir / "site/#b.log.html"); },
         {},
         {"#b.log.html"},
         {}},
        {"--force",
         [] {},
         {"--force"},
         {"#a.2026-12-01.log.html", "#a.2026-12-02.log.html", "#a.2026-12-04.log.html",
          "#a.2026-12-05.log.html", "#b.log.html"},
         {}},
    };
    for (const Step& step : steps) {
        // A change in the same nanosecond as the build would not show.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        step.change();
        std::vector<std::string> args = step.args;
        args.insert(args.end(), {"-v", "logs", "site"});
        const SiteRun run = site(dir.path(), args);
        EXPECT_EQ(run.status(), 0) << step.what << ": " << run.err;
        EXPECT_EQ(built(run), step.built) << step.what;
        EXPECT_EQ(built(run, "removed "), step.removed) << step.what;
        for (const std::string& page : step.removed) {
            EXPECT_FALSE(exists(dir / "site/" + page)) << step.what;
        }
        if (step.built.empty()) {
            EXPECT_EQ(built(run, "index "), std::set<std::string>{}) << step.what;
        }
        if (step.built.count("#b.log.html") == 0) {
            struct stat now;
            ASSERT_EQ(::stat((dir / "site/#b.log.html").c_str(), &now), 0) << step.what;
            EXPECT_EQ(now.st_ino, untouched.st_ino) << step.what << ": a current page replaced";
        } else {
            ASSERT_EQ(::stat((dir / "site/#b.log.html").c_str(), &untouched), 0);
        }
    }
    // The channel's index follows: the removed day is gone from it, the
    // appended one counts its lines anew.
    const std::string index = readFile(dir / "site/#a.index.html");
    EXPECT_EQ(index.find("2026-12-03"), std::string::npos);
    EXPECT_NE(index.find("href=\"%23a.2026-12-02.log.html\">2</a><small>2 lines</small>"),
              std::string::npos);
}

// The lines are read as the run asks, and a page read otherwise is built
// again, however old its log: a site that now hides its visitors' hosts
// keeps none of them on any page.
TEST(Site, EveryPageIsReadAsTheRunAsksAndBuiltAgainWhenThatChanges) {
    TempDir dir;
    write(dir / "logs/#a.log",
          "09:00 -!- mira [~mira@host.example] has joined #a\n09:01 <mira> hi\n");
    const std::string page = dir / "site/#a.log.html";
    const struct {
        std::vector<std::string> options;
        bool built;
        bool host;
        const char* joinClass;
    } runs[] = {
        {{"--hide-hosts"}, true, false, "e join"},
        {{"--hide-hosts"}, false, false, "e join"},
        {{}, true, true, "e join"},
        {{"--format=generic"}, true, true, "e"},
        {{"--format=GENERIC"}, false, true, "e"},
        {{"--format=irssi", "--hide-hosts"}, true, false, "e join"},
    };
    for (const auto& r : runs) {
        std::vector<std::string> args = r.options;
        args.insert(args.end(), {"-v", "logs", "site"});
        const SiteRun run = site(dir.path(), args);
        ASSERT_EQ(run.status(), 0) << run.err;
        const std::string what = r.options.empty() ? "(none)" : r.options[0];
        EXPECT_EQ(built(run).count("#a.log.html"), r.built ? 1u : 0u) << what;
        const std::string html = readFile(page);
        EXPECT_EQ(html.find("mira@host.example") != std::string::npos, r.host) << what;
        EXPECT_NE(html.find("<div id=\"L1\" class=\"" + std::string(r.joinClass) + "\">"),
                  std::string::npos)
            << what << html;
    }
}

// A log of many days, as WeeChat keeps one per channel, a line of one
// WeeChat writes on `day`.
std::string weechatDay(const std::string& day) {
    return "2026-12-" + day + " 09:00:00\t-->\tmira (~mira@host) has joined #korvane\n" +
           "2026-12-" + day + " 09:01:00\tmira\tgood morning on the " + day + "th\n";
}

// Each day of the log is a page of its own, linked to the days around it
// and in the channel's calendar; a day appended changes the last page, for
// its link, and adds its own, and the other days stay as they were.
TEST(Site, ALogOfManyDaysBecomesAPageForEachDay) {
    TempDir dir;
    const std::string log = dir / "logs/irc.net.#korvane.weechatlog";
    write(log, weechatDay("20") + weechatDay("21") + weechatDay("22"));
    const std::vector<std::string> args = {"-v", "--match=*.weechatlog", "logs", "site"};
    const std::string name = "irc.net.#korvane.weechatlog";
    const auto page = [&name](const char* day) { return name + ".2026-12-" + day + ".html"; };
    const SiteRun first = site(dir.path(), args);
    ASSERT_EQ(first.status(), 0) << first.err;
    EXPECT_EQ(built(first), (std::set<std::string>{page("20"), page("21"), page("22")}));
    EXPECT_NE(first.out.find("1 log in 1 channel: 3 pages built"), std::string::npos) << first.out;
    EXPECT_FALSE(exists(dir / "site/" + name + ".html"));

    const std::string encoded = "irc.net.%23korvane.weechatlog.2026-12-";
    const std::string middle = readFile(dir / "site/" + page("21"));
    EXPECT_NE(middle.find("rel=\"prev\" href=\"" + encoded + "20.html\""), std::string::npos)
        << middle;
    EXPECT_NE(middle.find("rel=\"next\" href=\"" + encoded + "22.html\""), std::string::npos);
    EXPECT_NE(middle.find("on the 21th"), std::string::npos);
    EXPECT_EQ(middle.find("on the 20th"), std::string::npos);
    EXPECT_EQ(middle.find("on the 22th"), std::string::npos);
    // A day's lines are numbered from its own first.
    EXPECT_NE(middle.find("<div id=\"L2\">"), std::string::npos);
    EXPECT_EQ(middle.find("<div id=\"L3\""), std::string::npos);
    const std::string index = readFile(dir / "site/irc.net.#korvane.weechatlog.index.html");
    for (const char* day : {"20", "21", "22"}) {
        EXPECT_NE(index.find("href=\"" + encoded + day + ".html\""), std::string::npos) << index;
    }

    std::map<std::string, ino_t> before;
    for (const char* day : {"20", "21", "22"}) {
        struct stat st;
        ASSERT_EQ(::stat((dir / "site/" + page(day)).c_str(), &st), 0);
        before[day] = st.st_ino;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    append(log, weechatDay("23"));
    const SiteRun second = site(dir.path(), args);
    ASSERT_EQ(second.status(), 0) << second.err;
    EXPECT_EQ(built(second), (std::set<std::string>{page("22"), page("23")}));
    for (const char* day : {"20", "21"}) {
        struct stat st;
        ASSERT_EQ(::stat((dir / "site/" + page(day)).c_str(), &st), 0);
        EXPECT_EQ(st.st_ino, before[day]) << day;
    }
    EXPECT_NE(
        readFile(dir / "site/" + page("22")).find("rel=\"next\" href=\"" + encoded + "23.html\""),
        std::string::npos);

    // A log of no days is one page, until a day is written into it.
    write(dir / "logs/quiet.weechatlog", "no dates here\n");
    const SiteRun quiet = site(dir.path(), args);
    ASSERT_EQ(quiet.status(), 0) << quiet.err;
    EXPECT_EQ(built(quiet), std::set<std::string>{"quiet.weechatlog.html"});
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    append(dir / "logs/quiet.weechatlog", weechatDay("24"));
    const SiteRun dated = site(dir.path(), args);
    ASSERT_EQ(dated.status(), 0) << dated.err;
    EXPECT_EQ(built(dated), std::set<std::string>{"quiet.weechatlog.2026-12-24.html"});
    EXPECT_EQ(built(dated, "removed "), std::set<std::string>{"quiet.weechatlog.html"});

    // One run of korvane still makes one page of the whole log.
    const RunResult whole =
        runKorvane({"--page=reader", "-q", log, dir / "whole.html"}, dir.path());
    ASSERT_EQ(whole.status, 0) << whole.err;
    const std::string all = readFile(dir / "whole.html");
    for (const char* day : {"20", "21", "22", "23"}) {
        EXPECT_NE(all.find("on the " + std::string(day) + "th"), std::string::npos) << day;
    }
}

// As root, a mode of 000 does not stop a read: the runs go as nobody then,
// on a tree that nobody owns.
constexpr uid_t kNobody = 65534;
uid_t runAs() {
    return ::geteuid() == 0 ? kNobody : static_cast<uid_t>(-1);
}

TEST(Site, ALogThatFailsIsToldAndTheOthersGoOn) {
    struct Case {
        const char* name;
        const char* log;
        std::function<void(const std::string& path)> breakIt;
        const char* reason;
    };
    const Case cases[] = {
        {"unreadable", "#a.2026-12-02.log",
         [](const std::string& path) {
             append(path, "<n> more\n");
             ::chmod(path.c_str(), 0);
         },
         "Permission denied"},
        {"a link to a log that vanished", "#a.2026-12-02.log",
         [](const std::string& path) {
             fs::remove(path);
             fs::create_symlink("gone.log", path);
         },
         "No such file or directory"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        for (const char* day : {"01", "02", "03"}) {
            write(dir / "logs/#a.2026-12-" + day + ".log", "<n> old\n");
        }
        if (runAs() != static_cast<uid_t>(-1)) {
            for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
                ASSERT_EQ(::lchown(entry.path().c_str(), runAs(), runAs()), 0);
            }
            ASSERT_EQ(::chown(dir.path().c_str(), runAs(), runAs()), 0);
        }
        const SiteRun first = site(dir.path(), {"logs", "site"}, runAs());
        ASSERT_EQ(first.status(), 0) << c.name << ": " << first.err;
        const std::string oldPage = readFile(dir / "site/" + c.log + ".html");
        c.breakIt(dir / "logs/" + c.log);
        write(dir / "logs/#a.2026-12-04.log", "<n> new\n");

        const SiteRun run = site(dir.path(), {"-v", "logs", "site"}, runAs());
        EXPECT_EQ(run.status(), 1) << c.name;
        EXPECT_NE(run.err.find(std::string("logs/") + c.log + ": " + c.reason), std::string::npos)
            << c.name << ": " << run.err;
        EXPECT_EQ(readFile(dir / "site/" + c.log + ".html"), oldPage) << c.name;
        EXPECT_TRUE(exists(dir / "site/#a.2026-12-04.log.html")) << c.name;
        EXPECT_NE(run.out.find(", 1 failure;"), std::string::npos) << c.name << ": " << run.out;
    }
}

// A FIFO log that a writer feeds slowly: the run is stopped while it reads.
class SlowWriter {
  public:
    explicit SlowWriter(const std::string& fifo) {
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(fifo.c_str(), O_WRONLY);
            for (int i = 0; fd >= 0; ++i) {
                const std::string line = "<n> slow line " + std::to_string(i) + "\n";
                if (::write(fd, line.data(), line.size()) < 0) {
                    break;
                }
                ::usleep(20000);
            }
            ::_exit(0);
        }
    }
    ~SlowWriter() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

  private:
    pid_t pid_;
};

bool anyTemporary(const std::string& folder) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.path().filename().string().rfind(".korvane-", 0) == 0 &&
            entry.path().filename() != ".korvane-site.state" &&
            entry.path().filename() != ".korvane-site.lock") {
            return true;
        }
    }
    return false;
}

TEST(Site, AnInterruptedRunLeavesOldOrNewPagesAndTheNextOneFinishes) {
    TempDir dir;
    for (const char* day : {"01", "02", "03", "04", "05", "06"}) {
        write(dir / "logs/#a.2026-12-" + day + ".log", "<n> hi\n");
    }
    write(dir / "logs/slow.log", "old content\n");
    ASSERT_EQ(site(dir.path(), {"logs", "site"}).status(), 0);
    // Everything changes; the slow log last, as a FIFO.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (const char* day : {"01", "02", "03", "04", "05", "06"}) {
        append(dir / "logs/#a.2026-12-" + day + ".log", "<n> again\n");
    }
    fs::remove(dir / "logs/slow.log");
    ASSERT_EQ(::mkfifo((dir / "logs/slow.log").c_str(), 0644), 0);
    {
        SlowWriter writer(dir / "logs/slow.log");
        const pid_t pid = startSite(dir.path(), {"-j", "2", "-v", "logs", "site"});
        // Until the six are done and the slow one is under way.
        const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
        while (readFile(dir / ".out").find("2026-12-06") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::kill(pid, SIGINT);
        const SiteRun run = finishSite(dir.path(), pid);
        ASSERT_TRUE(WIFSIGNALED(run.wstatus)) << run.out << run.err;
        EXPECT_EQ(WTERMSIG(run.wstatus), SIGINT);
        EXPECT_EQ(built(run).size(), 6u) << run.out;
    }
    EXPECT_FALSE(anyTemporary(dir / "site"));
    EXPECT_NE(readFile(dir / "site/slow.log.html").find("old content"), std::string::npos);

    fs::remove(dir / "logs/slow.log");
    write(dir / "logs/slow.log", "new content\n");
    const SiteRun again = site(dir.path(), {"-v", "logs", "site"});
    EXPECT_EQ(again.status(), 0) << again.err;
    EXPECT_EQ(built(again), std::set<std::string>{"slow.log.html"});
    EXPECT_NE(readFile(dir / "site/slow.log.html").find("new content"), std::string::npos);
}

// What `path` holds, or nothing where it is not there (yet, or any more).
std::string readIfThere(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The processes whose parent is `parent`.
std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // "pid (comm) state ppid ...", where comm may hold anything but the
        // last ')'.
        const std::string stat = readIfThere(entry.path() / "stat");
        const std::size_t close = stat.rfind(')');
        if (close != std::string::npos &&
            std::atoi(stat.c_str() + close + 4) == static_cast<int>(parent)) {
            children.push_back(static_cast<pid_t>(std::stoi(name)));
        }
    }
    return children;
}

// A worker that dies under its log costs that log alone: the one it held
// next is converted all the same.
TEST(Site, AWorkerKilledUnderItsLogCostsThatLogAlone) {
    TempDir dir;
    write(dir / "logs/#a.2026-12-01.log", "<n> hi\n");
    fs::create_directories(dir / "logs");
    // The FIFO and the empty log come last, the smallest, in this order.
    ASSERT_EQ(::mkfifo((dir / "logs/slow.log").c_str(), 0644), 0);
    write(dir / "logs/zz.log", "");
    SlowWriter writer(dir / "logs/slow.log");
    const pid_t pid = startSite(dir.path(), {"-j", "1", "-v", "logs", "site"});
    const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
    while (readIfThere(dir / ".out").find("2026-12-01") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::vector<pid_t> workers = childrenOf(pid);
    ASSERT_EQ(workers.size(), 1u);
    ::kill(workers[0], SIGKILL);
    const SiteRun run = finishSite(dir.path(), pid);
    EXPECT_EQ(run.status(), 1) << run.err;
    EXPECT_NE(run.err.find("logs/slow.log: stopped by signal: Killed"), std::string::npos)
        << run.err;
    EXPECT_EQ(built(run), (std::set<std::string>{"#a.2026-12-01.log.html", "zz.log.html"}));
    EXPECT_FALSE(exists(dir / "site/slow.log.html"));
    EXPECT_FALSE(anyTemporary(dir / "site"));
}

TEST(Site, ASecondRunOnTheSameSiteRefusesWhileTheFirstHoldsTheLock) {
    TempDir dir;
    write(dir / "logs/a.log", "<n> hi\n");
    // With no writer, the first run waits on the FIFO, holding the lock.
    fs::create_directories(dir / "logs");
    ASSERT_EQ(::mkfifo((dir / "logs/waits.log").c_str(), 0644), 0);
    fs::create_directories(dir / "other");
    const pid_t first = startSite(dir / "other", {"../logs", "../site"});
    const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
    for (;;) {
        const int fd = ::open((dir / "site/.korvane-site.lock").c_str(), O_RDONLY);
        const bool held = fd >= 0 && ::flock(fd, LOCK_SH | LOCK_NB) != 0;
        if (fd >= 0) {
            ::close(fd);
        }
        if (held || std::chrono::steady_clock::now() > deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const SiteRun second = site(dir.path(), {"logs", "site"});
    EXPECT_EQ(second.status(), 1);
    EXPECT_NE(second.err.find("site: Another korvane-site is building this site now"),
              std::string::npos)
        << second.err;
    ::kill(first, SIGTERM);
    const SiteRun stopped = finishSite(dir / "other", first);
    EXPECT_TRUE(WIFSIGNALED(stopped.wstatus) && WTERMSIG(stopped.wstatus) == SIGTERM);
}

// Every file of a tree with its size and modification time.
std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> snapshot(
    const std::string& folder) {
    std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const auto st = fs::symlink_status(entry.path());
        files[entry.path().string()] = {fs::is_regular_file(st) ? fs::file_size(entry.path()) : 0,
                                        fs::last_write_time(entry.path())};
    }
    return files;
}

TEST(Site, LinksLeadingOutOfTheArchiveAreNeverFollowed) {
    TempDir dir;
    write(dir / "outside/secret.log", "<n> secret\n");
    write(dir / "outside/dir/far.log", "<n> far\n");
    write(dir / "logs/real/in.log", "<n> in\n");
    fs::create_symlink("../outside/secret.log", dir / "logs/out.log");
    fs::create_symlink("../outside/dir", dir / "logs/outdir");
    fs::create_symlink("real/in.log", dir / "logs/alias.log");
    fs::create_symlink(".", dir / "logs/loop");
    const auto before = snapshot(dir / "logs");

    const SiteRun run = site(dir.path(), {"-v", "logs", "site"});
    EXPECT_EQ(run.status(), 0) << run.err;
    EXPECT_EQ(built(run), (std::set<std::string>{"alias.log.html", "real/in.log.html"}));
    EXPECT_EQ(snapshot(dir / "logs"), before);
}

TEST(Site, ASiteThatWouldTouchTheArchiveIsRefused) {
    struct Case {
        const char* name;
        const char* logDir;
        const char* siteDir;
    };
    const Case cases[] = {
        {"site inside the archive", "logs", "logs/site"},
        {"site the archive itself", "logs", "logs/"},
        {"site inside it through a link", "logs", "link/site"},
        {"archive inside the site", "logs/inner", "logs"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write(dir / "logs/inner/a.log", "<n> hi\n");
        fs::create_symlink("logs", dir / "link");
        const auto before = snapshot(dir / "logs");
        const SiteRun run = site(dir.path(), {c.logDir, c.siteDir});
        EXPECT_EQ(run.status(), 1) << c.name;
        EXPECT_NE(run.err.find("korvane-site: "), std::string::npos) << c.name;
        EXPECT_NE(run.err.find("inside"), std::string::npos) << c.name << ": " << run.err;
        EXPECT_EQ(snapshot(dir / "logs"), before) << c.name;
    }
}

// Every page and index is HTML5 whatever the names and the bytes of the
// logs: the Nu Html Checker (npm package vnu-jar) checks them, named by
// KORVANE_VNU_JAR or where .ci/run installs it.
TEST(Site, EveryPageAndIndexPassesTheHtmlChecker) {
    const std::string jar = findHtmlChecker();
    if (jar.empty()) {
        GTEST_SKIP() << "no Nu Html Checker";
    }
    TempDir dir;
    for (const char* rel : {"#a.2026-12-01.log", "#a.2026-12-01.txt", "#a.2027-02-28.log", "#a.log",
                            "x <b>&\"'\x01\xff.log", "net/#c/2026-01-05.log", "2026-03-01.log"}) {
        write(dir / "logs/" + rel,
              "<n> hi http://example.org/?a=1&b=\"2\"\n"
              "\x01"
              "ACTION waves\x01 \x02\x03"
              "04,12bold\x0f <x>\t&amp; \xe9\xff\n"
              "-!- n is now known as m\n");
    }
    ASSERT_EQ(site(dir.path(), {"logs", "site"}).status(), 0);
    const std::vector<std::string> files = htmlFiles(dir / "site");
    // The seven pages and their indexes.
    ASSERT_GE(files.size(), 7u + 4);
    EXPECT_EQ(checkHtml(jar, files, dir.path()), "");
}

}  // namespace
}  // namespace korvane::test
