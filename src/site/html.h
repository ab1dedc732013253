// The site's own pages: the top index of the channels and each channel's
// calendar. They are HTML5 in UTF-8 with relative links only, so that a
// site works from any web server and from file://.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive.h"

namespace korvane::site {

// The relative URL from a page in folder `from` (from SITEDIR, "" at the
// top) to the file `to` (from SITEDIR). Every byte that a URL path does not
// hold as it is goes in as %XX, '#', '?', '%' and ':' among them.
std::string relativeLink(std::string_view from, std::string_view to);

// A count with its noun: "1 line", "2 lines", "0 lines".
std::string counted(std::uint64_t n, std::string_view one, std::string_view many);

// A size or a rate for people: "512 B", "1.5 MiB".
std::string humanSize(double bytes);

// One day's log as an index shows it.
struct DayEntry {
    const LogFile* log;
    // From SITEDIR; empty where it has none to link, a log whose first
    // conversion failed.
    std::string page;
    std::int64_t lines;  // -1 where not known
};

// What the page of a channel's `log` calls itself and its links:
// "#chan — Saturday, 2017-02-18", the days it links before and after it
// (`prev` and `next`, null for none), and the channel; in UTF-8 whatever the
// pages' charset, which take it as references.
struct DayPageText {
    std::string title;
    std::string prev;  // empty where there is no day before
    std::string next;
    std::string index;
};
DayPageText dayPageText(const Channel& channel, const LogFile& log, const LogFile* prev,
                        const LogFile* next);

// `search` says that the site has a search page, which the indexes link to.
std::string channelIndexPage(const Channel& channel, const std::vector<DayEntry>& days,
                             bool search = false);

std::string topIndexPage(std::string_view title, const std::vector<Channel>& channels,
                         const std::vector<LogFile>& logs, bool search = false);

}  // namespace korvane::site
