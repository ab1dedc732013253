// korvane-site through the real binary, on archives made for each case.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "io/console.h"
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
    // Without an <h2>, the inner find gives npos, and a search from npos finds nothing: a page
    // with no heading fails the caller's check instead of matching a link above the list.
    return page.find(needle, page.find("<h2>"));
}

TEST(Site, ChannelsDatesAndUndatedNamesGoWhereTheyBelong) {
    TempDir dir;
    // Each log, in the order its channel lists it.
    struct Log {
        // The path under logs/, unescaped. The page's path on disk is the same name with ".html"
        // added; only links are percent-encoded.
        const char* rel;
        const char* href;  // as the channel's index links to its page
    };
    struct Channel {
        const char* index;  // its index, from the site's top
        const char* href;   // as the top index links to it
        std::vector<Log> logs;
    };
    // The order within each channel is part of the expectation: by day whatever the way the date
    // is written, so 24Dec2026 comes before 25-12-2027, the .log before the .txt of the same day,
    // and the undated log last.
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
            // The closing quote belongs to the needle, so that a link is matched in full and not
            // as the beginning of a longer one.
            const std::size_t pos = at(page, std::string("href=\"") + log.href + "\"");
            EXPECT_NE(pos, std::string::npos) << index << ": " << log.rel;
            // Positions must rise strictly. A missing link gives npos, the largest value, which
            // passes here and is caught by the check above; every later link of that channel then
            // fails this one too.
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
    // b.log and the dated d.log are names of the kind taken by default. They are here to show that
    // a --match drops the default set instead of adding to it.
    for (const char* rel : {"a.irc", "b.log", "c.txt", "d.log.2026-12-22"}) {
        write(dir / "logs/" + rel, "<n> hi\n");
    }
    const SiteRun run =
        site(dir.path(), {"-v", "--match=*.irc", "--match", "*.txt", "logs", "site"});
    EXPECT_EQ(run.status(), 0) << run.err;
    // Both spellings of the option, with "=" and with a separate value, must count, and the second
    // pattern must not replace the first.
    EXPECT_EQ(built(run), (std::set<std::string>{"a.irc.html", "c.txt.html"}));
}

// A name that would retitle the terminal is listed and told quoted, as GNU
// ls quotes it, and its page is made all the same.
TEST(Site, NamesWithControlBytesAreQuotedOnTheConsole) {
    TempDir dir;
    const std::string name = "#a\x1B]0;x\x07.2026-12-22.log";
    const std::string shown = "'#a'$'\\033'']0;x'$'\\a''.2026-12-22.log.html'";
    write(dir / "logs/" + name, "<n> hi\n");
    SiteRun run = site(dir.path(), {"-v", "logs", "site"});
    EXPECT_EQ(run.status(), 0) << run.err;
    EXPECT_EQ(built(run), (std::set<std::string>{shown}));
    EXPECT_NE(run.out.find("index '#a'$'\\033'']0;x'$'\\a''.index.html'\n"), std::string::npos)
        << run.out;
    EXPECT_TRUE(exists(dir / "site/" + name + ".html"));

    fs::remove(dir / "logs/" + name);
    fs::create_symlink("gone", dir / "logs/" + name);
    run = site(dir.path(), {"-v", "logs", "site"});
    EXPECT_EQ(run.status(), 0) << run.err;
    EXPECT_NE(run.out.find("skipped 'logs/#a'$'\\033'']0;x'$'\\a''.2026-12-22.log': "),
              std::string::npos)
        << run.out;
    EXPECT_EQ(built(run, "removed "),
              (std::set<std::string>{shown, "'#a'$'\\033'']0;x'$'\\a''.index.html'"}));

    run = site(dir.path(), {"logs\x1B]0;x\x07", "site"});
    EXPECT_EQ(run.status(), 1);
    EXPECT_EQ(run.err, "korvane-site: 'logs'$'\\033'']0;x'$'\\a': No such file or directory\n");
    for (const std::string& text : {run.out, run.err}) {
        EXPECT_EQ(text.find('\x1B'), std::string::npos) << text;
    }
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
        {"--title=", "logs", "site"},
        {"--charset=utf-9", "logs", "site"},
        {"--codes=fancy", "logs", "site"},
        {"--stylesheet=javascript:alert(1)", "logs", "site"},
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

// --title names the top index alone; the page options reach every page as
// korvane takes them, a relative stylesheet from the site's top, and a
// change of them builds every page again.
TEST(Site, TheTitleAndThePageOptionsGoWhereTheyBelong) {
    TempDir dir;
    write(dir / "logs/#a.2026-12-01.log", "<n> caf\xE9 \x16x\n");
    write(dir / "logs/net/#b.2026-12-02.log", "<n> hi\n");
    write(dir / "logs/#caf\xC3\xA9.2026-12-03.log", "<n> hi\n");
    const SiteRun first =
        site(dir.path(), {"-v", "--title=Our & <logs>", "--charset=latin1", "--codes", "classic",
                          "--stylesheet=look.css", "logs", "site"});
    ASSERT_EQ(first.status(), 0) << first.err;
    EXPECT_EQ(built(first).size(), 3u);
    const std::string top = readFile(dir / "site/index.html");
    EXPECT_NE(top.find("<h1>Our &amp; &lt;logs&gt;</h1>"), std::string::npos) << top;
    const std::string a = readFile(dir / "site/#a.2026-12-01.log.html");
    EXPECT_NE(a.find("<meta charset=\"windows-1252\">"), std::string::npos) << a;
    EXPECT_NE(a.find("<link rel=\"stylesheet\" href=\"look.css\">"), std::string::npos);
    EXPECT_EQ(a.find("<style>"), std::string::npos);
    // Latin-1 passes as it is; 0x16 is the classic underline.
    EXPECT_NE(a.find("caf\xE9 <span style=\"text-decoration:underline\">x"), std::string::npos)
        << a;
    // Not UTF-8: the names, UTF-8 as the indexes show them, and the dash go
    // in as references.
    EXPECT_NE(a.find("<title>#a &#x2014; Tuesday, 2026-12-01</title>"), std::string::npos) << a;
    const std::string cafe = readFile(dir / "site/#caf\xC3\xA9.2026-12-03.log.html");
    EXPECT_NE(cafe.find("<h1>#caf&#xE9; &#x2014; Thursday, 2026-12-03</h1>"), std::string::npos)
        << cafe;
    const std::string b = readFile(dir / "site/net/#b.2026-12-02.log.html");
    EXPECT_NE(b.find("<link rel=\"stylesheet\" href=\"../look.css\">"), std::string::npos) << b;

    const SiteRun same = site(dir.path(), {"-v", "--charset=latin1", "--codes=classic",
                                           "--stylesheet=look.css", "logs", "site"});
    ASSERT_EQ(same.status(), 0) << same.err;
    EXPECT_TRUE(built(same).empty());
    const SiteRun plain = site(dir.path(), {"-v", "logs", "site"});
    ASSERT_EQ(plain.status(), 0) << plain.err;
    EXPECT_EQ(built(plain).size(), 3u);
    EXPECT_NE(readFile(dir / "site/#a.2026-12-01.log.html").find("<style>"), std::string::npos);
    EXPECT_NE(readFile(dir / "site/index.html").find("<h1>logs</h1>"), std::string::npos);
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
    // Four days of #a and the one log of #b.
    EXPECT_EQ(built(first).size(), 5u);
    struct stat untouched;
    // The inode tells a kept page from a replaced one: a new file renamed over the old brings its
    // own inode, even when the text is the same.
    ASSERT_EQ(::stat((dir / "site/#b.log.html").c_str(), &untouched), 0);

    // `built` and `removed` are the exact sets the run must report, so a page too many fails as
    // surely as one too few.
    struct Step {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> args;
        std::set<std::string> built;
        std::set<std::string> removed;
    };
    // The steps build on each other, so their order matters. After day 03 goes, 02 and 04 become
    // neighbours and both are rebuilt; after 05 comes, 04 gains a next day. --force then expects
    // days 01, 02, 04 and 05, with no 03.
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
        // The step's own options come first, then what every run needs; -v is what makes the run
        // name its pages for built().
        args.insert(args.end(), {"-v", "logs", "site"});
        const SiteRun run = site(dir.path(), args);
        EXPECT_EQ(run.status(), 0) << step.what << ": " << run.err;
        EXPECT_EQ(built(run), step.built) << step.what;
        EXPECT_EQ(built(run, "removed "), step.removed) << step.what;
        for (const std::string& page : step.removed) {
            EXPECT_FALSE(exists(dir / "site/" + page)) << step.what;
        }
        // With no page built, the indexes must be left alone as well.
        if (step.built.empty()) {
            EXPECT_EQ(built(run, "index "), std::set<std::string>{}) << step.what;
        }
        // In a step that does not list #b's page, the page must still be the same file. In a step
        // that does, the new file becomes the one that later steps compare with.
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
    // Day 02 began with one line and had one appended, hence 2 lines.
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
        {{"--format=generic"}, false, true, "e"},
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

// As root, a mode of 000 does not stop a read: the runs go as another user
// then, on a tree that user owns, from a copy of the program it can reach.
// Two logs fail in each run, in one worker: each is told once, with its own
// reason.
TEST(Site, ALogThatFailsIsToldAndTheOthersGoOn) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> breakIt;
        const char* reason;
    };
    const Case cases[] = {
        {"unreadable",
         [](const std::string& path) {
             append(path, "<n> more\n");
             ::chmod(path.c_str(), 0);
         },
         "Permission denied"},
    };
    const ReachableCopy program(KORVANE_SITE_BIN);
    const uid_t user = otherUser();
    const char* const broken[] = {"#a.2026-12-02.log", "#a.2026-12-03.log"};
    for (const Case& c : cases) {
        TempDir dir;
        for (const char* day : {"01", "02", "03"}) {
            write(dir / "logs/#a.2026-12-" + day + ".log", "<n> old " + std::string(day) + "\n");
        }
        giveTo(dir.path(), user);
        const SiteRun first = site(dir.path(), {"logs", "site"}, user, program.path());
        ASSERT_EQ(first.status(), 0) << c.name << ": " << first.err;
        std::map<std::string, std::string> oldPages;
        for (const char* log : broken) {
            oldPages[log] = readFile(dir / "site/" + log + ".html");
            c.breakIt(dir / "logs/" + log);
        }
        write(dir / "logs/#a.2026-12-04.log", "<n> new\n");
        giveTo(dir.path(), user);

        const SiteRun run = site(dir.path(), {"-v", "-j1", "logs", "site"}, user, program.path());
        EXPECT_EQ(run.status(), 1) << c.name;
        for (const char* log : broken) {
            const std::string told = std::string("logs/") + log + ": " + c.reason;
            const std::size_t at = run.err.find(told);
            EXPECT_NE(at, std::string::npos) << c.name << ": " << run.err;
            EXPECT_EQ(run.err.find(told, at + 1), std::string::npos)
                << c.name << ", told twice: " << run.err;
            EXPECT_EQ(readFile(dir / "site/" + log + ".html"), oldPages[log]) << c.name;
        }
        EXPECT_TRUE(exists(dir / "site/#a.2026-12-04.log.html")) << c.name;
        EXPECT_NE(run.out.find(", 2 failures;"), std::string::npos) << c.name << ": " << run.out;
    }
}

// A log that comes slowly: while this holds a write lease on it, every open
// of it waits (up to /proc/sys/fs/lease-break-time, 45 s by default), and a
// conversion of it is under way until release().
class HeldBack {
  public:
    explicit HeldBack(const std::string& path) {
        int ready[2];
        if (::pipe(ready) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            // The lease's breaker asks with SIGIO, which would end us.
            ::signal(SIGIO, SIG_IGN);
            const int fd = ::open(path.c_str(), O_RDWR);
            const char held = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0 ? 'y' : 'n';
            if (::write(ready[1], &held, 1) != 1) {
                ::_exit(1);
            }
            for (;;) {
                ::pause();
            }
        }
        ::close(ready[1]);
        char held = 'n';
        held_ = ::read(ready[0], &held, 1) == 1 && held == 'y';
        ::close(ready[0]);
    }
    ~HeldBack() { release(); }
    HeldBack(const HeldBack&) = delete;
    HeldBack& operator=(const HeldBack&) = delete;

    bool held() const { return held_; }
    void release() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
    bool held_ = false;
};

// Looks through the whole tree for names beginning with ".korvane-". The state and lock files
// begin that way too but are meant to stay, so they do not count as leftovers.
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
    // Everything changes; the slow log, the smallest and so the last, is
    // held back.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (const char* day : {"01", "02", "03", "04", "05", "06"}) {
        append(dir / "logs/#a.2026-12-" + day + ".log", "<n> again\n");
    }
    write(dir / "logs/slow.log", "new content\n");
    {
        HeldBack slow(dir / "logs/slow.log");
        ASSERT_TRUE(slow.held());
        const pid_t pid = startSite(dir.path(), {"-j", "2", "-v", "logs", "site"});
        // Until the six are done; the slow one is under way all along.
        const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
        while (built(SiteRun{0, readFile(dir / ".out"), ""}).size() < 6 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(pid, SIGINT);
        const SiteRun run = finishSite(dir.path(), pid);
        ASSERT_TRUE(WIFSIGNALED(run.wstatus)) << run.out << run.err;
        EXPECT_EQ(WTERMSIG(run.wstatus), SIGINT);
        EXPECT_EQ(built(run).size(), 6u) << run.out;
    }
    EXPECT_FALSE(anyTemporary(dir / "site"));
    EXPECT_NE(readFile(dir / "site/slow.log.html").find("old content"), std::string::npos);

    const SiteRun again = site(dir.path(), {"-v", "logs", "site"});
    EXPECT_EQ(again.status(), 0) << again.err;
    EXPECT_EQ(built(again), std::set<std::string>{"slow.log.html"});
    EXPECT_NE(readFile(dir / "site/slow.log.html").find("new content"), std::string::npos);
}

// What `path` holds, or nothing where it is not there (yet, or any more).
std::string readIfThere(const std::string& path) {
    // A stream that could not be opened yields no characters, so a missing file reads as an empty
    // string, with no error to handle.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The processes whose parent is `parent`.
std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only the all-digit names in /proc are processes; the rest are skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // "pid (comm) state ppid ...", where comm may hold anything but the
        // last ')'.
        const std::string stat = readIfThere(entry.path() / "stat");
        const std::size_t close = stat.rfind(')');
        // From the last ')' the parent's pid is four characters on, past a space, the one-letter
        // state and another space: in "812 (x) S 790 1", atoi starts at "790". A process that
        // ended after the listing reads as empty, has no ')' and is passed over.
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
    // The held-back log and the empty one come last, the smallest, in this
    // order.
    write(dir / "logs/slow.log", "\n");
    write(dir / "logs/zz.log", "");
    HeldBack slow(dir / "logs/slow.log");
    ASSERT_TRUE(slow.held());
    const pid_t pid = startSite(dir.path(), {"-j", "1", "-v", "logs", "site"});
    const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
    while (readIfThere(dir / ".out").find("2026-12-01") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Killed once it waits on the held-back log's lease, however busy the
    // machine.
    // Where the system does not say where a process waits, a pause is the
    // best there is.
    const auto waits = [](pid_t worker) {
        const std::string wchan = readIfThere("/proc/" + std::to_string(worker) + "/wchan");
        if (wchan.empty() || wchan == "0") {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return true;
        }
        return wchan.find("break_lease") != std::string::npos;
    };
    std::vector<pid_t> workers = childrenOf(pid);
    while ((workers.size() != 1 || !waits(workers[0])) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        workers = childrenOf(pid);
    }
    ASSERT_EQ(workers.size(), 1u);
    ASSERT_TRUE(waits(workers[0]));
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
    // The first run waits on the held-back log, holding the lock.
    write(dir / "logs/waits.log", "<n> wait\n");
    HeldBack waits(dir / "logs/waits.log");
    ASSERT_TRUE(waits.held());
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
    // The iterator does not enter linked folders by default, so a link that points back to its own
    // folder cannot make the walk endless.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Looks at the entry itself and not at a link's target. Only regular files have their size
        // recorded; folders and links get 0 and show a change by their time or by appearing or
        // vanishing.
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
    // Link targets are resolved from the folder that holds the link, so "../outside" leads from
    // logs/ to its sibling.
    fs::create_symlink("../outside/secret.log", dir / "logs/out.log");
    fs::create_symlink("../outside/dir", dir / "logs/outdir");
    fs::create_symlink("real/in.log", dir / "logs/alias.log");
    // A folder that contains itself. If it were followed, in.log would turn up again as
    // loop/real/in.log, and the exact set below would not match.
    fs::create_symlink(".", dir / "logs/loop");
    const auto before = snapshot(dir / "logs");

    const SiteRun run = site(dir.path(), {"-v", "logs", "site"});
    EXPECT_EQ(run.status(), 0) << run.err;
    // alias.log is a link too, but its target lies within the archive, so it gets a page under its
    // own name. The links that lead out are skipped without counting as failures.
    EXPECT_EQ(built(run), (std::set<std::string>{"alias.log.html", "real/in.log.html"}));
    EXPECT_EQ(snapshot(dir / "logs"), before);
}

TEST(Site, ASiteThatWouldTouchTheArchiveIsRefused) {
    struct Case {
        const char* name;
        const char* logDir;
        const char* siteDir;
    };
    // The paths differ as text but overlap on disk: "logs/" is logs with a slash, and link/site is
    // logs/site by way of the link. Comparing the strings alone would miss such cases.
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
        // Nothing may have been created before the refusal, not even an empty site folder.
        EXPECT_EQ(snapshot(dir / "logs"), before) << c.name;
    }
}

// What a tree holds, path by path from `folder`: each file's bytes, each
// link's target, each folder. Two trees compare equal only where nothing in
// them changed.
std::map<std::string, std::string> treeOf(const std::string& folder,
                                          const std::set<std::string>& leaveOut = {}) {
    std::map<std::string, std::string> tree;
    if (!fs::exists(fs::symlink_status(folder))) {
        return tree;
    }
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::end(it); ++it) {
        const std::string rel = it->path().lexically_relative(folder).string();
        if (leaveOut.count(rel) != 0) {
            if (it->is_directory() && !it->is_symlink()) {
                it.disable_recursion_pending();
            }
            continue;
        }
        const auto st = it->symlink_status();
        tree[rel] = fs::is_symlink(st)        ? "link " + fs::read_symlink(it->path()).string()
                    : fs::is_regular_file(st) ? "file " + readFile(it->path())
                    : fs::is_directory(st)    ? std::string("folder")
                                              : std::string("other");
    }
    return tree;
}

// Where two trees differ, path by path; "" where they do not.
// Whether `path` ends as an index's name does: "index.html", or
// "index-N.html" where that name was taken.
bool isIndexName(std::string_view path) {
    constexpr std::string_view kHtml = ".html";
    constexpr std::string_view kIndex = "index";
    if (path.size() <= kHtml.size() || path.substr(path.size() - kHtml.size()) != kHtml) {
        return false;
    }
    path.remove_suffix(kHtml.size());
    const std::size_t dash = path.find_last_not_of("0123456789");
    if (dash != std::string_view::npos && dash + 1 < path.size() && path[dash] == '-') {
        path = path.substr(0, dash);
    }
    return path.size() >= kIndex.size() && path.substr(path.size() - kIndex.size()) == kIndex;
}

std::string differences(const std::map<std::string, std::string>& a,
                        const std::map<std::string, std::string>& b) {
    std::string out;
    for (const auto& [path, what] : a) {
        const auto other = b.find(path);
        if (other == b.end()) {
            out += "only in the first: " + path + "\n";
        } else if (other->second != what) {
            out += "not the same: " + path + "\n";
        }
    }
    for (const auto& [path, what] : b) {
        if (a.count(path) == 0) {
            out += "only in the second: " + path + "\n";
        }
    }
    return out;
}

// The site without what changes from run to run on its own: its lock.
std::map<std::string, std::string> siteTree(const std::string& folder,
                                            std::set<std::string> leaveOut = {}) {
    leaveOut.insert(".korvane-site.lock");
    return treeOf(folder, leaveOut);
}

// The lines of a run's standard output that tell of a file written or
// removed.
std::vector<std::string> writes(const SiteRun& run) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    for (std::size_t end; (end = run.out.find('\n', pos)) != std::string::npos; pos = end + 1) {
        const std::string line = run.out.substr(pos, end - pos);
        for (const char* verb : {"built ", "index ", "removed "}) {
            if (line.rfind(verb, 0) == 0) {
                lines.push_back(line);
            }
        }
    }
    return lines;
}

// The links of the site's pages and indexes, each as "FILE -> URL", that
// lead to no file of the site.
std::vector<std::string> brokenLinks(const std::string& site) {
    std::vector<std::string> broken;
    for (const std::string& file : htmlFiles(site)) {
        const std::string page = readFile(file);
        const fs::path folder = fs::path(file).parent_path();
        constexpr std::string_view kHref = "href=\"";
        for (std::size_t at = 0; (at = page.find(kHref, at)) != std::string::npos;) {
            at += kHref.size();
            const std::string url = page.substr(at, page.find('"', at) - at);
            if (url.empty() || url[0] == '#') {
                continue;  // a line of the same page
            }
            if (!fs::exists(folder / percentDecoded(url))) {
                broken.push_back(fs::path(file).lexically_relative(site).string() + " -> " + url);
            }
        }
    }
    return broken;
}

// A log whose conversion fails is linked only where it has a page: a new
// one is left off its channel's index and its neighbours link past it, and
// one that keeps its old page stays linked. The next run that converts them
// leaves what a fresh build makes.
TEST(Site, ALogThatFailsIsLinkedOnlyWhereItHasAPage) {
    TempDir dir;
    const ReachableCopy program(KORVANE_SITE_BIN);
    const uid_t user = otherUser();
    const auto day = [&dir](const char* d) { return dir / "logs/#a.2026-12-" + d + ".log"; };
    write(day("01"), "<n> one\n");
    write(day("03"), "<n> three\n");
    giveTo(dir.path(), user);
    ASSERT_EQ(site(dir.path(), {"logs", "site"}, user, program.path()).status(), 0);
    const std::string oldThird = readFile(dir / "site/#a.2026-12-03.log.html");

    // A new day before the third, whose links then change, and one after
    // it; the new one and the third cannot be read.
    write(day("02"), "<n> two\n");
    write(day("04"), "<n> four\n");
    giveTo(dir.path(), user);
    for (const char* d : {"02", "03"}) {
        ASSERT_EQ(::chmod(day(d).c_str(), 0), 0);
    }
    const SiteRun run = site(dir.path(), {"-v", "logs", "site"}, user, program.path());
    EXPECT_EQ(run.status(), 1) << run.err;
    EXPECT_NE(run.err.find("#a.2026-12-02.log: Permission denied"), std::string::npos) << run.err;
    EXPECT_FALSE(exists(dir / "site/#a.2026-12-02.log.html"));
    EXPECT_EQ(readFile(dir / "site/#a.2026-12-03.log.html"), oldThird);
    EXPECT_TRUE(exists(dir / "site/#a.2026-12-04.log.html"));
    EXPECT_EQ(brokenLinks(dir / "site"), std::vector<std::string>{});
    const std::string first = readFile(dir / "site/#a.2026-12-01.log.html");
    EXPECT_NE(first.find("href=\"%23a.2026-12-03.log.html\""), std::string::npos) << first;
    EXPECT_EQ(first.find("2026-12-02"), std::string::npos) << first;

    for (const char* d : {"02", "03"}) {
        ASSERT_EQ(::chmod(day(d).c_str(), 0644), 0);
    }
    const SiteRun again = site(dir.path(), {"-v", "logs", "site"}, user, program.path());
    EXPECT_EQ(again.status(), 0) << again.err;
    ASSERT_EQ(site(dir.path(), {"logs", "fresh"}, user, program.path()).status(), 0);
    EXPECT_EQ(differences(siteTree(dir / "site"), siteTree(dir / "fresh")), "");
}

// Where the system starts no process for a worker (its user's limit
// reached), the run converts the logs in its own process: the same site as
// with workers, and -v says once why.
TEST(Site, WithNoProcessForAWorkerTheRunConvertsTheLogsItself) {
    TempDir dir;
    for (const char* d : {"01", "02", "03"}) {
        write(dir / "logs/#a.2026-12-" + d + ".log", std::string("<n> day ") + d + "\n");
    }
    write(dir / "logs/b.log", "<n> undated\n");
    const ReachableCopy program(KORVANE_SITE_BIN);
    const uid_t user = otherUser();
    giveTo(dir.path(), user);
    ASSERT_EQ(site(dir.path(), {"-j4", "logs", "want"}, user, program.path()).status(), 0);

    const SiteRun run = site(dir.path(), {"-v", "-j4", "logs", "site"}, user, program.path(), 1);
    EXPECT_EQ(run.status(), 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(built(run).size(), 4u) << run.out;
    EXPECT_EQ(differences(siteTree(dir / "want"), siteTree(dir / "site")), "");
    const std::string said = "no worker could be started";
    const std::size_t at = run.out.find(said);
    EXPECT_NE(at, std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(said, at + 1), std::string::npos) << run.out;
}

constexpr const char* kLinkStands = ": a symbolic link stands where the site writes";

// A link where the site puts a file of its own is never written through,
// nor replaced, nor removed: it is told, and the rest of the site is built.
TEST(Site, ALinkWhereTheSiteWritesIsLeftAloneAndReported) {
    struct Case {
        const char* name;
        const char* link;    // in the site, to outside/target
        const char* before;  // a log the first run builds, gone for the second; or none
        bool nested;         // the link stands for a folder
    };
    const Case cases[] = {
        {"a page", "b.log.html", nullptr, false},
        {"a folder of pages", "net", nullptr, true},
        {"a channel's index", "b.index.html", nullptr, false},
        {"the top index", "index.html", nullptr, false},
        {"the state file", ".korvane-site.state", nullptr, false},
        {"the page of a log that is gone", "gone.log.html", "gone.log", false},
        {"the index of a channel that is gone", "gone.index.html", "gone.log", false},
        {"the folder of a log that is gone", "old", "old/gone.log", true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write(dir / "logs/a.log", "<n> a\n");
        write(dir / "logs/b.log", "<n> b\n");
        write(dir / "logs/net/c.log", "<n> c\n");
        if (c.before != nullptr) {
            write(dir / "logs/" + c.before, "<n> soon gone\n");
            ASSERT_EQ(site(dir.path(), {"logs", "site"}).status(), 0) << c.name;
            fs::remove(dir / "logs/" + c.before);
            fs::remove_all(dir / "site/" + c.link);
        }
        if (c.nested) {
            write(dir / "outside/target/c.log.html", "mine\n");
            write(dir / "outside/target/gone.log.html", "mine\n");
        } else {
            write(dir / "outside/target", "mine\n");
        }
        fs::create_directories(dir / "site");
        fs::create_symlink("../outside/target", dir / "site/" + c.link);
        const auto logs = treeOf(dir / "logs");
        const auto outside = treeOf(dir / "outside");

        const SiteRun run = site(dir.path(), {"-v", "logs", "site"});
        EXPECT_EQ(run.status(), 1) << c.name;
        EXPECT_NE(run.err.find(std::string("korvane-site: site/") + c.link + kLinkStands + "\n"),
                  std::string::npos)
            << c.name << ": " << run.err;
        EXPECT_EQ(treeOf(dir / "logs"), logs) << c.name;
        EXPECT_EQ(treeOf(dir / "outside"), outside) << c.name;
        EXPECT_EQ(fs::read_symlink(dir / "site/" + c.link), "../outside/target") << c.name;
        EXPECT_TRUE(exists(dir / "site/a.log.html")) << c.name;
        EXPECT_NE(run.out.find(", 1 failure;"), std::string::npos) << c.name << ": " << run.out;
    }
}

// A record of the state file names what the next run may remove; one that
// is no page of this site is told and ignored, and its log built as if new.
TEST(Site, TheStateFileIsDataAndNothingOutsideTheSiteIsRemovedOnItsWord) {
    struct Case {
        const char* name;
        std::string record;  // size, time, lines, prev, next, index, log
    };
    const std::vector<Case> cases = {
        {"an index in the archive", "1\t1\t1\t\t\t../logs/notes.txt\tgone.log\n"},
        {"a page in the archive", "1\t1\t1\t\t\tgone.index.html\t../logs/notes.txt\n"},
        {"an absolute index", "1\t1\t1\t\t\t" + std::string("ABS") + "\tgone.log\n"},
        {"an absolute page", "1\t1\t1\t\t\tgone.index.html\tABS\n"},
        {"an empty part", "1\t1\t1\t\t\tgone.index.html\tx//gone.log\n"},
        {"a hidden part", "1\t1\t1\t\t\t.hidden/index.html\tgone.log\n"},
        {"an encoded climb", "1\t1\t1\t\t\t%2E%2E/logs/notes.txt\tgone.log\n"},
        {"a control byte", "1\t1\t1\t\t\tgone.index.html\tgo\x1bne.log\n"},
        {"an encoded NUL", "1\t1\t1\t\t\tgone.index.html\tgone%00.log\n"},
        {"a record of a log here", "1\t1\t1\t\t\t../logs/a.log\ta.log\n"},
        {"a record cut short", "1\t1\t1\t\t\ta.index.html"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write(dir / "logs/a.log", "<n> a\n");
        write(dir / "logs/notes.txt.html", "not a page\n");
        write(dir / "logs/notes.txt", "not a log either\n");
        write(dir / "outside/secret.html", "mine\n");
        ASSERT_EQ(site(dir.path(), {"logs", "site"}).status(), 0) << c.name;
        std::string record = c.record;
        const std::string abs = dir / "outside/secret";
        for (std::size_t at; (at = record.find("ABS")) != std::string::npos;) {
            record.replace(at, 3, abs + (record.compare(at + 3, 1, "\t") == 0 ? ".html" : ""));
        }
        append(dir / "site/.korvane-site.state", record);
        const auto logs = treeOf(dir / "logs");
        const auto outside = treeOf(dir / "outside");

        const SiteRun run = site(dir.path(), {"-v", "logs", "site"});
        EXPECT_EQ(run.status(), 0) << c.name << ": " << run.err;
        EXPECT_NE(run.err.find("korvane-site: site/.korvane-site.state: line "), std::string::npos)
            << c.name << ": " << run.err;
        EXPECT_EQ(built(run, "removed "), std::set<std::string>{}) << c.name;
        EXPECT_EQ(treeOf(dir / "logs"), logs) << c.name;
        EXPECT_EQ(treeOf(dir / "outside"), outside) << c.name;
        // Told once: the record is gone from the state the run wrote.
        const SiteRun again = site(dir.path(), {"-v", "logs", "site"});
        EXPECT_EQ(again.err, "") << c.name;
        EXPECT_EQ(writes(again), std::vector<std::string>{}) << c.name;
    }
}

TEST(Site, ABadRecordOfALogThatIsThereBuildsItsPageAsIfNew) {
    TempDir dir;
    write(dir / "logs/a.log", "<n> a\n");
    ASSERT_EQ(site(dir.path(), {"logs", "site"}).status(), 0);
    std::string state = readFile(dir / "site/.korvane-site.state");
    const std::string index = "\ta.index.html\t";
    ASSERT_NE(state.find(index), std::string::npos) << state;
    state.replace(state.find(index), index.size(), "\t../a.index.html\t");
    writeFile(dir / "site/.korvane-site.state", state);
    const SiteRun run = site(dir.path(), {"-v", "logs", "site"});
    EXPECT_EQ(run.status(), 0) << run.err;
    EXPECT_EQ(built(run), std::set<std::string>{"a.log.html"});
    EXPECT_NE(
        run.err.find("site/.korvane-site.state: line 2 is no record of a page of this site: "),
        std::string::npos)
        << run.err;
}

// A folder of logs that cannot be read: its channels, indexes and pages stay
// as the last run left them, and come back up to date once it can be read.
TEST(Site, WhatTheWalkCouldNotReadStaysAsItWas) {
    TempDir dir;
    write(dir / "logs/net/#c.2026-12-01.log", "<n> c1\n");
    write(dir / "logs/net/#c.2026-12-02.log", "<n> c2\n");
    // "net2" is not inside "net": its page of a log that is gone goes.
    write(dir / "logs/net2/#d.log", "<n> d\n");
    write(dir / "logs/net2/#e.log", "<n> e\n");
    write(dir / "logs/top.log", "<n> top\n");
    const ReachableCopy program(KORVANE_SITE_BIN);
    const uid_t user = otherUser();
    giveTo(dir.path(), user);
    ASSERT_EQ(site(dir.path(), {"logs", "site"}, user, program.path()).status(), 0);
    const std::set<std::string> net = {"net/#c.index.html", "net/#c.2026-12-01.log.html",
                                       "net/#c.2026-12-02.log.html"};
    const auto kept = treeOf(dir / "site/net");

    ASSERT_EQ(::chmod((dir / "logs/net").c_str(), 0), 0);
    fs::remove(dir / "logs/net2/#d.log");
    const SiteRun run = site(dir.path(), {"-v", "logs", "site"}, user, program.path());
    ::chmod((dir / "logs/net").c_str(), 0755);
    EXPECT_EQ(run.status(), 1);
    EXPECT_NE(run.err.find("korvane-site: logs/net: Permission denied"), std::string::npos)
        << run.err;
    EXPECT_EQ(treeOf(dir / "site/net"), kept);
    EXPECT_NE(readFile(dir / "site/index.html").find("href=\"net/%23c.index.html\""),
              std::string::npos);
    EXPECT_FALSE(exists(dir / "site/net2/#d.log.html"));
    EXPECT_TRUE(exists(dir / "site/net2/#e.log.html"));

    // Readable again, and unchanged: nothing to do but what the last run
    // could not.
    const SiteRun again = site(dir.path(), {"-v", "logs", "site"}, user, program.path());
    EXPECT_EQ(again.status(), 0) << again.err;
    EXPECT_EQ(writes(again), std::vector<std::string>{});
}

// The site holds what a fresh build of the same archive holds, whatever the
// runs before it built.
TEST(Site, ARunLeavesWhatAFreshBuildMakes) {
    struct Case {
        const char* name;
        std::vector<const char*> first;   // the logs of the first run
        std::vector<const char*> second;  // and of the second
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {"a page named as the index of a channel gone", {"foo.log"}, {"foo.index"}, {"--match=*"}},
        {"an index named as the page of a log gone", {"foo.index"}, {"foo.log"}, {"--match=*"}},
        {"the index of a channel gone", {"#x.log", "#y.log"}, {"#y.log"}, {}},
        {"a nested channel gone", {"net/#x.log", "net/#x.2026-01-01.log", "a.log"}, {"a.log"}, {}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        for (const char* log : c.first) {
            write(dir / "logs/" + log, "<n> first\n");
        }
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-v", "logs", "site"});
        ASSERT_EQ(site(dir.path(), args).status(), 0) << c.name;
        fs::remove_all(dir / "logs");
        for (const char* log : c.second) {
            write(dir / "logs/" + log, "<n> second\n");
        }
        const SiteRun run = site(dir.path(), args);
        EXPECT_EQ(run.status(), 0) << c.name << ": " << run.err;
        args.back() = "fresh";
        ASSERT_EQ(site(dir.path(), args).status(), 0) << c.name;
        EXPECT_EQ(differences(siteTree(dir / "site"), siteTree(dir / "fresh")), "") << c.name;
    }
}

// Only regular files are logs, and links that lead to one inside LOGDIR:
// the rest is passed over, named under -v, and is no failure. A FIFO with no
// writer held the run, and its lock, for ever.
TEST(Site, WhatIsNoRegularFileIsNoLog) {
    TempDir dir;
    write(dir / "logs/a.log", "<n> a\n");
    write(dir / "logs/gone.log", "<n> soon a link to nothing\n");
    ASSERT_EQ(site(dir.path(), {"logs", "site"}).status(), 0);
    ASSERT_EQ(::mkfifo((dir / "logs/fifo.log").c_str(), 0644), 0);
    fs::create_symlink("fifo.log", dir / "logs/tofifo.log");
    fs::remove(dir / "logs/gone.log");
    fs::create_symlink("nothing.log", dir / "logs/gone.log");
    fs::create_directories(dir / "logs/folder");
    fs::create_symlink("folder", dir / "logs/tofolder.log");
    fs::create_symlink("/dev/null", dir / "logs/null.log");

    const SiteRun run = site(dir.path(), {"-v", "logs", "site"});
    EXPECT_EQ(run.status(), 0) << run.err;
    EXPECT_EQ(run.err, "");
    for (const char* line : {"skipped logs/fifo.log: not a regular file\n",
                             "skipped logs/tofifo.log: not a regular file\n",
                             "skipped logs/gone.log: a link to nothing\n",
                             "skipped logs/tofolder.log: a link to a folder\n",
                             "skipped logs/null.log: a link out of the archive\n"}) {
        EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
    }
    EXPECT_EQ(built(run, "removed "), (std::set<std::string>{"gone.log.html", "gone.index.html"}));
    EXPECT_EQ(built(run), std::set<std::string>{});
    const SiteRun quiet = site(dir.path(), {"logs", "site"});
    EXPECT_EQ(quiet.out.find("skipped"), std::string::npos) << quiet.out;
}

// A run killed outright, where unnamed temporary files are not to be had,
// leaves temporary files under names of the site's own: the next run
// removes them, and only them.
TEST(Site, TheNextRunRemovesTheTemporaryFilesOfARunKilledOutright) {
    TempDir dir;
    write(dir / "logs/a.log", "<n> a\n");
    write(dir / "logs/net/b.log", "<n> b\n");
    ASSERT_EQ(site(dir.path(), {"logs", "site"}).status(), 0);
    const auto clean = siteTree(dir / "site");
    for (const char* rel : {".korvane-AbCd0123", "net/.korvane-zzzzzzzz", ".korvane-site-tmp.123",
                            "net/.korvane-site-tmp.45678"}) {
        write(dir / "site/" + rel, "left over\n");
    }
    const std::set<std::string> notOurs = {".korvane-notours", "net/.korvane-ABCDEFGHI",
                                           ".korvane-site-tmp.x"};
    for (const std::string& rel : notOurs) {
        write(dir / "site/" + rel, "someone else's\n");
    }
    write(dir / "outside", "mine\n");
    fs::create_symlink("../../outside", dir / "site/net/.korvane-linkLink");
    const SiteRun run = site(dir.path(), {"logs", "site"});
    EXPECT_EQ(run.status(), 0) << run.err;
    std::set<std::string> leaveOut = notOurs;
    leaveOut.insert("net/.korvane-linkLink");
    EXPECT_EQ(siteTree(dir / "site", leaveOut), clean);
    for (const std::string& rel : leaveOut) {
        EXPECT_TRUE(fs::exists(fs::symlink_status(dir / "site/" + rel))) << rel;
    }
    EXPECT_EQ(readFile(dir / "outside"), "mine\n");
}

// A folder beside another whose name starts the same is not inside it.
TEST(Site, AFolderBesideTheArchiveIsNotInsideIt) {
    for (const auto& [logs, site_] : {std::pair{"logs", "logs2"}, std::pair{"site2", "site"}}) {
        TempDir dir;
        write(dir / logs + "/a.log", "<n> a\n");
        const SiteRun run = site(dir.path(), {logs, site_});
        EXPECT_EQ(run.status(), 0) << logs << " " << site_ << ": " << run.err;
        EXPECT_TRUE(exists(dir / site_ + "/a.log.html"));
    }
}

// An archive made from a seed, with the names a careless or hostile user
// gives: markup, escapes, spaces, control bytes, names of indexes and of
// folders, names that differ by a suffix.
std::vector<std::string> generateLogs(std::mt19937& rng, bool anyName) {
    static const std::vector<std::string> folders = {"",        "",     "net/",   "net2/",
                                                     "net/#c/", "a b/", "x<y>&/", "deep/er/"};
    static const std::vector<std::string> stems = {"#chan",
                                                   "#chan.2026-12-01",
                                                   "#chan.2026-12-02",
                                                   "#chan_20261203",
                                                   "2026-12-04",
                                                   "2026-12-05",
                                                   "index",
                                                   "foo.index",
                                                   "net",
                                                   "net2",
                                                   "a b",
                                                   "x<y>&\"'",
                                                   "%41%2F",
                                                   "-dash",
                                                   "\xc3\xbcml",
                                                   "esc\x1b]0;t\x07",
                                                   "tab\tnl\n",
                                                   "#c.log.2026-12-06",
                                                   "z.html"};
    std::vector<std::string> exts = {".log", ".txt", ".log.2026-12-07"};
    if (anyName) {
        exts.insert(exts.end(), {"", ".index", ".html"});
    }
    std::set<std::string> logs;
    const std::size_t count = 2 + rng() % 10;
    while (logs.size() < count) {
        const std::string folder = folders[rng() % folders.size()];
        const std::string stem = stems[rng() % stems.size()];
        logs.insert(folder + stem + exts[rng() % exts.size()]);
    }
    // A channel named "days" beside the day-named logs of the top folder,
    // whose index would be "days.index.html" too.
    if (rng() % 2 == 0) {
        logs.insert({"days.log", "2026-12-08.log"});
    }
    return {logs.begin(), logs.end()};
}

void writeLogs(const TempDir& dir, std::mt19937& rng, const std::vector<std::string>& logs) {
    for (const std::string& log : logs) {
        std::string text;
        for (std::size_t i = rng() % 4; i > 0; --i) {
            text += "<n" + std::to_string(rng() % 3) + "> line " + std::to_string(rng()) + "\n";
        }
        write(dir / "logs/" + log, text);
    }
}

// Over many generated archives and sites: whatever the site held, links
// where its files go and records forged into its state, no file outside it
// changes; it ends as a fresh build of the same archive, but for what the
// links stand in the way of; and a second run writes nothing.
TEST(Site, AnySiteOfAnyArchiveChangesNothingOutsideAndEndsAsAFreshBuild) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed);
        const std::string at = "seed " + std::to_string(seed);
        TempDir dir;
        write(dir / "outside/victim.txt", "mine\n");
        write(dir / "outside/victim.html", "mine too\n");
        write(dir / "outside/folder/victim.html", "mine as well\n");
        const bool anyName = rng() % 3 == 0;
        std::vector<std::string> args;
        if (anyName) {
            args.push_back("--match=*");
        }
        args.insert(args.end(), {"-v", "logs", "site"});
        writeLogs(dir, rng, generateLogs(rng, anyName));
        site(dir.path(), args);

        // The archive changes: some logs go, others come, some grow.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::vector<std::string> now;
        for (const auto& entry : fs::recursive_directory_iterator(dir / "logs")) {
            if (entry.is_regular_file() && rng() % 3 == 0) {
                fs::remove(entry.path());
            } else if (entry.is_regular_file() && rng() % 2 == 0) {
                append(entry.path(), "<n> more\n");
            }
        }
        const std::vector<std::string> added = generateLogs(rng, anyName);
        std::vector<std::string> fresh;
        for (const std::string& log : added) {
            if (!exists(dir / "logs/" + log) && rng() % 2 == 0) {
                fresh.push_back(log);
            }
        }
        writeLogs(dir, rng, fresh);
        std::vector<std::string> logs;
        for (const auto& entry : fs::recursive_directory_iterator(dir / "logs")) {
            if (entry.is_regular_file()) {
                logs.push_back(entry.path().lexically_relative(dir / "logs").string());
            }
        }

        // Links where pages, indexes and folders go, to files outside and
        // in the archive.
        std::vector<std::string> places;
        for (const std::string& log : logs) {
            places.push_back(log + ".html");
            const std::size_t slash = log.rfind('/');
            if (slash != std::string::npos) {
                places.push_back(log.substr(0, slash));
            }
        }
        for (const auto& entry : fs::recursive_directory_iterator(dir / "site")) {
            const std::string name = entry.path().filename().string();
            if (name.size() >= 10 && name.compare(name.size() - 10, 10, "index.html") == 0) {
                places.push_back(entry.path().lexically_relative(dir / "site").string());
            }
        }
        places.push_back(".korvane-site.state");
        std::set<std::string> links;
        for (std::size_t i = rng() % 3; i > 0 && !places.empty(); --i) {
            const std::string place = places[rng() % places.size()];
            bool under = false;
            for (const std::string& link : links) {
                under = under || place == link || place.rfind(link + "/", 0) == 0 ||
                        link.rfind(place + "/", 0) == 0;
            }
            if (under) {
                continue;
            }
            const bool folder = place.find('.') == std::string::npos ||
                                fs::is_directory(fs::symlink_status(dir / "site/" + place));
            fs::remove_all(dir / "site/" + place);
            fs::create_directories(fs::path(dir / "site/" + place).parent_path());
            const std::string target = folder           ? dir / "outside/folder"
                                       : rng() % 2 == 0 ? dir / "outside/victim.txt"
                                                        : dir / "logs/" + logs[rng() % logs.size()];
            fs::create_symlink(target, dir / "site/" + place);
            links.insert(place);
        }

        // Records no run of the site writes.
        const std::string victim = dir / "outside/victim";
        const std::vector<std::string> forged = {
            "1\t1\t1\t\t\t" + victim + ".txt\tgone.log\n",
            "1\t1\t1\t\t\t../outside/victim.txt\tgone.log\n",
            "1\t1\t1\t\t\tgone.index.html\t../outside/victim\n",
            "1\t1\t1\t\t\tgone.index.html\t" + victim + "\n",
            "1\t1\t1\t\t\t../../logs/" + logs.front() + "\t" + logs.front() + "\n",
            "1\t1\t1\t\t\tgone.index.html\t../logs/" + logs.front() + "\n",
        };
        if (links.count(".korvane-site.state") == 0 && exists(dir / "site/.korvane-site.state")) {
            for (std::size_t i = rng() % 3; i > 0; --i) {
                append(dir / "site/.korvane-site.state", forged[rng() % forged.size()]);
            }
        }

        const auto archive = treeOf(dir / "logs");
        const auto outside = treeOf(dir / "outside");
        const SiteRun run = site(dir.path(), args);
        EXPECT_EQ(treeOf(dir / "logs"), archive) << at;
        EXPECT_EQ(treeOf(dir / "outside"), outside) << at;
        for (const std::string& link : links) {
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "site/" + link))) << at << link;
            EXPECT_NE(run.err.find(shownName("site/" + link) + kLinkStands), std::string::npos)
                << at << ": " << link << "\n"
                << run.err;
        }

        std::vector<std::string> freshArgs = args;
        freshArgs.back() = "fresh";
        site(dir.path(), freshArgs);
        // Where a link stood in the way of a page, the state and the index
        // of its channel tell that it was not built; where it stood for the
        // state file, the run could not know which pages of logs that are
        // gone are its own, and left them.
        const bool stateLinked = links.count(".korvane-site.state") != 0;
        std::set<std::string> leaveOut = links;
        if (!links.empty()) {
            leaveOut.insert(".korvane-site.state");
        }
        auto ours = siteTree(dir / "site", leaveOut);
        auto theirs = siteTree(dir / "fresh", leaveOut);
        for (auto* tree : {&ours, &theirs}) {
            for (auto it = tree->begin(); !links.empty() && it != tree->end();) {
                // The search reads the pages: it has no lines of those
                // that a link stood in the way of.
                const bool index = isIndexName(it->first) || it->first == "search.html" ||
                                   it->first.rfind("search/", 0) == 0;
                // A folder that holds a link stays for it.
                const bool holder = std::any_of(links.begin(), links.end(), [&](const auto& l) {
                    return l.rfind(it->first + "/", 0) == 0;
                });
                it = index || holder ? tree->erase(it) : std::next(it);
            }
        }
        if (stateLinked) {
            for (auto it = ours.begin(); it != ours.end();) {
                it = theirs.count(it->first) == 0 ? ours.erase(it) : std::next(it);
            }
        }
        EXPECT_EQ(differences(ours, theirs), "") << at << "\n" << run.out << run.err;
        if (stateLinked) {
            continue;
        }

        const auto built = siteTree(dir / "site");
        const SiteRun again = site(dir.path(), args);
        EXPECT_EQ(writes(again), std::vector<std::string>{}) << at;
        EXPECT_EQ(differences(siteTree(dir / "site"), built), "") << at;
        EXPECT_EQ(treeOf(dir / "outside"), outside) << at;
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

// The search's files, each with its inode: a file replaced has a new one.
std::map<std::string, std::pair<ino_t, std::string>> searchFiles(const std::string& site) {
    std::map<std::string, std::pair<ino_t, std::string>> files;
    for (const std::string top : {"search.html"}) {
        struct stat st;
        if (::stat((site + "/" + top).c_str(), &st) == 0) {
            files[top] = {st.st_ino, readFile(site + "/" + top)};
        }
    }
    if (!fs::exists(site + "/search")) {
        return files;
    }
    for (const auto& entry : fs::recursive_directory_iterator(site + "/search")) {
        struct stat st;
        if (entry.is_regular_file() && ::stat(entry.path().c_str(), &st) == 0) {
            files[entry.path().string().substr(site.size() + 1)] = {st.st_ino,
                                                                    readFile(entry.path())};
        }
    }
    return files;
}

std::set<std::string> replaced(const std::map<std::string, std::pair<ino_t, std::string>>& a,
                               const std::map<std::string, std::pair<ino_t, std::string>>& b) {
    std::set<std::string> names;
    for (const auto& [name, file] : b) {
        const auto old = a.find(name);
        if (old == a.end() || old->second.first != file.first) {
            names.insert(name);
        }
    }
    for (const auto& [name, file] : a) {
        if (b.count(name) == 0) {
            names.insert(name);
        }
    }
    return names;
}

void writeChatDay(const std::string& path, int seed) {
    std::string log;
    for (int i = 0; i < 200; ++i) {
        log += "[10:" + std::to_string(10 + i % 50) + "] <n" + std::to_string((seed + i) % 7) +
               "> word" + std::to_string((seed * 31 + i * 17) % 997) + " and more text " +
               std::to_string(seed) + "\n";
    }
    write(path, log);
}

std::string segmentOf(const std::map<std::string, std::pair<ino_t, std::string>>& files,
                      const std::string& page) {
    const std::string& dir = files.at("search/dir.js").second;
    const std::size_t at = dir.find(page);
    const std::size_t id = dir.rfind("{\"id\":\"", at);
    return at == std::string::npos || id == std::string::npos ? "" : dir.substr(id + 7, 16);
}

TEST(SiteSearch, IncrementalRunsGiveTheIndexOfAFreshBuild) {
    TempDir dir;
    for (const char* day : {"2026-11-29", "2026-11-30", "2026-12-01", "2026-12-02"}) {
        writeChatDay(dir / ("logs/#a." + std::string(day) + ".log"), day[9]);
        writeChatDay(dir / ("logs/#b." + std::string(day) + ".log"), day[8] + day[9]);
    }
    ASSERT_EQ(site(dir.path(), {"logs", "site"}).status(), 0);
    const auto first = searchFiles(dir / "site");
    ASSERT_TRUE(first.count("search.html") && first.count("search/dir.js"));

    // Nothing changed: nothing is written again.
    ASSERT_EQ(site(dir.path(), {"logs", "site"}).status(), 0);
    EXPECT_EQ(replaced(first, searchFiles(dir / "site")), std::set<std::string>{});

    // A day appended rewrites its month's segment and the directory only:
    // the files right in search/, which say where each key is.
    writeChatDay(dir / "logs/#a.2026-12-03.log", 3);
    ASSERT_EQ(site(dir.path(), {"logs", "site"}).status(), 0);
    const auto appended = searchFiles(dir / "site");
    const std::string open = segmentOf(appended, "2026-12-03");
    ASSERT_FALSE(open.empty());
    for (const std::string& name : replaced(first, appended)) {
        EXPECT_TRUE(name.find('/', 7) == std::string::npos ||
                    name.compare(0, 8 + open.size(), "search/" + open + "/") == 0)
            << name;
    }
    EXPECT_EQ(replaced(first, appended).count("search/dir.js"), 1u);

    // A log changed in a month that is over, and one removed.
    append(dir / "logs/#b.2026-11-29.log", "[23:59] <late> an afterthought\n");
    fs::remove(dir / "logs/#a.2026-11-30.log");
    ASSERT_EQ(site(dir.path(), {"logs", "site"}).status(), 0);
    ASSERT_EQ(site(dir.path(), {"logs", "fresh"}).status(), 0);
    auto incremental = searchFiles(dir / "site");
    auto fresh = searchFiles(dir / "fresh");
    ASSERT_GT(incremental.size(), 4u);
    ASSERT_EQ(incremental.size(), fresh.size());
    for (auto a = incremental.begin(), b = fresh.begin(); a != incremental.end(); ++a, ++b) {
        EXPECT_EQ(a->first, b->first);
        EXPECT_TRUE(a->second.second == b->second.second) << a->first << " differs";
    }
}

// The files of a segment are written by whichever thread is free: one
// that cannot be written fails the run, keeps the segment out of the
// directory, and the next run makes what a fresh build makes.
TEST(SiteSearch, ASegmentFileThatCannotBeWrittenIsToldAndBuiltByTheNextRun) {
    TempDir dir;
    for (const char* day : {"2026-12-01", "2026-12-02"}) {
        writeChatDay(dir / ("logs/#a." + std::string(day) + ".log"), day[9]);
    }
    ASSERT_EQ(site(dir.path(), {"logs", "site"}).status(), 0);
    const std::string id = segmentOf(searchFiles(dir / "site"), "2026-12-01");
    ASSERT_FALSE(id.empty());
    const fs::path lines = dir / ("site/search/" + id + "/l0.js");
    ASSERT_TRUE(fs::exists(lines));

    append(dir / "logs/#a.2026-12-02.log", "[23:59] <late> an afterthought\n");
    fs::remove(lines);
    fs::create_directories(lines / "in the way");
    const SiteRun run = site(dir.path(), {"logs", "site"});
    EXPECT_EQ(run.status(), 1);
    EXPECT_NE(run.err.find("search/" + id + "/l0.js"), std::string::npos) << run.err;
    EXPECT_EQ(readFile(dir / "site/search/dir.js").find(id), std::string::npos);

    fs::remove_all(lines);
    ASSERT_EQ(site(dir.path(), {"logs", "site"}).status(), 0);
    ASSERT_EQ(site(dir.path(), {"logs", "fresh"}).status(), 0);
    const auto again = searchFiles(dir / "site");
    const auto fresh = searchFiles(dir / "fresh");
    ASSERT_EQ(again.size(), fresh.size());
    for (auto a = again.begin(), b = fresh.begin(); a != again.end(); ++a, ++b) {
        EXPECT_EQ(a->first, b->first);
        EXPECT_TRUE(a->second.second == b->second.second) << a->first << " differs";
    }
}

TEST(SiteSearch, NoSearchLeavesThePageAndItsIndexOut) {
    TempDir dir;
    writeChatDay(dir / "logs/#a.2026-12-01.log", 1);
    ASSERT_EQ(site(dir.path(), {"logs", "site"}).status(), 0);
    EXPECT_TRUE(fs::exists(dir / "site/search.html"));
    EXPECT_NE(readFile(dir / "site/index.html").find("href=\"search.html\""), std::string::npos);
    EXPECT_NE(readFile(dir / "site/#a.index.html").find("href=\"search.html\""), std::string::npos);

    ASSERT_EQ(site(dir.path(), {"--no-search", "logs", "site"}).status(), 0);
    EXPECT_EQ(searchFiles(dir / "site").size(), 0u);
    EXPECT_FALSE(fs::exists(dir / "site/search"));
    EXPECT_EQ(readFile(dir / "site/index.html").find("search.html"), std::string::npos);
    EXPECT_EQ(readFile(dir / "site/#a.index.html").find("search.html"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "site/#a.2026-12-01.log.html"));
}

TEST(SiteSearch, ALogWhosePageWouldBeTheSearchPageIsLeftOut) {
    TempDir dir;
    write(dir / "logs/search", "<n> mine\n");
    writeChatDay(dir / "logs/#a.2026-12-01", 1);
    const SiteRun run = site(dir.path(), {"--match=*", "logs", "site"});
    EXPECT_EQ(run.status(), 1);
    EXPECT_NE(run.err.find("logs/search: Its page would be the search page of the site"),
              std::string::npos)
        << run.err;
    EXPECT_NE(readFile(dir / "site/search.html").find("korvaneSearch"), std::string::npos);
}

// The search index's folder is the site's: the pages of a folder of logs
// of that name would stand among its files.
TEST(SiteSearch, LogsInAFolderNamedAsTheSearchIndexAreLeftOut) {
    TempDir dir;
    write(dir / "logs/search/#b.2026-12-02.log", "<n> mine\n");
    writeChatDay(dir / "logs/#a.2026-12-01", 1);
    const SiteRun run = site(dir.path(), {"logs", "site"});
    EXPECT_EQ(run.status(), 1);
    EXPECT_NE(run.err.find("logs/search/#b.2026-12-02.log: Its folder would be the search index"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(dir / "site/search/#b.2026-12-02.log.html"));
    EXPECT_TRUE(fs::exists(dir / "site/search/dir.js"));
    ASSERT_EQ(site(dir.path(), {"--no-search", "logs", "site"}).status(), 0);
    EXPECT_TRUE(fs::exists(dir / "site/search/#b.2026-12-02.log.html"));
}

// A link where the search index goes leads no write out of the site.
TEST(SiteSearch, ALinkWhereTheSearchGoesIsLeftAlone) {
    TempDir dir;
    writeChatDay(dir / "logs/#a.2026-12-01", 1);
    fs::create_directories(dir / "outside");
    fs::create_directories(dir / "site");
    fs::create_directory_symlink("../outside", dir / "site/search");
    const SiteRun run = site(dir.path(), {"logs", "site"});
    EXPECT_EQ(run.status(), 1);
    EXPECT_NE(run.err.find("site/search: a symbolic link stands where the site writes"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(fs::is_empty(dir / "outside"));
    EXPECT_TRUE(fs::is_symlink(dir / "site/search"));
}

}  // namespace
}  // namespace korvane::test
