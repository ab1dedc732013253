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
    std::string page;    // from SITEDIR
    std::int64_t lines;  // -1 where not known: a log that failed before its first build
};

std::string channelIndexPage(const Channel& channel, const std::vector<DayEntry>& days);

std::string topIndexPage(std::string_view title, const std::vector<Channel>& channels,
                         const std::vector<LogFile>& logs);

}  // namespace korvane::site
