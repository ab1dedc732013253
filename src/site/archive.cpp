/*
 * Finds the log files under a folder, reads a channel and a day out of their names, and decides
 * which page and index name each gets. findLogs() walks the tree through Walker, which keeps the
 * names LogPatterns accepts and turns each into a LogFile by way of logAt() and findDate().
 * leaveOutClashes() then drops logs whose pages would collide with the site's own, and
 * groupChannels() gathers the rest by folder and channelStem(). Channels hold positions in the log
 * list, not copies, so that list must be final before it is grouped.
 */
#include "archive.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "days.h"
#include "text/ascii.h"

namespace korvane::site {

namespace {

// The number in name[pos, pos + n), all digits, or -1.
int digitsAt(std::string_view name, std::size_t pos, std::size_t n) {
    if (pos + n > name.size()) {
        return -1;
    }
    int value = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (!isAsciiDigit(name[i])) {
            return -1;
        }
        value = value * 10 + (name[i] - '0');
    }
    return value;
}

// False past the end of the name, so that dateAt() can probe for separators without checking
// lengths first.
bool charAt(std::string_view name, std::size_t pos, char c) {
    return pos < name.size() && name[pos] == c;
}

int monthAt(std::string_view name, std::size_t pos) {
    static constexpr const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                              "jul", "aug", "sep", "oct", "nov", "dec"};
    // This must come before the comparison: a string_view has no NUL at its end to stop
    // strncasecmp.
    if (pos + 3 > name.size()) {
        return -1;
    }
    for (int m = 0; m < 12; ++m) {
        if (::strncasecmp(name.data() + pos, kMonths[m], 3) == 0) {
            return m + 1;
        }
    }
    return -1;
}

// Also turns down the -1 that digitsAt() and monthAt() give for a part that does not fit, which is
// why dateAt() passes their results on unchecked.
bool exists(const Date& d) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (d.year < 1970 || d.year > 2999 || d.month < 1 || d.month > 12 || d.day < 1) {
        return false;
    }
    // 2000 and 2024 are leap years, 2100 is not.
    const bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
    return d.day <= kDays[d.month - 1] + (d.month == 2 && leap ? 1 : 0);
}

// The date that starts at `pos`, in whichever form fits there.
DateInName dateAt(std::string_view name, std::size_t pos) {
    DateInName found;
    // Takes the first form that gives an existing date and ignores later ones. A digit right after
    // the date turns it down, so the first eight digits of "202612221530" are no day.
    const auto accept = [&](int y, int m, int d, std::size_t size) {
        const Date date{y, m, d};
        if (found.found || !exists(date) ||
            (pos + size < name.size() && isAsciiDigit(name[pos + size]))) {
            return;
        }
        found = {true, pos, size, date};
    };
    const int four = digitsAt(name, pos, 4);
    const int two = digitsAt(name, pos, 2);
    for (const char sep : {'-', '.'}) {
        // Both separators must be the same one: "2026-12.22" fits neither round of the loop.
        if (four >= 0 && charAt(name, pos + 4, sep) && charAt(name, pos + 7, sep)) {
            accept(four, digitsAt(name, pos + 5, 2), digitsAt(name, pos + 8, 2), 10);
        }
    }
    if (const int eight = digitsAt(name, pos, 8); eight >= 0) {
        // 20261222 splits into 20261222 / 10000 = 2026, 202612 % 100 = 12 and 20261222 % 100 = 22.
        accept(eight / 10000, eight / 100 % 100, eight % 100, 8);
    }
    if (two >= 0 && charAt(name, pos + 2, '-') && charAt(name, pos + 5, '-')) {
        accept(digitsAt(name, pos + 6, 4), digitsAt(name, pos + 3, 2), two, 10);
    }
    if (two >= 0) {
        // In "01Mar2012" the day is at 0, the month at 2 and the year at 5, nine characters in
        // all.
        accept(digitsAt(name, pos + 5, 4), monthAt(name, pos + 2), two, 9);
    }
    return found;
}

// The size test comes first, as a shorter `s` would put the pointer before its start.
bool endsWithCase(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() &&
           ::strncasecmp(s.data() + s.size() - tail.size(), tail.data(), tail.size()) == 0;
}

bool isSeparator(char c) {
    return c == '.' || c == '_' || c == '-' || c == ' ';
}

}  // namespace

DateInName findDate(std::string_view name) {
    DateInName last;
    for (std::size_t pos = 0; pos < name.size(); ++pos) {
        // Tries only the first digit of each run of digits, which is what keeps a date from having
        // a digit right before it.
        if (isAsciiDigit(name[pos]) && (pos == 0 || !isAsciiDigit(name[pos - 1]))) {
            if (const DateInName d = dateAt(name, pos); d.found) {
                // A later find replaces an earlier one: "2024-01-05.to.2024-02-06.log" gives the
                // date at position 14.
                last = d;
            }
        }
    }
    return last;
}

// For "#chan.log.01Mar2012" the left part "#chan.log." loses its last dot, nothing follows the
// date, and the extension then goes, leaving "#chan". "2026-12-22.log" has nothing on the left, so
// only ".log" remains and the stem is empty.
std::string channelStem(std::string_view name, const DateInName& date) {
    std::string stem;
    if (date.found) {
        std::string_view left = name.substr(0, date.pos);
        if (!left.empty() && isSeparator(left.back())) {
            left.remove_suffix(1);
        }
        stem.assign(left);
        stem.append(name.substr(date.pos + date.size));
    } else {
        stem.assign(name);
    }
    // Done after the date is cut, since an extension before the date stands at the end only then.
    // One extension goes at most: "a.txt.log" becomes "a.txt".
    for (const std::string_view ext : {".log", ".txt"}) {
        if (endsWithCase(stem, ext)) {
            stem.resize(stem.size() - ext.size());
            break;
        }
    }
    return stem;
}

// Globs replace the built-in names altogether. They are matched with case against the last part of
// a path, as walk() passes no folder, while the built-in endings are matched in any case.
bool LogPatterns::matches(const char* name) const {
    if (!globs.empty()) {
        return std::any_of(globs.begin(), globs.end(), [name](const std::string& g) {
            return ::fnmatch(g.c_str(), name, 0) == 0;
        });
    }
    const std::string_view n(name);
    if (endsWithCase(n, ".log") || endsWithCase(n, ".txt")) {
        return true;
    }
    // "chan.log.2026-12-22", as log rotation names the days, but not the
    // numbered "chan.log.1", whose number moves every day.
    for (std::size_t at = 0; (at = n.find(".log.", at)) != std::string_view::npos; ++at) {
        const std::string_view rest = n.substr(at + 5);
        const DateInName d = findDate(rest);
        // The date must fill all of the rest, so "chan.log.2026-12-22.gz" is no log. The loop goes
        // on to a later ".log.", as "a.log.b.log.2026-12-22" needs.
        if (d.found && d.pos == 0 && d.size == rest.size()) {
            return true;
        }
    }
    return false;
}

namespace {

// Holds references to the patterns and callbacks, which must outlive it. Paths in `logs` are
// relative to the root and stand in the order the folders were read, until findLogs() sorts them.
struct Walker {
    const LogPatterns& patterns;
    const WalkReport& fault;
    const WalkReport& skipped;
    std::string root;      // as given, for the names in messages and for opening
    std::string realRoot;  // with every link resolved, to tell inside from outside
    std::vector<LogFile> logs;

    // Only a regular file has an end to read to: a FIFO with no writer would
    // hold the run, and its lock, for ever.
    void add(const std::string& rel, const struct stat& st) {
        if (!S_ISREG(st.st_mode)) {
            skipped(root + "/" + rel, "not a regular file");
            return;
        }
        // The seconds are widened to 64 bits before they are multiplied, as nanoseconds since 1970
        // do not fit in 32.
        logs.push_back(
            logAt(rel, static_cast<std::uint64_t>(st.st_size),
                  static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec));
    }

    // A link counts where it leads to a file in the archive.
    void addLink(const std::string& rel) {
        const std::string path = root + "/" + rel;
        char target[PATH_MAX];
        if (::realpath(path.c_str(), target) == nullptr) {
            // A link to nothing (or round in circles) leads to no log: that
            // is no failure to read one.
            if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) {
                skipped(path, "a link to nothing");
            } else {
                fault(path, std::strerror(errno));
            }
            return;
        }
        // The slash after the prefix matters: with "/srv/logs" as the root, "/srv/logs2/a.log"
        // shares the prefix but is outside. That character is read only once the prefix matched,
        // so it is at worst the closing NUL.
        if (std::strncmp(target, realRoot.c_str(), realRoot.size()) != 0 ||
            target[realRoot.size()] != '/') {
            skipped(path, "a link out of the archive");
            return;
        }
        struct stat st;
        if (::stat(target, &st) != 0) {
            fault(path, std::strerror(errno));
        } else if (S_ISDIR(st.st_mode)) {
            skipped(path, "a link to a folder");
        } else {
            // The log keeps the link's own path and name, with the size and time of the file it
            // leads to. A link to a FIFO is turned down in add().
            add(rel, st);
        }
    }

    // Takes over `dirFd`: closedir() closes it at the end, and where fdopendir() fails it is
    // closed by hand. It stays open while the subfolders are walked, since they are opened
    // relative to it, so a walk holds one descriptor for each level of depth.
    void walk(int dirFd, const std::string& rel) {
        DIR* dir = ::fdopendir(dirFd);
        if (dir == nullptr) {
            fault(root + "/" + rel, std::strerror(errno));
            ::close(dirFd);
            return;
        }
        std::vector<std::string> folders;
        // readdir() returns null both at the end and on an error, and only errno tells them apart.
        // It is cleared again after each entry handled, as the calls in between may set it.
        errno = 0;
        while (const dirent* entry = ::readdir(dir)) {
            const char* name = entry->d_name;
            // This also passes over "." and "..", which would otherwise send the walk round for
            // ever.
            if (name[0] == '.') {
                continue;
            }
            const std::string childRel = rel.empty() ? name : rel + "/" + name;
            struct stat st;
            // Links are looked at as links, so one to a folder is never taken for a folder and one
            // to a file goes through the checks of addLink(). A failure here is told for names
            // that match no pattern too, as it is not yet known whether they are folders.
            if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                fault(root + "/" + childRel, std::strerror(errno));
            } else if (S_ISDIR(st.st_mode)) {
                folders.push_back(name);
            } else if (patterns.matches(name)) {
                if (S_ISLNK(st.st_mode)) {
                    addLink(childRel);
                } else {
                    add(childRel, st);
                }
            }
            errno = 0;
        }
        // What was listed before the error is kept, and the folders among it are still walked.
        if (errno != 0) {
            fault(root + "/" + rel, std::strerror(errno));
        }
        for (const std::string& folder : folders) {
            const std::string childRel = rel.empty() ? folder : rel + "/" + folder;
            // O_NOFOLLOW: a folder swapped for a link since it was listed is
            // not gone into.
            const int fd =
                ::openat(dirFd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                fault(root + "/" + childRel, std::strerror(errno));
            } else {
                walk(fd, childRel);
            }
        }
        ::closedir(dir);
    }
};

}  // namespace

// Returns the logs sorted by path, an order buildSite() relies on for its binary search. A root
// that cannot be opened gives one fault and an empty list.
std::vector<LogFile> findLogs(const std::string& root, const LogPatterns& patterns,
                              const WalkReport& fault, const WalkReport& skipped) {
    Walker walker{patterns, fault, skipped, root, {}, {}};
    char real[PATH_MAX];
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::realpath(root.c_str(), real) == nullptr) {
        // The path told is the bare root, with no slash after it: buildSite() takes that to mean
        // that nothing in the archive could be read, and keeps the old pages. It is told before
        // close(), which could change errno.
        fault(root, std::strerror(errno));
        if (fd >= 0) {
            ::close(fd);
        }
        return {};
    }
    walker.realRoot = real;
    // An empty prefix lets the test in addLink() work for "/": in "/var/a.log" the character after
    // it is then the slash, where after "/" it would be "v".
    if (walker.realRoot == "/") {
        walker.realRoot.clear();
    }
    walker.walk(fd, "");
    std::sort(walker.logs.begin(), walker.logs.end(),
              [](const LogFile& a, const LogFile& b) { return a.rel < b.rel; });
    // A member is not moved out by a plain return, which would copy the whole list.
    return std::move(walker.logs);
}

// Looks at no file, so buildSite() also uses it to make logs again from the records of an earlier
// run. `day` stays empty, which marks a whole log.
LogFile logAt(const std::string& rel, std::uint64_t size, std::int64_t mtimeNs) {
    LogFile log;
    log.rel = rel;
    const std::size_t slash = rel.rfind('/');
    log.folder = slash == std::string::npos ? "" : rel.substr(0, slash);
    log.name = slash == std::string::npos ? rel : rel.substr(slash + 1);
    log.date = findDate(log.name);
    log.size = size;
    log.mtimeNs = mtimeNs;
    return log;
}

bool isLogPath(std::string_view rel) {
    if (rel.empty() || rel.find('\0') != std::string_view::npos) {
        return false;
    }
    // The bound lets `start` reach the size, so that the empty name after a trailing slash is
    // seen: for "a/" the second round has start and end both 2 and returns false.
    for (std::size_t start = 0; start <= rel.size();) {
        const std::size_t end = std::min(rel.find('/', start), rel.size());
        if (end == start || rel[start] == '.') {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// buildSite() removes old pages by adding the same ".html" to the recorded key, so the two must
// change together.
std::string pageOf(const LogFile& log) {
    return pageKey(log) + ".html";
}

namespace {

// Every folder that pages go in, from SITEDIR: "a", "a/b" for "a/b/c.log".
std::set<std::string> pageFolders(const std::vector<LogFile>& logs) {
    std::set<std::string> folders;
    for (const LogFile& log : logs) {
        // For the folder "a/b/c" the loop adds "a" and "a/b", and the whole folder is added after
        // it.
        for (std::size_t slash = log.folder.find('/'); slash != std::string::npos;
             slash = log.folder.find('/', slash + 1)) {
            folders.insert(log.folder.substr(0, slash));
        }
        if (!log.folder.empty()) {
            folders.insert(log.folder);
        }
    }
    return folders;
}

// The state, the lock and the temporary files of a run are hidden names
// with this start, which no index may take.
bool isSiteOwnName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    // rfind() from position 0 can match only there, which makes it a test of how the last part
    // starts.
    return path.substr(slash == std::string_view::npos ? 0 : slash + 1).rfind(".korvane-", 0) == 0;
}

// Names each channel's index as groupChannels() says: the rule's name
// where it is free, else the first free "NAME-N.html".
void nameIndexes(std::vector<Channel>& channels, const std::vector<LogFile>& logs) {
    // Holds every name already in use, folders, pages and indexes alike. Each index is put in as
    // it is given out, so no two channels can share one.
    std::set<std::string> taken = pageFolders(logs);
    taken.emplace(kTopIndex);
    for (const LogFile& log : logs) {
        taken.insert(pageOf(log));
    }
    // A name the rule made from the channel's own name before one it made
    // up: "days.index.html" is the channel "days"'s before it is the top's
    // day-named logs'.
    const auto rank = [](const Channel& c) {
        return !c.stem.empty() ? 0 : !c.folder.empty() ? 1 : 2;
    };
    std::vector<Channel*> order;
    for (Channel& channel : channels) {
        order.push_back(&channel);
    }
    // A stable sort keeps channels of one rank in the order they came, by folder and stem, so the
    // same logs give the same names.
    std::stable_sort(order.begin(), order.end(),
                     [&rank](const Channel* a, const Channel* b) { return rank(*a) < rank(*b); });
    std::vector<Channel*> moved;
    for (Channel* channel : order) {
        // insert() both tests the name and claims it. A channel that loses waits in `moved` until
        // the others have had their turn.
        if (isSiteOwnName(channel->index) || !taken.insert(channel->index).second) {
            moved.push_back(channel);
        }
    }
    for (Channel* channel : moved) {
        // "days.index.html" becomes "days.index", and the first name tried is "days.index-2.html".
        // Cutting five characters relies on groupChannels() ending its index names in ".html".
        std::string base = channel->index.substr(0, channel->index.size() - 5);  // less ".html"
        const std::size_t slash = base.rfind('/');
        const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
        // A log called "2026-12-22.korvane-x.log" has the stem ".korvane-x", so its channel ends
        // up with "_.korvane-x.index-2.html".
        if (base[start] == '.') {
            // Never hidden, and so never one of the site's own.
            base.insert(start, "_");
        }
        for (int n = 2;; ++n) {
            std::string name = base + "-" + std::to_string(n) + ".html";
            if (taken.insert(name).second) {
                channel->index = std::move(name);
                break;
            }
        }
    }
}

}  // namespace

void leaveOutClashes(std::vector<LogFile>& logs, bool search,
                     const std::function<void(const LogFile&, const char*)>& leftOut) {
    // Taken from the whole list before anything is removed, so a folder counts even where its own
    // logs are left out.
    const std::set<std::string> folders = pageFolders(logs);
    const std::string underTop = std::string(kTopIndex) + "/";
    const std::string underSearch = std::string(kSearchFolder) + "/";
    const auto clash = [&](const LogFile& log) -> const char* {
        const std::string page = pageOf(log);
        if (page == kTopIndex) {
            return "Its page would be the index of the site: left out";
        }
        if (search && page == kSearchPage) {
            return "Its page would be the search page of the site: left out";
        }
        // The slash at the end of the prefix keeps this to what is in the folder: "search/a.log"
        // clashes, "search2/a.log" does not.
        if (search && log.rel.compare(0, underSearch.size(), underSearch) == 0) {
            return "Its folder would be the search index of the site: left out";
        }
        if (log.rel.compare(0, underTop.size(), underTop) == 0) {
            return "Its folder would be the index of the site: left out";
        }
        // A log "a" has the page "a.html", which cannot be a file where a folder "a.html" holds
        // logs of its own.
        if (folders.count(page) != 0) {
            return "Its page would be a folder of the site: left out";
        }
        return nullptr;
    };
    // The logs that stay keep their order, so a sorted list is still sorted afterwards.
    logs.erase(std::remove_if(logs.begin(), logs.end(),
                              [&](const LogFile& log) {
                                  const char* reason = clash(log);
                                  if (reason != nullptr) {
                                      leftOut(log, reason);
                                  }
                                  return reason != nullptr;
                              }),
               logs.end());
}

std::vector<Channel> groupChannels(const std::vector<LogFile>& logs, std::string_view top) {
    // The ordered map is what sorts the channels by folder, then stem. The same stem in two
    // folders makes two channels.
    std::map<std::pair<std::string, std::string>, Channel> byKey;
    for (std::size_t i = 0; i < logs.size(); ++i) {
        const LogFile& log = logs[i];
        // A day of a log is in the log's channel.
        std::string stem = channelStem(log.name, log.day.empty() ? log.date : DateInName{});
        Channel& channel = byKey[{log.folder, stem}];
        // operator[] has just made the channel if it holds no log yet, so its names are set once,
        // by its first log.
        if (channel.logs.empty()) {
            channel.folder = log.folder;
            channel.stem = stem;
            const std::string prefix = log.folder.empty() ? "" : log.folder + "/";
            if (!stem.empty()) {
                channel.title = stem;
                channel.index = prefix + stem + ".index.html";
            } else {
                // Logs named after the day alone: the folder is the channel.
                const std::size_t slash = log.folder.rfind('/');
                // The top's logs take the name given in `top`; the folder "net/#chan" is called
                // "#chan".
                channel.title = log.folder.empty()           ? std::string(top)
                                : slash == std::string::npos ? log.folder
                                                             : log.folder.substr(slash + 1);
                // At the top, "index.html" is already the index of the whole site.
                channel.index = prefix + (log.folder.empty() ? "days.index.html" : "index.html");
            }
        }
        // A position in `logs`, which is wrong as soon as that list is sorted or cut again.
        channel.logs.push_back(i);
        channel.bytes += log.size;
    }
    std::vector<Channel> channels;
    channels.reserve(byKey.size());
    for (auto& [key, channel] : byKey) {
        std::sort(channel.logs.begin(), channel.logs.end(), [&logs](std::size_t a, std::size_t b) {
            const LogFile& x = logs[a];
            const LogFile& y = logs[b];
            // Dated logs come before undated ones. Two logs of the same day, or two without a
            // date, go by name.
            if (x.date.found != y.date.found) {
                return x.date.found;
            }
            if (x.date.found && x.date.date.key() != y.date.date.key()) {
                return x.date.date.key() < y.date.date.key();
            }
            return x.name < y.name;
        });
        channels.push_back(std::move(channel));
    }
    // Comes last, as an index name can be settled only when all channels are known, and as
    // nameIndexes() holds pointers into the vector, which must not grow meanwhile.
    nameIndexes(channels, logs);
    return channels;
}

}  // namespace korvane::site
