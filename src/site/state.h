// What the last run built, so that the next one builds only what changed:
// one small text file in SITEDIR, a line per page.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace korvane::site {

// What a page was made from. A page is current while its log has the same
// size and modification time, and its links and its page options would be
// the same.
struct Built {
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;
    std::int64_t lines = 0;  // as the conversion counted them
    std::string prev;        // the links the page was given, as written in it
    std::string next;
    std::string index;
    std::string look;  // the page options, as pageOptionsKey() writes them
    bool operator==(const Built& o) const {
        return size == o.size && mtimeNs == o.mtimeNs && prev == o.prev && next == o.next &&
               index == o.index && look == o.look;
    }
};

// Keyed by the log's path from LOGDIR.
using SiteState = std::map<std::string, Built>;

inline constexpr const char* kStateName = ".korvane-site.state";
inline constexpr const char* kLockName = ".korvane-site.lock";

// A missing or unreadable state is an empty one: everything is built again.
SiteState loadState(const std::string& siteDir);

// The text saveState writes.
std::string formatState(const SiteState& state);

}  // namespace korvane::site
