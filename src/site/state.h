// What the last run built, so that the next one builds only what changed:
// one small text file in SITEDIR, a line per page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace korvane::site {

// What a page was made from. A page is current while its log has the same
// size and modification time, and its links and its page options would be
// the same.
struct Built {
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;  // 0 for a day of a log, which its sum tells
    std::uint64_t sum = 0;     // of a day's bytes
    std::int64_t lines = 0;    // as the conversion counted them
    std::string prev;          // the links the page was given, as written in it
    std::string next;
    std::string index;
    // Everything that decides how the page is made from its log: the page
    // options, how its lines are read among them, as joinArgs() writes them.
    std::string look;
    bool operator==(const Built& o) const {
        return size == o.size && mtimeNs == o.mtimeNs && sum == o.sum && prev == o.prev &&
               next == o.next && index == o.index && look == o.look;
    }
};

// Keyed by pageKey(): the log's path from LOGDIR, with the day after it for
// a day of a log.
using SiteState = std::map<std::string, Built>;

inline constexpr const char* kStateName = ".korvane-site.state";
inline constexpr const char* kLockName = ".korvane-site.lock";

// The state read from descriptor `fd`, which it closes; -1 gives an empty
// one, and so does a file that is no state: everything is built again. The
// file is data, never trusted: a record whose paths are not those of a page
// and an index that the site could have made is left out, and `bad` told
// its line number, so that its log is built as if new and nothing is ever
// removed on its word.
SiteState loadState(int fd, const std::function<void(std::size_t line)>& bad);

// The text saveState writes.
std::string formatState(const SiteState& state);

}  // namespace korvane::site
