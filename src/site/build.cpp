#include "build.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "days.h"
#include "html.h"
#include "io/console.h"
#include "plan.h"
#include "pool.h"
#include "reporter.h"
#include "run/convert.h"
#include "search_index.h"
#include "sitedir.h"
#include "state.h"

namespace korvane::site {

namespace {

using namespace std::string_view_literals;
using Clock = std::chrono::steady_clock;

// Which pages stand in the site, told by the names each folder holds: a
// folder is read once, where looking up every page cost a system call a
// log, most of a run with nothing to do.
class SiteNames {
  public:
    explicit SiteNames(const SiteDir& site) : site_(site) {}

    // Whether `rel`, a path below the site, is a regular file in its folder.
    bool has(const std::string& rel) {
        const std::size_t slash = rel.rfind('/');
        const std::string folder = slash == std::string::npos ? "" : rel.substr(0, slash);
        const auto [entry, fresh] = folders_.try_emplace(folder);
        if (fresh) {
            entry->second = site_.files(folder);
        }
        return entry->second.count(slash == std::string::npos ? rel : rel.substr(slash + 1)) != 0;
    }

  private:
    const SiteDir& site_;
    std::map<std::string, std::set<std::string>> folders_;
};

// The real path of `name`, which need not exist yet: its folder must.
bool resolve(const std::string& name, std::string& real) {
    char buffer[PATH_MAX];
    if (::realpath(name.c_str(), buffer) != nullptr) {
        real = buffer;
        return true;
    }
    if (errno != ENOENT) {
        return false;
    }
    std::string folder = name;
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    const std::size_t slash = folder.rfind('/');
    const std::string base = slash == std::string::npos ? folder : folder.substr(slash + 1);
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    if (base == "." || base == ".." || ::realpath(folder.c_str(), buffer) == nullptr) {
        return false;
    }
    real = buffer;
    real += (real == "/" ? "" : "/") + base;
    return true;
}

bool inside(const std::string& path, const std::string& folder) {
    return path == folder || folder == "/" ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
            path[folder.size()] == '/');
}

std::string lastPart(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Checks that the site and the archive stay apart, makes and opens SITEDIR
// and takes its lock. Returns the lock's descriptor, or -1 after telling why not.
static int openSite(const SiteOptions& options, Reporter& reporter, SiteDir& site,
                    std::string& realLogs) {
    // The archive is only ever read: the site may not be in it, nor it in
    // the site, where pages and removals would reach it.
    std::string realSite;
    struct stat st;
    if (::stat(options.logDir.c_str(), &st) != 0) {
        reporter.fail(options.logDir, std::strerror(errno));
        return -1;
    }
    if (!S_ISDIR(st.st_mode)) {
        reporter.fail(options.logDir, "Not a folder");
        return -1;
    }
    if (!resolve(options.logDir, realLogs)) {
        reporter.fail(options.logDir, std::strerror(errno));
        return -1;
    }
    if (!resolve(options.siteDir, realSite)) {
        reporter.fail(options.siteDir,
                      errno == ENOENT ? "Its parent folder does not exist" : std::strerror(errno));
        return -1;
    }
    if (inside(realSite, realLogs)) {
        reporter.fail(options.siteDir,
                      "The site would be inside the archive " + shownName(options.logDir) +
                          ", which is never written to: choose a folder outside it");
        return -1;
    }
    if (inside(realLogs, realSite)) {
        reporter.fail(options.siteDir,
                      "The archive " + shownName(options.logDir) +
                          " is inside the site, whose pages and removals could reach it");
        return -1;
    }
    if (::mkdir(options.siteDir.c_str(), 0755) != 0 && errno != EEXIST) {
        reporter.fail(options.siteDir, std::strerror(errno));
        return -1;
    }

    if (const int err = site.open(options.siteDir); err != 0) {
        reporter.fail(options.siteDir, std::strerror(err));
        return -1;
    }

    const int lock =
        ::openat(site.fd(), kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (lock < 0) {
        reporter.fail(site.shown(kLockName), siteReason(errno));
        return -1;
    }
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        reporter.fail(options.siteDir,
                      err == EWOULDBLOCK ? std::string("Another korvane-site is building this site "
                                                       "now (it holds ") +
                                               kLockName + "): try again once it is done"
                                         : std::string(std::strerror(err)));
        ::close(lock);
        return -1;
    }
    return lock;
}

SiteResult buildSite(const SiteOptions& options) {
    SiteResult result;
    Reporter reporter(!options.quiet && ::isatty(STDERR_FILENO) != 0);
    const Clock::time_point start = Clock::now();
    std::string realLogs;
    SiteDir site;
    const int lock = openSite(options, reporter, site, realLogs);
    if (lock < 0) {
        return {1, 0};
    }

    // From here on a stop is a request: what is running finishes or stops,
    // and what was done is recorded before the run ends.
    catchStopSignals();

    // A fault in the site is told once, however many pages it stands in the
    // way of: a link in place of a folder does for every page in it.
    std::set<std::string> siteFaults;
    const auto siteFailed = [&](const SiteFault& fault) {
        if (siteFaults.insert(fault.at).second) {
            reporter.fail(site.shown(fault.at), siteReason(fault.err));
        }
    };

    std::vector<std::string> unreadable;
    std::vector<LogFile> logs = findLogs(
        options.logDir, options.patterns,
        [&](const std::string& path, const char* reason) {
            reporter.fail(path, reason);
            const std::string prefix = options.logDir + "/";
            unreadable.push_back(path.compare(0, prefix.size(), prefix) == 0
                                     ? path.substr(prefix.size())
                                     : std::string());
        },
        [&](const std::string& path, const char* reason) {
            if (options.verbose) {
                reporter.clearProgress();
                std::printf("skipped %s: %s\n", shownName(path).c_str(), reason);
            }
        });
    const auto wasUnreadable = [&unreadable](const std::string& rel) {
        return std::any_of(unreadable.begin(), unreadable.end(), [&rel](const std::string& u) {
            return u.empty() || rel == u || isDayOf(rel, u) ||
                   (rel.size() > u.size() && rel.compare(0, u.size(), u) == 0 &&
                    rel[u.size()] == '/');
        });
    };

    SiteState old;
    {
        SiteFault fault;
        const int fd = site.openToRead(kStateName, fault);
        // Something else in the state file's place is told when the state
        // is written.
        if (fd < 0 && fault.err != ENOENT && fault.err != ELOOP && fault.err != EEXIST &&
            fault.err != EISDIR) {
            siteFailed(fault);
        }
        std::size_t bad = 0;
        std::size_t firstBad = 0;
        old = loadState(fd, [&](std::size_t line) { firstBad = bad++ == 0 ? line : firstBad; });
        if (bad == 1) {
            reporter.note(site.shown(kStateName),
                          "line " + std::to_string(firstBad) +
                              " is no record of a page of this site: ignored, its log built as "
                              "if new");
        } else if (bad > 1) {
            reporter.note(site.shown(kStateName),
                          std::to_string(bad) + " lines from line " + std::to_string(firstBad) +
                              " on are no records of pages of this site: ignored, their logs "
                              "built as if new");
        }
    }

    // What the walk could not read is not gone: the logs it held the last
    // time stay in the site as they were, their channels and indexes with
    // them, until a run can read them again.
    std::set<std::string> unread;
    if (!unreadable.empty()) {
        const std::size_t found = logs.size();
        for (const auto& [rel, built] : old) {
            const LogFile log = logAt(rel, built.size, built.mtimeNs);
            if (wasUnreadable(rel) && options.patterns.matches(log.name.c_str()) &&
                !std::binary_search(
                    logs.begin(), logs.begin() + static_cast<std::ptrdiff_t>(found), log,
                    [](const LogFile& a, const LogFile& b) { return a.rel < b.rel; })) {
                logs.push_back(log);
                unread.insert(rel);
            }
        }
        std::sort(logs.begin(), logs.end(),
                  [](const LogFile& a, const LogFile& b) { return a.rel < b.rel; });
    }
    const std::string title = lastPart(realLogs);
    leaveOutClashes(logs, options.search, [&](const LogFile& log, const char* reason) {
        reporter.fail(options.logDir + "/" + log.rel, reason);
    });
    splitDays(
        options.logDir, logs,
        [&](const LogFile& log) {
            const auto found = old.find(log.rel);
            return !options.force && found != old.end() && found->second.size == log.size &&
                   found->second.mtimeNs == log.mtimeNs;
        },
        [&](const std::string& path, const char* reason) {
            reporter.fail(path, reason);
            unreadable.push_back(path.substr(options.logDir.size() + 1));
        });
    const std::vector<Channel> channels = groupChannels(logs, title);

    // What a run killed outright left of its temporary files, in every
    // folder where the site writes or wrote.
    {
        std::set<std::string> folders{""};
        const auto folderOf = [](const std::string& rel) {
            const std::size_t slash = rel.rfind('/');
            return slash == std::string::npos ? std::string() : rel.substr(0, slash);
        };
        for (const LogFile& log : logs) {
            folders.insert(log.folder);
        }
        for (const auto& [rel, built] : old) {
            folders.insert(folderOf(rel));
            folders.insert(folderOf(built.index));
        }
        for (const std::string& index : siteIndexes(channels)) {
            folders.insert(folderOf(index));
        }
        for (const std::string& folder : folders) {
            site.removeTemporaries(folder);
        }
    }

    const auto failSearch = [&](const std::string& path, const std::string& reason) {
        reporter.fail(path, reason);
    };
    // Before the pages: with the search gone, a page may stand where one
    // of its files stood.
    if (!options.search) {
        removeSearch(site, failSearch);
    }
    SiteNames pages(site);
    const std::string look = joinArgs(options.pageArgs);
    PagePlan plan = planPages(channels, logs, old, unread, look, options.force,
                              [&pages](const std::string& page) { return pages.has(page); });
    SiteState& now = plan.now;  // what the site holds at the end of the run
    std::size_t upToDate = plan.upToDate;
    Pool pool(options, logs, reporter);
    std::size_t pagesBuilt = 0;
    std::uint64_t bytesBuilt = 0;
    // By log: the pages built so far, and the logs given to the pool.
    std::vector<bool> builtLog(logs.size());
    std::vector<bool> converted(logs.size());
    const auto convert = [&](std::vector<Job>& jobs) {
        // A page whose place the site cannot write to is told, and not
        // built.
        jobs.erase(std::remove_if(jobs.begin(), jobs.end(),
                                  [&](const Job& job) {
                                      SiteFault fault;
                                      if (site.prepare(pageOf(logs[job.log]), fault) == 0) {
                                          return false;
                                      }
                                      siteFailed(fault);
                                      return true;
                                  }),
                   jobs.end());
        orderJobs(jobs, logs);
        for (const Job& job : jobs) {
            converted[job.log] = true;
        }
        pool.run(jobs, [&](const Job& job, std::int64_t lines) {
            Built page = job.built;
            page.lines = lines;
            now[pageKey(logs[job.log])] = std::move(page);
            if (!builtLog[job.log]) {
                builtLog[job.log] = true;
                ++pagesBuilt;
                bytesBuilt += logs[job.log].size;
            }
            if (options.verbose) {
                reporter.listed("built", pageOf(logs[job.log]));
            }
        });
        std::vector<Job>().swap(jobs);
    };
    convert(plan.jobs);

    // A log whose conversion failed keeps its old page, which stays linked;
    // one that has none is linked from nowhere: its neighbours, given links
    // to the page it was to have, are built again with links past it. The
    // next run tries it again, as it has no record, or one out of date.
    std::vector<bool> pageless(logs.size());
    if (stopSignal() == 0) {
        SiteNames standing(site);
        std::set<std::string> held = unread;
        bool any = false;
        for (std::size_t i = 0; i < logs.size(); ++i) {
            if (!converted[i] || builtLog[i]) {
                continue;
            }
            const std::string key = pageKey(logs[i]);
            held.insert(key);
            if (now.count(key) == 0 || !standing.has(pageOf(logs[i]))) {
                now.erase(key);
                pageless[i] = true;
                any = true;
            }
        }
        if (any) {
            PagePlan again =
                planPages(channels, logs, now, held, look, false,
                          [&standing](const std::string& page) { return standing.has(page); });
            // Those counted as current are built after all.
            for (const Job& job : again.jobs) {
                const auto found = now.find(pageKey(logs[job.log]));
                if (!builtLog[job.log] && found != now.end() && found->second.mtimeNs != -1) {
                    --upToDate;
                }
            }
            now = std::move(again.now);
            convert(again.jobs);
        }
    }

    const auto saveState = [&](const SiteState& state) {
        const std::string text = formatState(state);
        if (SiteFault fault;
            !site.holds(kStateName, text) && site.replace(kStateName, text, fault) != 0) {
            siteFailed(fault);
        }
    };

    std::size_t removed = 0;
    std::size_t indexesWritten = 0;
    if (stopSignal() != 0) {
        // The pages of logs that are gone are still there: so are their
        // records, for the next run to remove them.
        for (const auto& [rel, built] : old) {
            now.emplace(rel, built);
        }
        saveState(now);
        result.stoppedBy = stopSignal();
        result.status = 1;
        ::close(lock);
        return result;
    }

    // The pages of logs that are gone, and the indexes of channels gone
    // with them; only regular files, and none that this run's site holds
    // under the same name.
    const auto removeFile = [&](const std::string& rel) {
        SiteFault fault;
        const int err = site.remove(rel, fault);
        if (err == 0 && options.verbose) {
            reporter.listed("removed", rel);
        } else if (err != 0 && err != ENOENT) {
            siteFailed(fault);
        }
        return err;
    };
    const Removals removals = planRemovals(old, logs, channels);
    for (const std::string& rel : removals.pages) {
        const int err = removeFile(rel + ".html");
        if (err == 0) {
            ++removed;
        } else if (err != ENOENT && err != ELOOP && err != EEXIST && err != EISDIR) {
            // Tried again by the next run; what stands there in the page's
            // place is not the site's, and stays.
            now[rel] = old.at(rel);
        }
    }
    // What grows with the archive is held once, as far as it can be: the
    // old records have been read, and the state about to be written is made
    // from the new ones.
    old.clear();
    for (const std::string& index : removals.indexes) {
        if (removeFile(index) == 0) {
            ++removed;
        }
    }

    // Each index is written only where it would change.
    const auto writeIndex = [&](const std::string& rel, const std::string& content) {
        if (site.holds(rel, content)) {
            return;
        }
        if (SiteFault fault; site.replace(rel, content, fault) != 0) {
            siteFailed(fault);
            return;
        }
        ++indexesWritten;
        if (options.verbose) {
            reporter.listed("index", rel);
        }
    };
    for (const Channel& channel : channels) {
        std::vector<DayEntry> days;
        for (const std::size_t i : channel.logs) {
            const auto found = now.find(pageKey(logs[i]));
            days.push_back({&logs[i], pageless[i] ? std::string() : pageOf(logs[i]),
                            found != now.end() ? found->second.lines : -1});
        }
        writeIndex(channel.index, channelIndexPage(channel, days, options.search));
    }
    writeIndex(std::string(kTopIndex), topIndexPage(options.title.empty() ? title : options.title,
                                                    channels, logs, options.search));
    if (options.search) {
        writeSearch({&site, &channels, &logs, &now, options.jobs, options.force, options.verbose,
                     failSearch, [] { return stopSignal() != 0; }});
    }
    saveState(now);
    pool.reap();
    ::close(lock);

    if (!options.quiet) {
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("korvane-site: %s in %s: %s (%s), %zu current, %zu removed, %s, %s; %.2f s\n",
                    counted(logFiles(logs), "log", "logs").c_str(),
                    counted(channels.size(), "channel", "channels").c_str(),
                    counted(pagesBuilt, "page built", "pages built").c_str(),
                    humanSize(static_cast<double>(bytesBuilt)).c_str(), upToDate, removed,
                    counted(indexesWritten, "index written", "indexes written").c_str(),
                    counted(reporter.failures(), "failure", "failures").c_str(), seconds);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        reporter.fail("standard output", std::strerror(errno));
    }
    result.status = reporter.failures() != 0 ? 1 : 0;
    // A stop that came once the conversions were done found nothing left
    // to stop; the run still ends as it asked.
    result.stoppedBy = stopSignal();
    return result;
}

}  // namespace korvane::site
