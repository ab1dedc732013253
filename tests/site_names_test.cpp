// korvane-site's names, through its binary: where each page and index goes
// whatever the logs are called, what the indexes show of the names, which
// days the calendars put where, and what the console says.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "site_util.h"
#include "test_util.h"

namespace korvane::test {
namespace {

namespace fs = std::filesystem;

// The lines of a --verbose run that start with `verb`, each as often as it
// was said.
std::multiset<std::string> said(const SiteRun& run, const std::string& verb) {
    std::multiset<std::string> lines;
    std::size_t pos = 0;
    for (std::size_t end; (end = run.out.find('\n', pos)) != std::string::npos; pos = end + 1) {
        if (run.out.compare(pos, verb.size(), verb) == 0) {
            lines.insert(run.out.substr(pos + verb.size(), end - pos - verb.size()));
        }
    }
    return lines;
}

// Every file the site holds but its state and lock, from SITEDIR, with what
// tells a rewrite.
std::map<std::string, std::tuple<ino_t, std::int64_t, off_t>> siteFiles(const std::string& site) {
    std::map<std::string, std::tuple<ino_t, std::int64_t, off_t>> files;
    for (const auto& entry : fs::recursive_directory_iterator(site)) {
        struct stat st;
        if (::lstat(entry.path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
            continue;
        }
        const std::string rel = entry.path().string().substr(site.size() + 1);
        if (rel != ".korvane-site.state" && rel != ".korvane-site.lock") {
            files[rel] = {st.st_ino, st.st_mtim.tv_sec * 1000000000ll + st.st_mtim.tv_nsec,
                          st.st_size};
        }
    }
    return files;
}

// The href values of a page, in order.
// What the top index links to beside the channels' indexes.
constexpr const char* kSearchLink = "search.html";

std::vector<std::string> hrefs(const std::string& page) {
    std::vector<std::string> links;
    for (std::size_t pos = 0; (pos = page.find("href=\"", pos)) != std::string::npos;) {
        pos += 6;
        links.push_back(page.substr(pos, page.find('"', pos) - pos));
    }
    return links;
}

// Archives made of the names that clash: channels called as the site names
// its own indexes, day-named logs beside them, folders named like pages and
// indexes, and with --match='*' logs named as indexes are. Each is built,
// then built again.
TEST(SiteNames, NoTwoOutputsShareAPathAndASecondRunRewritesNothing) {
    const std::vector<std::string> folders = {
        "", "", "net", "net/#c", "days", "c.index", "days.index.html", "c.log.html", "index.html"};
    const std::vector<std::string> stems = {"days",    "days.index", "index",  "#c",          "c",
                                            "c.index", ".korvane-x", "days-2", "days.index-2"};
    const std::vector<std::string> dates = {"2026-12-22", "2026-12-23", "20261224"};
    const std::vector<std::string> exts = {".log", ".txt"};
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 random(seed);
        const auto pick = [&random](const std::vector<std::string>& from) {
            return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
        };
        const bool matchAll = seed % 2 == 0;
        TempDir dir;
        std::set<std::string> logs;
        const int count = std::uniform_int_distribution<int>(2, 12)(random);
        for (int i = 0; i < count; ++i) {
            const std::string folder = pick(folders);
            const std::string stem = pick(stems);
            std::string name;
            switch (std::uniform_int_distribution<int>(0, matchAll ? 4 : 3)(random)) {
                case 0:  // a channel's day
                    name = (stem[0] == '.' ? "x" + stem : stem) + "." + pick(dates) + pick(exts);
                    break;
                case 1:  // a day-named log
                    name = pick(dates) + pick(exts);
                    break;
                case 2:  // a day whose stem is what follows the date
                    name = pick(dates) + (stem[0] == '.' ? stem : "." + stem) + pick(exts);
                    break;
                case 3:  // an undated log
                    name = (stem[0] == '.' ? "x" + stem : stem) + pick(exts);
                    break;
                default:  // any name, as --match takes it
                    name = stem[0] == '.' ? "x" + stem : stem;
                    break;
            }
            const std::string rel = folder.empty() ? name : folder + "/" + name;
            // A file and a folder of one name cannot both be there.
            bool fits = !fs::exists(dir / "logs/" + rel);
            for (fs::path up = fs::path(rel).parent_path(); !up.empty(); up = up.parent_path()) {
                fits = fits && !fs::is_regular_file(dir / "logs/" + up.string());
            }
            if (fits && logs.insert(rel).second) {
                write(dir / "logs/" + rel, "<n> " + rel + "\n");
            }
        }
        std::string archive;
        for (const std::string& rel : logs) {
            archive += " " + rel;
        }
        SCOPED_TRACE("seed " + std::to_string(seed) + (matchAll ? " --match='*':" : ":") + archive);
        std::vector<std::string> args{"-v", "-j", "2", "logs", "site"};
        if (matchAll) {
            args.insert(args.begin(), "--match=*");
        }

        const SiteRun first = site(dir.path(), args);
        ASSERT_TRUE(first.status() == 0 || first.status() == 1) << first.err;
        // A page that cannot be had is told, and nothing else fails.
        std::size_t leftOut = 0;
        for (std::size_t pos = 0; pos < first.err.size(); pos = first.err.find('\n', pos) + 1) {
            const std::string line = first.err.substr(pos, first.err.find('\n', pos) - pos);
            EXPECT_NE(line.find(": left out"), std::string::npos) << line;
            ++leftOut;
        }
        EXPECT_EQ(first.status(), leftOut == 0 ? 0 : 1);

        const std::multiset<std::string> pages = said(first, "built ");
        const std::multiset<std::string> indexes = said(first, "index ");
        EXPECT_EQ(pages.size() + leftOut, logs.size());
        std::set<std::string> outputs;
        for (const auto* list : {&pages, &indexes}) {
            for (const std::string& path : *list) {
                EXPECT_TRUE(outputs.insert(path).second) << path << " written twice";
            }
        }
        // "... logs in N channels: ..." ("1 channel" where there is one).
        const std::size_t in = first.out.find(" in ", first.out.rfind("korvane-site: "));
        ASSERT_NE(in, std::string::npos) << first.out;
        EXPECT_EQ(indexes.size(), std::stoul(first.out.substr(in + 4)) + 1) << first.out;
        // The site is what the run says it wrote, and nothing more, beside
        // the search page and its folder, which no page or index takes.
        const auto files = siteFiles(dir / "site");
        std::set<std::string> onDisk;
        for (const auto& [path, what] : files) {
            if (path != kSearchLink && path.rfind("search/", 0) != 0) {
                onDisk.insert(path);
            }
        }
        EXPECT_EQ(onDisk, outputs);
        EXPECT_TRUE(files.count(kSearchLink) != 0 && files.count("search/dir.js") != 0);
        // Each channel of the top index has an index of its own.
        std::set<std::string> linked;
        for (const std::string& href : hrefs(readFile(dir / "site/index.html"))) {
            EXPECT_TRUE(linked.insert(href).second) << href << " linked twice";
        }

        const SiteRun second = site(dir.path(), args);
        EXPECT_EQ(second.status(), first.status()) << second.err;
        EXPECT_EQ(said(second, "built ").size() + said(second, "index ").size() +
                      said(second, "removed ").size(),
                  0u)
            << second.out;
        EXPECT_EQ(siteFiles(dir / "site"), files);
    }
}

// Names a site already has stay; only what would clash moves, the same way
// on every run.
TEST(SiteNames, AnIndexMovesOnlyWhereItsNameIsTaken) {
    struct Case {
        const char* name;
        std::vector<const char*> logs;
        bool matchAll;
        std::vector<const char*> indexes;  // from SITEDIR, the top index's links
    };
    const Case cases[] = {
        {"names as they were",
         {"#c.2026-12-22.log", "2026-12-22.log", "net/#d/2026-12-22.log"},
         false,
         {"%23c.index.html", "days.index.html", "net/%23d/index.html"}},
        {"a channel called days beside day-named logs",
         {"days.log", "2026-12-22.log", "2026-12-23.log"},
         false,
         {"days.index-2.html", "days.index.html"}},
        {"and a page named as the next choice",
         {"days.log", "days.index-2", "2026-12-22.log"},
         true,
         {"days.index-3.html", "days.index.html", "days.index-2.index.html"}},
        {"a page named as a channel's index",
         {"c.log", "c.index"},
         true,
         {"c.index-2.html", "c.index.index.html"}},
        {"a page named as a folder's index",
         {"net/2026-12-22.log", "net/index"},
         true,
         {"net/index-2.html", "net/index.index.html"}},
        {"a folder named as a channel's index",
         {"c.log", "c.index.html/d.log"},
         false,
         {"c.index-2.html", "c.index.html/d.index.html"}},
        {"a channel named as the site's own hidden files",
         {"2026-12-22.korvane-site.state.log"},
         false,
         {"_.korvane-site.state.index-2.html"}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        for (const char* rel : c.logs) {
            write(dir / "logs/" + rel, std::string("<n> ") + rel + "\n");
        }
        std::vector<std::string> args{"logs", "site"};
        if (c.matchAll) {
            args.insert(args.begin(), "--match=*");
        }
        const SiteRun run = site(dir.path(), args);
        EXPECT_EQ(run.status(), 0) << c.name << ": " << run.err;
        std::vector<std::string> want(c.indexes.begin(), c.indexes.end());
        want.emplace_back(kSearchLink);
        std::sort(want.begin(), want.end());
        std::vector<std::string> links = hrefs(readFile(dir / "site/index.html"));
        std::sort(links.begin(), links.end());
        EXPECT_EQ(links, want) << c.name;
        for (const std::string& link : links) {
            EXPECT_TRUE(fs::is_regular_file(dir / "site/" + percentDecoded(link)))
                << c.name << ": " << link;
        }
    }
}

TEST(SiteNames, AnIndexThatMovesLeavesItsNameToThePageThatTookIt) {
    TempDir dir;
    write(dir / "logs/c.log", "<n> hi\n");
    ASSERT_EQ(site(dir.path(), {"--match=*", "logs", "site"}).status(), 0);
    write(dir / "logs/c.index", "<n> the page of c.index\n");
    const SiteRun run = site(dir.path(), {"-v", "--match=*", "logs", "site"});
    EXPECT_EQ(run.status(), 0) << run.err;
    EXPECT_EQ(said(run, "removed "), std::multiset<std::string>{}) << run.out;
    EXPECT_NE(readFile(dir / "site/c.index.html").find("the page of c.index"), std::string::npos);
    EXPECT_NE(readFile(dir / "site/c.log.html").find("href=\"c.index-2.html\""), std::string::npos);
    const SiteRun again = site(dir.path(), {"-v", "--match=*", "logs", "site"});
    EXPECT_EQ(built(again), std::set<std::string>{}) << again.out;
}

TEST(SiteNames, APageThatWouldBeTheTopIndexOrAFolderIsLeftOutAndTold) {
    TempDir dir;
    for (const char* rel : {"index", "a.log", "a.log.html/b.log", "index.html/c.log", "d.log"}) {
        write(dir / "logs/" + rel, "<n> hi\n");
    }
    const SiteRun run = site(dir.path(), {"-v", "--match=*", "logs", "site"});
    EXPECT_EQ(run.status(), 1);
    EXPECT_EQ(run.err,
              "korvane-site: logs/a.log: Its page would be a folder of the site: left out\n"
              "korvane-site: logs/index: Its page would be the index of the site: left out\n"
              "korvane-site: logs/index.html/c.log: Its folder would be the index of the site: "
              "left out\n");
    EXPECT_EQ(built(run), (std::set<std::string>{"a.log.html/b.log.html", "d.log.html"}));
    EXPECT_TRUE(fs::is_regular_file(dir / "site/index.html"));
}

// Logs of a folder named after the search's are left out while there is a
// search, and built without it: the runs that follow the switch either way
// succeed, and none fails on what the other left.
TEST(SiteNames, LogsWhereTheSearchGoesAreBuiltWithoutItAndEachRunSucceeds) {
    TempDir dir;
    for (const char* rel : {"search/dir.js/a.log", "search/x.log"}) {
        write(dir / "logs/" + rel, "<n> hi\n");
    }
    const std::set<std::string> pages = {"search/dir.js/a.log.html", "search/x.log.html"};
    const SiteRun first = site(dir.path(), {"logs", "site"});
    EXPECT_EQ(first.status(), 1);
    EXPECT_NE(first.err.find("logs/search/x.log: Its folder would be the search index of the "
                             "site: left out\n"),
              std::string::npos);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const SiteRun without = site(dir.path(), {"--no-search", "logs", "site"});
        EXPECT_EQ(without.status(), 0) << without.err;
        EXPECT_EQ(without.err, "");
        for (const std::string& page : pages) {
            EXPECT_TRUE(fs::is_regular_file(dir / "site/" + page)) << page;
        }
    }
    EXPECT_FALSE(fs::exists(dir / "site/search.html"));
}

// The names are shown in the indexes as the reader page shows its text:
// what HTML forbids in a page as U+FFFD, the rest as it is.
TEST(SiteNames, WhatAPageMayNotHoldOfANameIsShownAsTheReplacementCharacter) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string shown;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"U+FFFE", "\xEF\xBF\xBE", fffd},
        {"U+FFFF", "\xEF\xBF\xBF", fffd},
        {"U+FDD0", "\xEF\xB7\x90", fffd},
        {"U+FDEF", "\xEF\xB7\xAF", fffd},
        {"U+1FFFE", "\xF0\x9F\xBF\xBE", fffd},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", fffd},
        {"NEL, a C1 control", "\xC2\x85", fffd},
        {"ESC", "\x1B", fffd},
        {"DEL", "\x7F", fffd},
        {"a lone surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
        {"no UTF-8", "\xFF", fffd},
        {"cut short", "\xE2\x82", fffd + fffd},
        {"U+FDCF, a character", "\xEF\xB7\x8F", "\xEF\xB7\x8F"},
        {"U+FFFD itself", fffd, fffd},
        {"an emoji", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"e acute", "\xC3\xA9", "\xC3\xA9"},
    };
    const std::string jar = findHtmlChecker();
    TempDir dir;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string tag = "n" + std::to_string(i) + "[" + cases[i].bytes + "]";
        // In a channel's name, an undated log's, and a folder's.
        write(dir / "logs/" + tag + ".2026-12-22.log", "<n> hi\n");
        write(dir / "logs/" + tag + ".log", "<n> hi\n");
        write(dir / "logs/" + tag + "/#c.log", "<n> hi\n");
    }
    ASSERT_EQ(site(dir.path(), {"logs", "site"}).status(), 0);
    const std::string top = readFile(dir / "site/index.html");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string tag = "n" + std::to_string(i) + "[";
        const std::string shown = tag + cases[i].shown + "]";
        // The channel, and the folder of "#c".
        EXPECT_NE(top.find(">" + shown + "</a>"), std::string::npos) << cases[i].name;
        EXPECT_NE(top.find("<td>" + shown + "</td>"), std::string::npos) << cases[i].name;
        // The channel's undated log, and the title of "#c".
        const std::string index = readFile(dir / "site/" + tag + cases[i].bytes + "].index.html");
        EXPECT_NE(index.find(">" + shown + ".log</a>"), std::string::npos) << cases[i].name;
        const std::string c = readFile(dir / "site/" + tag + cases[i].bytes + "]/#c.index.html");
        EXPECT_NE(c.find("<h1>#c (" + shown + ")</h1>"), std::string::npos) << cases[i].name;
    }
    if (jar.empty()) {
        GTEST_SKIP() << "no Nu Html Checker";
    }
    EXPECT_EQ(checkHtml(jar, htmlFiles(dir / "site"), dir.path()), "");
}

TEST(SiteNames, AFolderNameIsTextInTheIndexesNeverMarkup) {
    TempDir dir;
    const std::string hostile = "<b title=\"x\">&amp;";
    const std::string escaped = "&lt;b title=&quot;x&quot;&gt;&amp;amp;";
    write(dir / "logs/" + hostile + "/#c.2026-12-22.log", "<n> hi\n");
    write(dir / "logs/" + hostile + "/2026-12-22.log", "<n> hi\n");
    ASSERT_EQ(site(dir.path(), {"logs", "site"}).status(), 0);
    for (const std::string& index :
         {std::string("index.html"), hostile + "/#c.index.html", hostile + "/index.html"}) {
        const std::string page = readFile(dir / "site/" + index);
        EXPECT_EQ(page.find("<b "), std::string::npos) << index;
        EXPECT_EQ(page.find("\"x\""), std::string::npos) << index;
        EXPECT_NE(page.find(escaped), std::string::npos) << index;
    }
}

// Each date of the table in a channel's calendar, in the column of its
// weekday, Monday first.
TEST(SiteNames, TheCalendarPutsEachDayUnderItsWeekday) {
    struct Case {
        const char* date;
        int weekday;  // Monday 0 .. Sunday 6, as `date +%u` less one tells it
    };
    const Case cases[] = {
        {"2026-12-01", 1}, {"2026-12-22", 1}, {"2024-02-29", 3}, {"2000-03-01", 2},
        {"1970-01-01", 3}, {"2027-01-31", 6}, {"2100-03-01", 0},
    };
    TempDir dir;
    for (const Case& c : cases) {
        write(dir / "logs/#c." + c.date + ".log", "<n> hi\n");
    }
    ASSERT_EQ(site(dir.path(), {"logs", "site"}).status(), 0);
    const std::string index = readFile(dir / "site/#c.index.html");
    for (const Case& c : cases) {
        // In the calendar, after the link to the latest day.
        const std::size_t link =
            index.find("href=\"%23c." + std::string(c.date) + ".log.html\"", index.find("<h2>"));
        ASSERT_NE(link, std::string::npos) << c.date;
        const std::size_t row = index.rfind("<tr>", link);
        int column = -1;
        for (std::size_t pos = row; (pos = index.find("<td", pos + 1)) < link;) {
            ++column;
        }
        EXPECT_EQ(column, c.weekday) << c.date;
        // A week has seven days, the first and last weeks as well.
        const std::string week = index.substr(row, index.find("</tr>", row) - row);
        std::size_t cells = 0;
        for (std::size_t pos = 0; (pos = week.find("<td", pos)) != std::string::npos; ++pos) {
            ++cells;
        }
        EXPECT_EQ(cells, 7u) << c.date;
    }
}

// A site of nested folders, followed as a reader would: every link of
// every page and index leads to a file of the site.
TEST(SiteNames, EveryLinkOfANestedSiteLeadsToAFileOfIt) {
    TempDir dir;
    for (const char* rel :
         {"2026-12-01.log", "2026-12-02.log", "#top.log", "net/#c/2026-12-01.log",
          "net/#c/2026-12-02.log", "net/#c/#c.2026-12-03.log", "a/b/c/#x.2026-12-01.log",
          "a/b/c/#x.2026-12-02.log", "a/b/#y.log", "a/b/c/d/e/2026-11-30.log"}) {
        write(dir / "logs/" + rel, "<n> hi\n");
    }
    ASSERT_EQ(site(dir.path(), {"logs", "site"}).status(), 0);
    const std::string root = fs::canonical(dir / "site").string();
    std::size_t followed = 0;
    for (const std::string& file : htmlFiles(dir / "site")) {
        const fs::path folder = fs::path(file).parent_path();
        for (const std::string& href : hrefs(readFile(file))) {
            if (href.empty() || href[0] == '#') {
                continue;
            }
            const std::string path = percentDecoded(href.substr(0, href.find('#')));
            const fs::path target = (folder / path).lexically_normal();
            EXPECT_TRUE(fs::is_regular_file(target)) << file << ": " << href;
            if (fs::exists(target)) {
                EXPECT_EQ(fs::canonical(target).string().rfind(root + "/", 0), 0u)
                    << file << ": " << href << " leads out of the site";
            }
            ++followed;
        }
    }
    // Each page's days before and after and its index, each index's days
    // and its way back.
    EXPECT_GE(followed, 40u);
}

// The names that look like dates but are none: the channel keeps the
// whole name, and the log is undated.
TEST(SiteNames, ADateNeedsNoDigitRightBeforeOrAfterIt) {
    struct Case {
        const char* log;
        const char* index;  // its channel's, as the top index links it
        bool dated;
    };
    const Case cases[] = {
        {"#c.2026-12-221.log", "%23c.2026-12-221.index.html", false},
        {"#d.12026-12-22.log", "%23d.12026-12-22.index.html", false},
        {"#e.202612221.log", "%23e.202612221.index.html", false},
        {"#f.202612221530.log", "%23f.202612221530.index.html", false},
        {"#g-22-12-20261.log", "%23g-22-12-20261.index.html", false},
        {"#h.122Dec2026.log", "%23h.122Dec2026.index.html", false},
        {"#i.2026-12-22.log", "%23i.index.html", true},
        {"#j.20261222.log", "%23j.index.html", true},
        {"#k-22-12-2026.log", "%23k.index.html", true},
    };
    TempDir dir;
    for (const Case& c : cases) {
        write(dir / "logs/" + c.log, "<n> hi\n");
    }
    ASSERT_EQ(site(dir.path(), {"logs", "site"}).status(), 0);
    const std::vector<std::string> links = hrefs(readFile(dir / "site/index.html"));
    for (const Case& c : cases) {
        EXPECT_NE(std::find(links.begin(), links.end(), c.index), links.end()) << c.log;
        const std::string index = readFile(dir / "site/" + percentDecoded(c.index));
        EXPECT_EQ(index.find("December 2026") != std::string::npos, c.dated) << c.log;
        EXPECT_EQ(index.find("Undated logs") != std::string::npos, !c.dated) << c.log;
    }
}

// The summary counts in words, each count with its noun in the singular
// where it is 1, and "removed" counts what was removed.
TEST(SiteNames, TheSummarySaysWhatWasDoneInTheRightNumber) {
    TempDir dir;
    write(dir / "logs/#c.2026-12-01.log", "<n> hi\n");
    write(dir / "logs/#c.2026-12-02.log", "<n> hi\n");
    struct Step {
        const char* what;
        std::function<void()> change;
        const char* summary;  // up to the time it took
        std::vector<std::string> args = {};
    };
    const std::vector<Step> steps = {
        {"the first build", [] {},
         "2 logs in 1 channel: 2 pages built (14 B), 0 current, 0 removed, 2 indexes written, "
         "0 failures"},
        {"a day gone, its page removed by hand first",
         [&] {
             fs::remove(dir / "logs/#c.2026-12-02.log");
             fs::remove(dir / "site/#c.2026-12-02.log.html");
         },
         "1 log in 1 channel: 1 page built (7 B), 0 current, 0 removed, 2 indexes written, "
         "0 failures"},
        {"a second channel", [&] { write(dir / "logs/#d.log", "<n> hi\n"); },
         "2 logs in 2 channels: 1 page built (7 B), 1 current, 0 removed, 2 indexes written, "
         "0 failures"},
        {"a channel gone, its page and its index removed", [&] { fs::remove(dir / "logs/#d.log"); },
         "1 log in 1 channel: 0 pages built (0 B), 1 current, 2 removed, 1 index written, "
         "0 failures"},
        {"an empty log", [&] { write(dir / "logs/#e.log", ""); },
         "2 logs in 2 channels: 1 page built (0 B), 1 current, 0 removed, 2 indexes written, "
         "0 failures"},
        {"a log left out",
         [&] { write(dir / "logs/index", ""); },
         "2 logs in 2 channels: 0 pages built (0 B), 2 current, 0 removed, 0 indexes written, "
         "1 failure",
         {"--match=*.log", "--match=index"}},
        {"a changed log whose page a link stands for, which is no current page",
         [&] {
             write(dir / "logs/#e.log", "<n> now\n");
             fs::remove(dir / "site/#e.log.html");
             fs::create_symlink("index.html", dir / "site/#e.log.html");
         },
         "2 logs in 2 channels: 0 pages built (0 B), 1 current, 0 removed, 1 index written, "
         "2 failures",
         {"--match=*.log", "--match=index"}},
    };
    for (const Step& step : steps) {
        step.change();
        std::vector<std::string> args = step.args;
        args.insert(args.end(), {"logs", "site"});
        const SiteRun run = site(dir.path(), args);
        EXPECT_EQ(run.status(), step.args.empty() ? 0 : 1) << step.what << ": " << run.err;
        EXPECT_EQ(run.out.rfind(std::string("korvane-site: ") + step.summary + "; ", 0), 0u)
            << step.what << ": " << run.out;
    }
}

TEST(SiteNames, JobsAreAnyWholeNumberFromOneAndAboveTheLimitTheLimit) {
    struct Case {
        const char* jobs;
        int status;
        bool capped;
    };
    const Case cases[] = {
        {"1", 0, false},
        {"007", 0, false},
        {"4096", 0, false},
        {"4097", 0, true},
        {"99999999999999999999999999", 0, true},
        {"0", 2, false},
        {"000", 2, false},
        {"-1", 2, false},
        {"+3", 2, false},
        {" 3", 2, false},
        {"3x", 2, false},
        {"", 2, false},
        {"0x10", 2, false},
    };
    for (const Case& c : cases) {
        for (const std::vector<std::string>& form : {std::vector<std::string>{"-j", c.jobs},
                                                     {std::string("-j") + c.jobs},
                                                     {std::string("--jobs=") + c.jobs}}) {
            TempDir dir;
            write(dir / "logs/a.log", "<n> hi\n");
            std::vector<std::string> args = form;
            args.insert(args.end(), {"-v", "logs", "site"});
            const SiteRun run = site(dir.path(), args);
            const std::string what = form.back();
            EXPECT_EQ(run.status(), c.status) << what << ": " << run.err;
            EXPECT_EQ(
                run.out.find("korvane-site: converting 4096 logs at a time, the limit of -j\n"),
                c.capped ? 0 : std::string::npos)
                << what << ": " << run.out;
            EXPECT_EQ(exists(dir / "site/a.log.html"), c.status == 0) << what;
        }
    }
    TempDir dir;
    const SiteRun help = site(dir.path(), {"--help"});
    EXPECT_NE(help.out.find("at most 4096"), std::string::npos) << help.out;
}

}  // namespace
}  // namespace korvane::test
