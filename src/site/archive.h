// The archive as korvane-site sees it: which files are logs, which channel
// and day each one is, and where its page and its channel's index go.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::site {

struct Date {
    int year = 0;
    int month = 0;  // 1..12
    int day = 0;    // 1..31
    int key() const { return (year * 100 + month) * 100 + day; }
};

// Where a date stands in a file name, and what it says.
struct DateInName {
    bool found = false;
    std::size_t pos = 0;
    std::size_t size = 0;
    Date date;
};

// The rightmost date in `name` in one of the forms logs are named with:
// YYYY-MM-DD, YYYYMMDD, YYYY.MM.DD, DDMonYYYY (Mon in English, any case) and
// DD-MM-YYYY. A date must be one that exists, with no digit right before or
// after it: "202612221530" is a time stamp, not a day.
DateInName findDate(std::string_view name);

// The channel a log belongs to in its folder: its name without the date,
// the one separator before the date and the log extension. "#chan.2026-12-22.log",
// "#chan_20161214.log", "#chan.log.01Mar2012" and "#chan.log" are all
// "#chan"; a client that names its logs after the day alone, in a folder per
// channel, gives "".
std::string channelStem(std::string_view name, const DateInName& date);

struct LogFile {
    std::string rel;     // path from LOGDIR, '/'-separated
    std::string folder;  // rel's folder, "" at the top
    std::string name;    // rel's last part
    DateInName date;
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;
    // A day of a log that holds many (days.h): "YYYY-MM-DD", its bytes from
    // `from` on, `size` of them, and their sum. Empty for a whole log.
    std::string day;
    std::uint64_t from = 0;
    std::uint64_t sum = 0;
};

// The log at `rel`, with its folder, name and date.
LogFile logAt(const std::string& rel, std::uint64_t size, std::int64_t mtimeNs);

// Which names are logs: the built-in set, or the --match globs instead.
struct LogPatterns {
    std::vector<std::string> globs;
    bool matches(const char* name) const;
};

// What the walk says of a path: why it could not be read, or why a name
// that looks like a log is none.
using WalkReport = std::function<void(const std::string& path, const char* reason)>;

// The logs are the regular files whose names match, and the symbolic links
// that lead to one inside the archive: a folder that a link leads to is not
// walked through it (the real folder is walked if it is in the archive), and
// nothing outside is ever read. Calls `fault` for what cannot be walked, and
// `skipped` for a matching name that is no log: a FIFO, a device, a link to
// nothing, out of the archive or to a folder. Hidden names (".git", ".znc")
// are passed over.
std::vector<LogFile> findLogs(const std::string& root, const LogPatterns& patterns,
                              const WalkReport& fault, const WalkReport& skipped);

// Whether `rel` is a path that the walk could give: '/'-separated names,
// none of them empty or hidden (which leaves out "." and ".."), and no NUL.
bool isLogPath(std::string_view rel);

struct Channel {
    std::string folder;
    std::string stem;
    std::string title;  // what the indexes call it
    std::string index;  // its index page, from SITEDIR
    std::vector<std::size_t>
        logs;  // into the log list: dated by day then name, then undated by name
    std::uint64_t bytes = 0;
};

// The page of a log: its own name with ".html" after it, so that no two
// logs, whatever their names, share a page; that of a day of a log,
// "NAME.YYYY-MM-DD.html".
std::string pageOf(const LogFile& log);

// The index of the channels, at the top of SITEDIR.
inline constexpr std::string_view kTopIndex = "index.html";
// The search page, and the folder of its index, beside the top index.
inline constexpr const char* kSearchPage = "search.html";
inline constexpr const char* kSearchFolder = "search";

// Takes out of `logs` those whose pages the site cannot
// have, each told to `leftOut` with the reason: a page where the top index
// goes, where the search page goes (with `search`), or where a folder of
// other pages goes, and the pages of a folder named as the top index or (with
// `search`) as the search index's folder. Only --match, or a folder named like
// a page, gives such a log; whatever else the site holds takes its place.
void leaveOutClashes(std::vector<LogFile>& logs, bool search,
                     const std::function<void(const LogFile&, const char*)>& leftOut);

// Groups `logs` into channels, sorted by folder and stem. `top` names the
// channel of day-named logs right in LOGDIR.
//
// A channel's index is "STEM.index.html" beside its pages, "index.html" in a
// folder of day-named logs and "days.index.html" for the day-named logs of
// the top, as sites already have them, wherever nothing else there has that
// name: no page, no folder of pages, no index of another channel, none of
// the site's own hidden ".korvane-" files. Where one has, the channel takes
// the first free "NAME-2.html", "NAME-3.html" and on instead. The channels
// named after their stem choose first, so that a channel called "days" keeps
// its own name; a run on the same logs always gives the same names.
std::vector<Channel> groupChannels(const std::vector<LogFile>& logs, std::string_view top);

}  // namespace korvane::site
