#include "build.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console.h"
#include "convert.h"
#include "days.h"
#include "html.h"
#include "search_index.h"
#include "sitedir.h"
#include "state.h"
#include "worker.h"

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

volatile std::sig_atomic_t gStop = 0;

void askToStop(int sig) {
    gStop = sig;
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The messages of a run: failures on standard error, in one shape; the
// progress line, on a terminal, is cleared before each.
class Reporter {
  public:
    explicit Reporter(bool progress) : progress_(progress) {}

    void fail(std::string_view name, std::string_view reason) {
        clearProgress();
        std::string line = "korvane-site: ";
        if (!name.empty()) {
            line += shownName(name);
            line += ": "sv;
        }
        line.append(reason);
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
        ++failures_;
    }

    // A line of -v: what was done, and to which file.
    void listed(std::string_view done, std::string_view name) {
        clearProgress();
        const std::string shown = shownName(name);
        std::printf("%.*s %s\n", static_cast<int>(done.size()), done.data(), shown.c_str());
        // Line by line, for whoever follows the list as it grows.
        std::fflush(stdout);
    }

    void progress(std::string_view line) {
        if (!progress_) {
            return;
        }
        std::fprintf(stderr, "\r%.*s\x1b[K", static_cast<int>(line.size()), line.data());
        std::fflush(stderr);
        shown_ = true;
    }

    void clearProgress() {
        if (shown_) {
            std::fputs("\r\x1b[K", stderr);
            std::fflush(stderr);
            shown_ = false;
        }
    }

    // What is told without being a failure of the run.
    void note(std::string_view name, std::string_view reason) {
        const std::size_t failures = failures_;
        fail(name, reason);
        failures_ = failures;
    }

    std::size_t failures() const { return failures_; }

  private:
    bool progress_;
    bool shown_ = false;
    std::size_t failures_ = 0;
};

// One log to convert, and the links its page is given.
struct Job {
    std::size_t log;  // into the log list
    Built built;      // what the page is made from
    std::size_t day;  // its place in its channel
    DayPageText text;
};

// The logs a worker holds: the one it converts and the next, so that it
// never waits for this process between two logs. More measured no faster,
// even on logs of one line.
constexpr std::size_t kQueued = 2;

struct Worker {
    pid_t pid = -1;
    int jobs = -1;                  // where it is given its logs
    int results = -1;               // where it answers
    std::string pending;            // an answer not yet whole
    std::string outgoing;           // jobs given but not yet written to it
    std::deque<std::size_t> queue;  // the jobs given, in the order it answers them
    bool spawned = false;           // from the binary, rather than a copy of the run
    bool answered = false;
};

class Pool {
  public:
    Pool(const SiteOptions& options, const std::vector<LogFile>& logs, std::vector<Job>& jobs,
         Reporter& reporter)
        : options_(options), logs_(logs), jobs_(jobs), reporter_(reporter) {
        for (const Job& job : jobs_) {
            totalBytes_ += logs_[job.log].size;
        }
    }

    ~Pool() { reap(); }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // Runs every job; `done(job, lines)` for each page that was written.
    // Returns once each has its answer; the workers may still be ending.
    template <typename Done>
    void run(Done done) {
        const Clock::time_point start = Clock::now();
        Clock::time_point shown{};
        bool forwarded = false;
        const std::size_t wanted = std::min<std::size_t>(options_.jobs, jobs_.size());
        // Fewer workers than asked for still convert everything; none is a
        // failure of its own.
        int err = 0;
        while (workers_.size() < wanted && (err = startWorker()) == 0) {
        }
        if (workers_.empty() && wanted > 0) {
            reporter_.fail("", std::string("cannot start a conversion: ") + std::strerror(err));
        }
        for (Worker& w : workers_) {
            handOut(w);
        }
        // Once stopped, until every worker has ended, for the answers of
        // those that finished before the stop.
        while (!workers_.empty() && (forwarded || gStop != 0 || busy())) {
            if (gStop != 0 && !forwarded) {
                // Each stops at once and leaves its old page; a signal from
                // the terminal has reached them already.
                for (const Worker& w : workers_) {
                    ::kill(w.pid, SIGINT);
                }
                forwarded = true;
            }
            wait(done);
            if (Clock::now() - shown >= std::chrono::milliseconds(100)) {
                shown = Clock::now();
                showProgress(start);
            }
        }
        // Where no worker could be started again for them.
        for (std::size_t index; gStop == 0 && nextJob(index);) {
            reporter_.fail(inOf(index), "not converted: no process to convert it on");
        }
        reporter_.clearProgress();
    }

    std::uint64_t bytesDone() const { return doneBytes_; }
    std::size_t pagesDone() const { return doneJobs_; }

    // Waits for the workers, each told that there is nothing more.
    void reap() {
        for (Worker& w : workers_) {
            if (w.jobs >= 0) {
                ::close(w.jobs);
            }
            if (w.results >= 0) {
                ::close(w.results);
            }
            while (::waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        workers_.clear();
    }

  private:
    bool busy() const {
        return std::any_of(workers_.begin(), workers_.end(),
                           [](const Worker& w) { return !w.queue.empty(); });
    }

    // The next job to hand out: one that a worker that ended left undone
    // first, then the rest in order.
    bool nextJob(std::size_t& index) {
        if (!returned_.empty()) {
            index = returned_.back();
            returned_.pop_back();
            return true;
        }
        if (next_ < jobs_.size()) {
            index = next_++;
            return true;
        }
        return false;
    }

    std::string inOf(std::size_t job) const {
        return options_.logDir + "/" + logs_[jobs_[job].log].rel;
    }

    // A worker from the program's own binary, so that it starts with a
    // memory of its own rather than a copy of this one's, which holds the
    // whole archive's list. Where that binary cannot be run again, the copy
    // converts all the same. Returns 0 or the errno of the failure.
    int startWorker() {
        int jobPipe[2];
        int resultPipe[2];
        if (::pipe2(jobPipe, O_CLOEXEC) != 0) {
            return errno;
        }
        if (::pipe2(resultPipe, O_CLOEXEC) != 0) {
            const int err = errno;
            ::close(jobPipe[0]);
            ::close(jobPipe[1]);
            return err;
        }
        // Everything the child needs is made before it exists.
        const std::string variable = std::string(kWorkerVariable) + "=" +
                                     std::to_string(jobPipe[0]) + "," +
                                     std::to_string(resultPipe[1]);
        std::vector<char*> env;
        const std::size_t nameSize = std::strlen(kWorkerVariable);
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::strncmp(*e, kWorkerVariable, nameSize) != 0 || (*e)[nameSize] != '=') {
                env.push_back(*e);
            }
        }
        env.push_back(const_cast<char*>(variable.c_str()));
        env.push_back(nullptr);
        char name[] = "korvane-site";
        char* argv[] = {name, nullptr};
        pid_t pid = forkOnly_ ? -1 : spawn(jobPipe[0], resultPipe[1], argv, env.data());
        const bool spawned = pid >= 0;
        if (!spawned) {
            pid = forkWorker(jobPipe, resultPipe);
        }
        const int forkErr = errno;
        ::close(jobPipe[0]);
        ::close(resultPipe[1]);
        if (pid < 0) {
            ::close(jobPipe[1]);
            ::close(resultPipe[0]);
            return forkErr;
        }
        Worker w;
        w.pid = pid;
        w.jobs = jobPipe[1];
        w.results = resultPipe[0];
        // This process never waits on a worker: what does not fit is
        // written once the worker has read some.
        ::fcntl(w.jobs, F_SETFL, ::fcntl(w.jobs, F_GETFL) | O_NONBLOCK);
        w.spawned = spawned;
        workers_.push_back(std::move(w));
        return 0;
    }

    // The worker as a new program, with the stop signals' default actions
    // and the two descriptors kept open for it. Spawned, rather than forked,
    // it never holds a copy of this process's memory, not even for the
    // moment before it starts. Returns its id, or -1.
    static pid_t spawn(int jobs, int results, char** argv, char** env) {
        posix_spawn_file_actions_t files;
        posix_spawnattr_t attributes;
        if (::posix_spawn_file_actions_init(&files) != 0) {
            return -1;
        }
        if (::posix_spawnattr_init(&attributes) != 0) {
            ::posix_spawn_file_actions_destroy(&files);
            return -1;
        }
        sigset_t defaults;
        sigset_t mask;
        ::sigemptyset(&defaults);
        ::sigprocmask(SIG_SETMASK, nullptr, &mask);
        for (const int sig : kStopSignals) {
            ::sigaddset(&defaults, sig);
            ::sigdelset(&mask, sig);
        }
        pid_t pid = -1;
        // A descriptor duplicated onto itself loses its close-on-exec flag.
        if (::posix_spawn_file_actions_adddup2(&files, jobs, jobs) == 0 &&
            ::posix_spawn_file_actions_adddup2(&files, results, results) == 0 &&
            ::posix_spawnattr_setsigdefault(&attributes, &defaults) == 0 &&
            ::posix_spawnattr_setsigmask(&attributes, &mask) == 0 &&
            ::posix_spawnattr_setflags(&attributes,
                                       POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0 &&
            ::posix_spawn(&pid, "/proc/self/exe", &files, &attributes, argv, env) != 0) {
            pid = -1;
        }
        ::posix_spawnattr_destroy(&attributes);
        ::posix_spawn_file_actions_destroy(&files);
        return pid;
    }

    // Where the program's binary cannot be run again: a copy of this
    // process converts all the same. Returns its id, or -1.
    pid_t forkWorker(const int jobPipe[2], const int resultPipe[2]) {
        std::fflush(nullptr);
        // Held back until the child has the default actions again, so that a
        // Ctrl-C never only sets a flag in a child that goes on converting.
        sigset_t held;
        sigset_t saved;
        ::sigemptyset(&held);
        for (const int sig : kStopSignals) {
            ::sigaddset(&held, sig);
        }
        ::sigprocmask(SIG_BLOCK, &held, &saved);
        const pid_t pid = ::fork();
        if (pid == 0) {
            for (const int sig : kStopSignals) {
                ::signal(sig, SIG_DFL);
            }
            ::sigprocmask(SIG_SETMASK, &saved, nullptr);
            // The other workers' ends, which the copy would keep open: theirs
            // would then never see the end of their jobs.
            for (const Worker& w : workers_) {
                ::close(w.jobs);
                ::close(w.results);
            }
            ::close(jobPipe[1]);
            ::close(resultPipe[0]);
            ::_exit(runWorker(jobPipe[0], resultPipe[1]));
        }
        const int err = errno;
        ::sigprocmask(SIG_SETMASK, &saved, nullptr);
        errno = err;
        return pid;
    }

    // Gives `w` logs until it holds its share, or tells it the end of its
    // work.
    void handOut(Worker& w) {
        std::size_t index;
        while (w.jobs >= 0 && w.queue.size() < kQueued) {
            if (gStop != 0 || !nextJob(index)) {
                if (w.queue.empty()) {
                    ::close(w.jobs);
                    w.jobs = -1;
                }
                break;
            }
            give(w, index);
        }
        flush(w);
    }

    // The page options for a page in `folder`: a stylesheet relative to the
    // site's top reached from there.
    PageArgs pageArgsFor(const std::string& folder) const {
        PageArgs args = options_.pageArgs;
        constexpr std::string_view kStylesheet = "--stylesheet=";
        for (std::string& arg : args) {
            if (arg.compare(0, kStylesheet.size(), kStylesheet) == 0) {
                arg = std::string(kStylesheet) +
                      stylesheetFrom(folder, std::string_view(arg).substr(kStylesheet.size()));
            }
        }
        return args;
    }

    void give(Worker& w, std::size_t index) {
        const Job& job = jobs_[index];
        const LogFile& log = logs_[job.log];
        PageJob message;
        message.in = options_.logDir + "/" + log.rel;
        message.out = options_.siteDir + "/" + pageOf(log);
        message.site = options_.siteDir;
        message.page = pageOf(log);
        message.title = job.text.title;
        message.from = log.from;
        message.size = log.day.empty() ? 0 : log.size;
        message.prev = job.built.prev;
        message.next = job.built.next;
        message.index = relativeLink(log.folder, job.built.index);
        message.prevLabel = job.text.prev;
        message.nextLabel = job.text.next;
        message.indexLabel = job.text.index;
        message.options = joinArgs(pageArgsFor(log.folder));
        w.queue.push_back(index);
        w.outgoing += encodeJob(message);
    }

    // Writes what `w` has been given, as far as its pipe takes it now.
    static void flush(Worker& w) {
        std::size_t done = 0;
        while (w.jobs >= 0 && done < w.outgoing.size()) {
            const ssize_t n = ::write(w.jobs, w.outgoing.data() + done, w.outgoing.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (errno == EAGAIN) {
                break;
            } else if (errno != EINTR) {
                // A worker that has gone is found when its answers end; its
                // logs are seen to then.
                done = w.outgoing.size();
            }
        }
        w.outgoing.erase(0, done);
    }

    // Reads what the workers answer; a worker whose answers ended is
    // reaped.
    template <typename Done>
    void wait(Done done) {
        // For each worker its answers, and its pipe of jobs where some wait
        // to be written.
        std::vector<pollfd> fds;
        for (const Worker& w : workers_) {
            fds.push_back({w.results, POLLIN, 0});
            fds.push_back({w.outgoing.empty() ? -1 : w.jobs, POLLOUT, 0});
        }
        if (::poll(fds.data(), fds.size(), 100) < 0) {
            return;  // a signal: the loop looks at it
        }
        char buffer[65536];
        for (std::size_t i = 0; i < workers_.size(); ++i) {
            Worker& w = workers_[i];
            if (fds[2 * i + 1].revents != 0) {
                flush(w);
            }
            if (fds[2 * i].revents == 0) {
                continue;
            }
            const ssize_t n = ::read(w.results, buffer, sizeof buffer);
            if (n > 0) {
                w.pending.append(buffer, static_cast<std::size_t>(n));
                std::string message;
                while (takeMessage(w.pending, message)) {
                    if (w.queue.empty()) {
                        continue;  // an answer to nothing asked
                    }
                    const std::size_t job = w.queue.front();
                    w.queue.pop_front();
                    w.answered = true;
                    PageResult result;
                    if (!decodeResult(message, result)) {
                        result = PageResult{};
                    }
                    finish(job, result, done);
                }
                // Its next logs, all in one write.
                handOut(w);
            } else if (n == 0 || errno != EINTR) {
                ::close(w.results);
                w.results = -1;
            }
        }
        for (std::size_t i = 0; i < workers_.size();) {
            if (workers_[i].results >= 0) {
                ++i;
                continue;
            }
            const Worker w = std::move(workers_[i]);
            workers_.erase(workers_.begin() + static_cast<std::ptrdiff_t>(i));
            ended(w);
        }
    }

    // A worker whose answers ended: at the end of its work, stopped, or
    // gone wrong.
    void ended(const Worker& w) {
        if (w.jobs >= 0) {
            ::close(w.jobs);
        }
        int status = 0;
        while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (w.queue.empty()) {
            return;
        }
        if (gStop == 0 && w.spawned && !w.answered && !WIFSIGNALED(status)) {
            // What runs as /proc/self/exe is not this program: under a
            // debugger or an emulator, say. Its logs go to copies of this
            // process, from now on.
            forkOnly_ = true;
            returned_.insert(returned_.end(), w.queue.rbegin(), w.queue.rend());
            if (startWorker() == 0) {
                handOut(workers_.back());
            }
            return;
        }
        const std::size_t job = w.queue.front();
        if (WIFSIGNALED(status)) {
            if (gStop == 0) {
                reporter_.fail(inOf(job),
                               std::string("stopped by signal: ") + ::strsignal(WTERMSIG(status)));
            }
        } else {
            reporter_.fail(inOf(job), "not converted");
        }
        // The one it converted is told; those it had not begun go to
        // another, and the rest still have their conversions.
        returned_.insert(returned_.end(), w.queue.rbegin(), w.queue.rend() - 1);
        if (gStop == 0 && (next_ < jobs_.size() || !returned_.empty()) && startWorker() == 0) {
            handOut(workers_.back());
        }
    }

    template <typename Done>
    void finish(std::size_t index, const PageResult& result, Done done) {
        const Job& job = jobs_[index];
        const LogFile& log = logs_[job.log];
        if (result.status == 0 && result.lines >= 0) {
            ++doneJobs_;
            doneBytes_ += log.size;
            done(job, result.lines);
            return;
        }
        // The conversion's own reasons, each "korvane: NAME: reason".
        bool told = false;
        std::string_view text = result.reasons;
        while (!text.empty()) {
            const std::size_t end = std::min(text.find('\n'), text.size());
            std::string_view line = text.substr(0, end);
            text.remove_prefix(std::min(end + 1, text.size()));
            if (line.substr(0, 9) == "korvane: "sv) {
                line.remove_prefix(9);
            }
            if (!line.empty()) {
                reporter_.fail("", line);
                told = true;
            }
        }
        if (!told) {
            reporter_.fail(inOf(index), "not converted");
        }
    }

    void showProgress(Clock::time_point start) {
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const double rate = seconds > 0 ? static_cast<double>(doneBytes_) / seconds : 0;
        std::string line = std::to_string(doneJobs_) + "/" + std::to_string(jobs_.size()) +
                           " logs, " + humanSize(static_cast<double>(doneBytes_)) + " of " +
                           humanSize(static_cast<double>(totalBytes_)) + ", " + humanSize(rate) +
                           "/s";
        if (rate > 0) {
            const double left = static_cast<double>(totalBytes_ - doneBytes_) / rate;
            char text[32];
            std::snprintf(text, sizeof text, ", %.0f s left", left);
            line += text;
        }
        reporter_.progress(line);
    }

    const SiteOptions& options_;
    const std::vector<LogFile>& logs_;
    std::vector<Job>& jobs_;
    Reporter& reporter_;
    std::vector<Worker> workers_;
    std::size_t next_ = 0;               // the next job to hand out
    std::vector<std::size_t> returned_;  // jobs given to a worker that ended before them
    bool forkOnly_ = false;              // once a spawned worker turned out to be no worker
    std::uint64_t totalBytes_ = 0;
    std::uint64_t doneBytes_ = 0;
    std::size_t doneJobs_ = 0;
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
    struct sigaction stop {};
    stop.sa_handler = askToStop;
    for (const int sig : kStopSignals) {
        struct sigaction previous {};
        if (::sigaction(sig, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
            ::sigaction(sig, &stop, nullptr);
        }
    }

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
    std::set<std::string> indexes{std::string(kTopIndex)};
    for (const Channel& channel : channels) {
        indexes.insert(channel.index);
    }
    // Whether `rel` is a file that this run's site holds: what was made of
    // another log or of a channel before is never removed once it is that.
    std::set<std::string> present;  // the records of this run's pages
    for (const LogFile& log : logs) {
        present.insert(pageKey(log));
    }
    const auto isOutput = [&](const std::string& rel) {
        constexpr std::string_view kHtml = ".html";
        if (indexes.count(rel) != 0) {
            return true;
        }
        return rel.size() > kHtml.size() &&
               rel.compare(rel.size() - kHtml.size(), kHtml.size(), kHtml.data()) == 0 &&
               present.count(rel.substr(0, rel.size() - kHtml.size())) != 0;
    };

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
        for (const std::string& index : indexes) {
            folders.insert(folderOf(index));
        }
        for (const std::string& folder : folders) {
            site.removeTemporaries(folder);
        }
    }

    SiteState now;  // what the site holds at the end of the run
    std::vector<Job> jobs;
    // Pages found up to date; what failed before its conversion is not.
    std::size_t upToDate = 0;
    SiteNames pages(site);
    for (const Channel& channel : channels) {
        for (std::size_t k = 0; k < channel.logs.size(); ++k) {
            const LogFile& log = logs[channel.logs[k]];
            const std::string key = pageKey(log);
            const auto found = old.find(key);
            if (unread.count(key) != 0) {
                now[key] = found->second;
                continue;
            }
            Built want;
            want.size = log.size;
            want.mtimeNs = log.day.empty() ? log.mtimeNs : 0;
            want.sum = log.sum;
            if (k > 0) {
                want.prev = relativeLink(log.folder, pageOf(logs[channel.logs[k - 1]]));
            }
            if (k + 1 < channel.logs.size()) {
                want.next = relativeLink(log.folder, pageOf(logs[channel.logs[k + 1]]));
            }
            want.index = channel.index;
            want.look = joinArgs(options.pageArgs);
            const bool current = !options.force && found != old.end() && found->second == want &&
                                 pages.has(pageOf(log));
            if (current) {
                now[key] = found->second;
                ++upToDate;
                continue;
            }
            if (found != old.end()) {
                // Until it is built again, the old page is what the site
                // has, and it is out of date.
                now[key] = found->second;
                now[key].mtimeNs = -1;
            }
            if (SiteFault fault; site.prepare(pageOf(log), fault) != 0) {
                siteFailed(fault);
                continue;
            }
            jobs.push_back({channel.logs[k], std::move(want), k, dayPageText(channel, logs, k)});
        }
    }

    // The largest first, so that the last to finish is a small one and no
    // processor idles long at the end while another still converts. Among
    // logs of one size, the channels take turns: the pages of one folder
    // are named one at a time, and workers on one channel's days would wait
    // on each other for its folder.
    std::stable_sort(jobs.begin(), jobs.end(), [&logs](const Job& a, const Job& b) {
        const std::uint64_t sizeA = logs[a.log].size;
        const std::uint64_t sizeB = logs[b.log].size;
        return sizeA != sizeB ? sizeA > sizeB : a.day < b.day;
    });
    Pool pool(options, logs, jobs, reporter);
    pool.run([&](const Job& job, std::int64_t lines) {
        Built built = job.built;
        built.lines = lines;
        now[pageKey(logs[job.log])] = std::move(built);
        if (options.verbose) {
            reporter.listed("built", pageOf(logs[job.log]));
        }
    });
    std::vector<Job>().swap(jobs);

    const auto saveState = [&](const SiteState& state) {
        const std::string text = formatState(state);
        if (SiteFault fault;
            !site.holds(kStateName, text) && site.replace(kStateName, text, fault) != 0) {
            siteFailed(fault);
        }
    };

    std::size_t removed = 0;
    std::size_t indexesWritten = 0;
    if (gStop != 0) {
        // The pages of logs that are gone are still there: so are their
        // records, for the next run to remove them.
        for (const auto& [rel, built] : old) {
            now.emplace(rel, built);
        }
        saveState(now);
        result.stoppedBy = gStop;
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
    std::set<std::string> oldIndexes;
    for (const auto& [rel, built] : old) {
        oldIndexes.insert(built.index);
        const std::string page = rel + ".html";
        if (isOutput(page)) {
            continue;
        }
        const int err = removeFile(page);
        if (err == 0) {
            ++removed;
        } else if (err != ENOENT && err != ELOOP && err != EEXIST && err != EISDIR) {
            // Tried again by the next run; what stands there in the page's
            // place is not the site's, and stays.
            now[rel] = built;
        }
    }
    // An index that moved leaves its old name to whatever took it, a page
    // among them.
    for (const LogFile& log : logs) {
        oldIndexes.erase(pageOf(log));
    }
    // What grows with the archive is held once, as far as it can be: the
    // old records have been read, and the state about to be written is made
    // from the new ones.
    old.clear();
    for (const std::string& index : oldIndexes) {
        if (!index.empty() && !isOutput(index) && removeFile(index) == 0) {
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
            days.push_back(
                {&logs[i], pageOf(logs[i]), found != now.end() ? found->second.lines : -1});
        }
        writeIndex(channel.index, channelIndexPage(channel, days, options.search));
    }
    writeIndex(std::string(kTopIndex), topIndexPage(options.title.empty() ? title : options.title,
                                                    channels, logs, options.search));
    const auto failSearch = [&](const std::string& path, const std::string& reason) {
        reporter.fail(path, reason);
    };
    if (options.search) {
        writeSearch({&site, &channels, &logs, &now, options.jobs, options.force, options.verbose,
                     failSearch, [] { return gStop != 0; }});
    } else {
        removeSearch(site, failSearch);
    }
    saveState(now);
    pool.reap();
    ::close(lock);

    if (!options.quiet) {
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("korvane-site: %s in %s: %s (%s), %zu current, %zu removed, %s, %s; %.2f s\n",
                    counted(logFiles(logs), "log", "logs").c_str(),
                    counted(channels.size(), "channel", "channels").c_str(),
                    counted(pool.pagesDone(), "page built", "pages built").c_str(),
                    humanSize(static_cast<double>(pool.bytesDone())).c_str(), upToDate, removed,
                    counted(indexesWritten, "index written", "indexes written").c_str(),
                    counted(reporter.failures(), "failure", "failures").c_str(), seconds);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        reporter.fail("standard output", std::strerror(errno));
    }
    result.status = reporter.failures() != 0 ? 1 : 0;
    // A stop that came once the conversions were done found nothing left
    // to stop; the run still ends as it asked.
    result.stoppedBy = gStop;
    return result;
}

}  // namespace korvane::site
