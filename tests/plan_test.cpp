// What a run of korvane-site decides to build and to remove, from the
// listing and the old state alone: no site, no processes.
#include "site/plan.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "site/days.h"

namespace korvane::site {
namespace {

// Plans made over small made-up listings are checked for which logs get a job, what each job
// carries, what the state holds, how jobs are ordered and which files are to go. listing() turns
// names into sorted logs and their channels, and builtState() plans over such a listing as for a
// new site and marks every job done, which gives a second planning its old state. A job names its
// log by index into the listing's logs, so a plan can only be read beside the very listing it was
// made from. Nothing touches the disk: whether a page still stands is answered by a function
// passed in.
const std::string kLook = "--page=reader";

// The two belong together: channels is made from logs in their sorted order, and jobs index into
// logs, so neither may be reordered once a plan exists.
struct Listing {
    std::vector<LogFile> logs;
    std::vector<Channel> channels;
};

// The logs at `rels`, each of `size` bytes unless it is in `grown`.
Listing listing(const std::vector<std::string>& rels, const std::set<std::string>& grown = {}) {
    Listing l;
    for (const std::string& rel : rels) {
        // The last argument is the same for every log, so a grown log differs from its earlier
        // self by its size alone, 200 against 100.
        l.logs.push_back(logAt(rel, grown.count(rel) != 0 ? 200 : 100, 1));
    }
    // Sorted before the grouping, so that channels and jobs see one order whatever order a test
    // names its logs in.
    std::sort(l.logs.begin(), l.logs.end(),
              [](const LogFile& a, const LogFile& b) { return a.rel < b.rel; });
    l.channels = groupChannels(l.logs, "top");
    return l;
}

// Stands in for a look into the site, so no page counts as missing; the table of cases below
// passes a function of its own instead.
const auto kEveryPageStands = [](const std::string&) { return true; };

// The state that a run over `l` leaves once every job is done.
SiteState builtState(const Listing& l, const std::string& look = kLook) {
    // With no old state and nothing held, every log gets a job, so the state returned has a record
    // for each log of the listing.
    PagePlan plan = planPages(l.channels, l.logs, {}, {}, look, false, kEveryPageStands);
    for (const Job& job : plan.jobs) {
        // A plan leaves new pages out of its state until they are built, so the record each job
        // carries has to be put in here, as a run does once the page is done.
        plan.now[pageKey(l.logs[job.log])] = job.built;
    }
    return plan.now;
}

// A set, so that the cases compare which logs are built and not in which order; the order has a
// test of its own.
std::set<std::string> builtLogs(const PagePlan& plan, const Listing& l) {
    std::set<std::string> rels;
    for (const Job& job : plan.jobs) {
        rels.insert(l.logs[job.log].rel);
    }
    return rels;
}

// Consecutive days of one channel, in name order: the middle one has a neighbour on both sides,
// the outer ones only on one, which the expected links rely on.
const std::vector<std::string> kThreeDays = {"#c_20261201.log", "#c_20261202.log",
                                             "#c_20261203.log"};

// Each case plans twice, over `before` for the old state and then over `now`. When d2 goes, d1's
// next link moves from d2 to d3 and d3's previous link from d2 to d1, so both are built though
// neither log changed.
TEST(Plan, OnlyTheLogsWhosePagesWouldChangeAreBuilt) {
    struct Case {
        const char* name;
        std::vector<std::string> before;  // the logs of the last run; none for a new site
        std::vector<std::string> now;
        std::set<std::string> grown;      // logs that changed since
        std::set<std::string> gonePages;  // pages no longer in the site
        std::set<std::string> unread;     // records whose logs could not be read
        bool force;
        // The old state is always made with kLook, so any other value here stands for changed page
        // options.
        std::string look;
        std::set<std::string> want;
        // A held log counts neither here nor among the jobs: three days with d2 held give 2.
        std::size_t wantCurrent;
    };
    const std::string& d1 = kThreeDays[0];
    const std::string& d2 = kThreeDays[1];
    const std::string& d3 = kThreeDays[2];
    const std::string d4 = "#c_20261204.log";
    const Case cases[] = {
        {"a new site builds every log", {}, kThreeDays, {}, {}, {}, false, kLook, {d1, d2, d3}, 0},
        {"nothing changed builds nothing", kThreeDays, kThreeDays, {}, {}, {}, false, kLook, {}, 3},
        {"a changed log alone", kThreeDays, kThreeDays, {d2}, {}, {}, false, kLook, {d2}, 2},
        {"a page gone from the site",
         kThreeDays,
         kThreeDays,
         {},
         {d3 + ".html"},
         {},
         false,
         kLook,
         {d3},
         2},
        {"a new last day and the day before it, whose next link changes",
         kThreeDays,
         {d1, d2, d3, d4},
         {},
         {},
         {},
         false,
         kLook,
         {d3, d4},
         2},
        {"a day gone changes both its neighbours' links",
         kThreeDays,
         {d1, d3},
         {},
         {},
         {},
         false,
         kLook,
         {d1, d3},
         0},
        {"a day come between two", {d1, d3}, kThreeDays, {}, {}, {}, false, kLook, {d1, d2, d3}, 0},
        {"--force builds every log",
         kThreeDays,
         kThreeDays,
         {},
         {},
         {},
         true,
         kLook,
         {d1, d2, d3},
         0},
        {"other page options build every log",
         kThreeDays,
         kThreeDays,
         {},
         {},
         {},
         false,
         "--page=classic",
         {d1, d2, d3},
         0},
        {"an unread log keeps its page, changed or not",
         kThreeDays,
         kThreeDays,
         {d2},
         {},
         {d2},
         false,
         kLook,
         {},
         2},
        {"a held log with no page is linked past, between two",
         {d1, d3},
         kThreeDays,
         {},
         {},
         {d2},
         false,
         kLook,
         {},
         2},
        {"a held log with no page is linked past, at the end",
         kThreeDays,
         {d1, d2, d3, d4},
         {},
         {},
         {d4},
         false,
         kLook,
         {},
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SiteState old = builtState(listing(c.before));
        const Listing l = listing(c.now, c.grown);
        const PagePlan plan =
            planPages(l.channels, l.logs, old, c.unread, c.look, c.force,
                      [&c](const std::string& page) { return c.gonePages.count(page) == 0; });
        EXPECT_EQ(builtLogs(plan, l), c.want);
        EXPECT_EQ(plan.upToDate, c.wantCurrent);
        for (const Job& job : plan.jobs) {
            const std::string key = pageKey(l.logs[job.log]);
            // Until it is built again, an old page is in the state, out of date.
            const auto found = plan.now.find(key);
            if (old.count(key) != 0) {
                ASSERT_NE(found, plan.now.end()) << key;
                // With d2 grown, its old record stays under its key, but with the time -1 that
                // marks it as out of date.
                EXPECT_EQ(found->second.mtimeNs, -1) << key;
            } else {
                EXPECT_EQ(found, plan.now.end()) << key;
            }
        }
        for (const std::string& rel : c.unread) {
            if (old.count(rel) != 0) {
                // The record is carried over whole, even where the log has grown, as d2 has in one
                // case.
                EXPECT_EQ(plan.now.at(rel), old.at(rel));
            } else {
                EXPECT_EQ(plan.now.count(rel), 0u) << rel;
            }
        }
    }
}

TEST(Plan, AJobCarriesTheLinksToItsNeighboursAndItsChannel) {
    const Listing l = listing(kThreeDays);
    const PagePlan plan = planPages(l.channels, l.logs, {}, {}, kLook, false, kEveryPageStands);
    ASSERT_EQ(plan.jobs.size(), 3u);
    // Before orderJobs the jobs stand in the order of the listing, so index 1 is the second day.
    const Job& middle = plan.jobs[1];
    // Links, with the '#' of the names percent-encoded.
    EXPECT_EQ(middle.built.prev, "%23c_20261201.log.html");
    EXPECT_EQ(middle.built.next, "%23c_20261203.log.html");
    EXPECT_EQ(middle.built.index, l.channels[0].index);
    EXPECT_EQ(middle.built.look, kLook);
    EXPECT_EQ(plan.jobs[0].built.prev, "");
    EXPECT_EQ(plan.jobs[2].built.next, "");
}

TEST(Plan, ALinkAndItsLabelGoPastAHeldDayWithNoPage) {
    const Listing l = listing(kThreeDays);
    const PagePlan plan =
        planPages(l.channels, l.logs, {}, {kThreeDays[1]}, kLook, false, kEveryPageStands);
    // The state is empty, so the held second day has no page; the jobs are the first and the third
    // day, and jobs[1] is the third.
    ASSERT_EQ(plan.jobs.size(), 2u);
    EXPECT_EQ(plan.jobs[0].built.next, "%23c_20261203.log.html");
    // The label has to skip the held day along with the link, or it would name the 2nd while
    // leading to the 3rd.
    EXPECT_EQ(plan.jobs[0].text.next, "Thursday, 2026-12-03");
    EXPECT_EQ(plan.jobs[1].built.prev, "%23c_20261201.log.html");
    EXPECT_EQ(plan.jobs[1].text.prev, "Tuesday, 2026-12-01");
}

TEST(Plan, JobsGoLargestFirstAndAmongEqualsTheChannelsTakeTurns) {
    const Listing l = listing({"#a_20261201.log", "#a_20261202.log", "#b_20261201.log",
                               "#b_20261202.log", "#b_20261203.log"},
                              {"#b_20261203.log"});
    PagePlan plan = planPages(l.channels, l.logs, {}, {}, kLook, false, kEveryPageStands);
    // Sorts in place. The one log of 200 bytes comes first; the four of 100 then alternate, first
    // day of #a, first of #b, second of #a, second of #b.
    orderJobs(plan.jobs, l.logs);
    std::vector<std::string> order;
    for (const Job& job : plan.jobs) {
        order.push_back(l.logs[job.log].rel);
    }
    const std::vector<std::string> want = {"#b_20261203.log", "#a_20261201.log", "#b_20261201.log",
                                           "#a_20261202.log", "#b_20261202.log"};
    EXPECT_EQ(order, want);
}

TEST(Plan, OnlyWhatIsGoneIsRemovedAndNothingThisRunsSiteHolds) {
    struct Case {
        const char* name;
        std::vector<std::string> before;
        std::vector<std::string> now;
        std::vector<std::string> wantPages;    // records whose pages go
        std::vector<std::string> wantIndexes;  // from the channels' listing, by log
    };
    const std::string& d1 = kThreeDays[0];
    const std::string& d2 = kThreeDays[1];
    const std::string& d3 = kThreeDays[2];
    const Case cases[] = {
        {"nothing gone", kThreeDays, kThreeDays, {}, {}},
        {"a day gone", kThreeDays, {d1, d3}, {d2}, {}},
        {"a channel gone, its index with it",
         {d1, "#x_20261201.log"},
         {d1},
         {"#x_20261201.log"},
         {"#x.index.html"}},
        {"everything gone", kThreeDays, {}, {d1, d2, d3}, {"#c.index.html"}},
        {"an old index whose name a page has taken stays", {d1}, {d1, "#c.index"}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SiteState old = builtState(listing(c.before));
        const Listing l = listing(c.now);
        // In the last case the new log "#c.index" has the page "#c.index.html", the very name of
        // the old index, so removing that index would delete a page of this run.
        const Removals removals = planRemovals(old, l.logs, l.channels);
        EXPECT_EQ(removals.pages, c.wantPages);
        EXPECT_EQ(removals.indexes, c.wantIndexes);
    }
}

}  // namespace
}  // namespace korvane::site
