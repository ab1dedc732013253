// What a run of korvane-site does to the site, decided from the listing of
// the archive and the state of the last run alone: which logs are built and
// with which links (a neighbour's link changes where a day comes or goes),
// which pages stand as they are, and which pages and indexes of logs and
// channels that are gone are removed. No file is touched here; build.cpp
// carries the plan out.
#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "archive.h"
#include "html.h"
#include "state.h"

namespace korvane::site {

// One log to convert, and the links its page is given.
struct Job {
    std::size_t log;  // into the log list
    Built built;      // what the page is made from
    std::size_t day;  // its place in its channel
    DayPageText text;
};

struct PagePlan {
    // What the site holds before a job is done: the records of the pages
    // that stand as they are, and those of the pages to be built again,
    // marked out of date, until they are.
    SiteState now;
    std::vector<Job> jobs;  // in the order of the channels and their days
    std::size_t upToDate = 0;
};

// The pages of `channels`, against the `old` state: a page is current where
// its record is what it would be made from now (its log's size and time or
// sum, its links, `look`, the page options as joinArgs() writes them) and
// `pageStands(page)` says it is still in the site; else it is built, always
// with `force`. The logs in `held` (those the walk could not read, and those
// whose conversion failed) keep their old records and are not built; one
// with no old record has no page, and no link leads to it.
PagePlan planPages(const std::vector<Channel>& channels, const std::vector<LogFile>& logs,
                   const SiteState& old, const std::set<std::string>& held, const std::string& look,
                   bool force, const std::function<bool(const std::string& page)>& pageStands);

// The jobs in the order they are handed out: the largest first, so that the
// last to finish is a small one; among logs of one size, the channels take
// turns.
void orderJobs(std::vector<Job>& jobs, const std::vector<LogFile>& logs);

// Every index the site has: the top one and each channel's.
std::set<std::string> siteIndexes(const std::vector<Channel>& channels);

struct Removals {
    // The old records whose pages go, in the order of the state; the page
    // of each is its key with ".html" after it.
    std::vector<std::string> pages;
    // The old indexes that go, each once.
    std::vector<std::string> indexes;
};

// What of the `old` state's pages and indexes goes: the pages of logs that
// are gone and the indexes of channels gone with them, none of them a
// name that this run's site holds (a page of `logs`, an index of
// `channels`), and no index whose name a page has taken.
Removals planRemovals(const SiteState& old, const std::vector<LogFile>& logs,
                      const std::vector<Channel>& channels);

}  // namespace korvane::site
