// What the last run built, so that the next one builds only what changed:
// one small text file in SITEDIR, a line per page.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace korvane::site {

// What a page was made from. A page is current while its log has the same
// size and modification time and its links would be the same.
struct Built {
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;  // 0 for a day of a log, which its sum tells
    std::uint64_t sum = 0;     // of a day's bytes
    std::int64_t lines = 0;    // as the conversion counted them
    std::string prev;          // the links the page was given, as written in it
    std::string next;
    std::string index;
    // How its lines were read, as readingOf() words it: a page read
    // otherwise than the run asks is built again.
    std::string reading;
    bool operator==(const Built& o) const {
        return size == o.size && mtimeNs == o.mtimeNs && sum == o.sum && prev == o.prev &&
               next == o.next && index == o.index && reading == o.reading;
    }
};

// Keyed by pageKey(): the log's path from LOGDIR, with the day after it for
// a day of a log.
using SiteState = std::map<std::string, Built>;

inline constexpr const char* kStateName = ".korvane-site.state";
inline constexpr const char* kLockName = ".korvane-site.lock";

// A missing or unreadable state is an empty one: everything is built again.
SiteState loadState(const std::string& siteDir);

// The text saveState writes.
std::string formatState(const SiteState& state);

}  // namespace korvane::site
