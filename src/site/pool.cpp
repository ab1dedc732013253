// The pool of worker processes and the stop signals (pool.h): the workers
// started, given their logs through pipes, answered, and started again where
// one ends before its logs are done or could not be started; a log converted
// here where none runs.
#include "pool.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "html.h"
#include "worker.h"

namespace korvane::site {

namespace {

using namespace std::string_view_literals;
using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t gStop = 0;

void askToStop(int sig) {
    gStop = sig;
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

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

}  // namespace

class Pool::Workers {
  public:
    Workers(const SiteOptions& options, const std::vector<LogFile>& logs, Reporter& reporter)
        : options_(options), logs_(logs), reporter_(reporter) {}

    ~Workers() { reap(); }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    void run(const std::vector<Job>& jobs, const Done& done) {
        // Those that the last jobs left ending hold no process from these.
        reap();
        jobs_ = &jobs;
        next_ = 0;
        returned_.clear();
        totalBytes_ = 0;
        doneBytes_ = 0;
        doneJobs_ = 0;
        for (const Job& job : jobs) {
            totalBytes_ += logs_[job.log].size;
        }
        const Clock::time_point began = Clock::now();
        Clock::time_point shown{};
        bool forwarded = false;
        const std::size_t wanted = std::min<std::size_t>(options_.jobs, jobs.size());
        for (;;) {
            if (gStop != 0 && !forwarded) {
                // Each stops at once and leaves its old page; a signal from
                // the terminal has reached them already.
                for (const Worker& w : workers_) {
                    ::kill(w.pid, SIGINT);
                }
                forwarded = true;
            }
            // Fewer workers than asked for still convert everything. One
            // that could not be started, for want of a process say, is
            // tried again once another has answered or ended.
            while (gStop == 0 && workers_.size() < wanted && hasJob() && start()) {
                handOut(workers_.back());
            }
            if (workers_.empty()) {
                // Not one runs: the log is converted here, as a worker
                // would, and a worker is tried again for the next.
                std::size_t index;
                if (gStop != 0 || !nextJob(index)) {
                    break;
                }
                finish(index, converter_.convert(pageJob(index)), done);
            } else if (forwarded || busy() || hasJob()) {
                // Once stopped, until every worker has ended, for the
                // answers of those that finished before the stop.
                wait(done);
            } else {
                break;
            }
            if (Clock::now() - shown >= std::chrono::milliseconds(100)) {
                shown = Clock::now();
                showProgress(began);
            }
        }
        reporter_.clearProgress();
    }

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
    // Starts a worker, and says under -v, once, why one could not be.
    bool start() {
        const int err = startWorker();
        if (err == 0) {
            return true;
        }
        if (options_.verbose && !toldFewer_) {
            const std::string reason = std::strerror(err);
            reporter_.said(workers_.empty()
                               ? "no worker could be started (" + reason +
                                     "): the logs are converted by this process"
                               : "only " + std::to_string(workers_.size()) + " of " +
                                     std::to_string(options_.jobs) + " workers could be started (" +
                                     reason + "): the logs go to those");
        }
        toldFewer_ = true;
        return false;
    }

    bool busy() const {
        return std::any_of(workers_.begin(), workers_.end(),
                           [](const Worker& w) { return !w.queue.empty(); });
    }

    bool hasJob() const { return !returned_.empty() || next_ < jobs_->size(); }

    // The next job to hand out: one that a worker that ended left undone
    // first, then the rest in order.
    bool nextJob(std::size_t& index) {
        if (!returned_.empty()) {
            index = returned_.back();
            returned_.pop_back();
            return true;
        }
        if (next_ < jobs_->size()) {
            index = next_++;
            return true;
        }
        return false;
    }

    std::string inOf(std::size_t job) const {
        return options_.logDir + "/" + logs_[(*jobs_)[job].log].rel;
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

    PageJob pageJob(std::size_t index) const {
        const Job& job = (*jobs_)[index];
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
        return message;
    }

    void give(Worker& w, std::size_t index) {
        w.queue.push_back(index);
        w.outgoing += encodeJob(pageJob(index));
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
    void wait(const Done& done) {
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
    }

    void finish(std::size_t index, const PageResult& result, const Done& done) {
        const Job& job = (*jobs_)[index];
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
        std::string line = std::to_string(doneJobs_) + "/" + std::to_string(jobs_->size()) +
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
    Reporter& reporter_;
    const std::vector<Job>* jobs_ = nullptr;  // those of the run under way
    std::vector<Worker> workers_;
    PageConverter converter_;            // where no worker runs
    std::size_t next_ = 0;               // the next job to hand out
    std::vector<std::size_t> returned_;  // jobs given to a worker that ended before them
    bool forkOnly_ = false;              // once a spawned worker turned out to be no worker
    bool toldFewer_ = false;             // that a worker could not be started
    std::uint64_t totalBytes_ = 0;
    std::uint64_t doneBytes_ = 0;
    std::size_t doneJobs_ = 0;
};

void catchStopSignals() {
    struct sigaction stop {};
    stop.sa_handler = askToStop;
    for (const int sig : kStopSignals) {
        struct sigaction previous {};
        if (::sigaction(sig, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
            ::sigaction(sig, &stop, nullptr);
        }
    }
}

int stopSignal() {
    return gStop;
}

Pool::Pool(const SiteOptions& options, const std::vector<LogFile>& logs, Reporter& reporter)
    : workers_(std::make_unique<Workers>(options, logs, reporter)) {}

Pool::~Pool() = default;

void Pool::run(const std::vector<Job>& jobs, const Done& done) {
    workers_->run(jobs, done);
}

void Pool::reap() {
    workers_->reap();
}

}  // namespace korvane::site
