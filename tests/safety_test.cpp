// What happens to the files the program is given when runs are stopped, fail,
// overlap or are started oddly: an old page is replaced whole or not at all,
// no log is ever written, and no temporary file is left behind.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "io/console.h"
#include "io/pagefile.h"
#include "test_util.h"

namespace korvane {
namespace {

using test::exists;
using test::kBanner;
using test::kUsage;
using test::page;
using test::readFile;
using test::TempDir;
using test::writeFile;

// Every name in a folder, hidden ones included: a temporary file left behind
// shows here.
std::set<std::string> listing(const std::string& folder) {
    std::set<std::string> names;
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) {
        ADD_FAILURE() << "cannot list " << folder;
        return names;
    }
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") {
            names.insert(name);
        }
    }
    ::closedir(d);
    return names;
}

mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// A log of lines of 60 characters, numbered `from` to `to`, and the body of
// its page. Every
// hundredth line prints 61 marks, its line end included.
constexpr std::size_t kMarksPerHundred = 61;

struct Log {
    std::string text;
    std::string body;
};

Log makeLog(char tag, int from, int to) {
    Log log;
    for (int i = from; i <= to; ++i) {
        char line[64];
        std::snprintf(line, sizeof line,
                      "%c line %07d of a log that is long enough to matter ......", tag, i);
        EXPECT_EQ(std::strlen(line), kMarksPerHundred - 1);
        log.text += std::string(line) + "\r\n";
        log.body += std::string(line) + "<br>\n";
    }
    return log;
}

// The program started with its standard descriptors as a test wants them:
// each is one of the test's descriptors, or closed when it is -1.
struct Launch {
    std::vector<std::string> args;
    std::string cwd;
    int in = -1;
    int out = -1;
    int err = -1;
    rlim_t fileSizeLimit = RLIM_INFINITY;
    mode_t umask = 022;
    // The program sees a file system that refuses O_TMPFILE, as NFS does.
    bool refuseTmpfile = false;
    // As in test::RunOptions.
    std::vector<std::string> preload = {};
    std::vector<std::string> environment = {};
};

pid_t launch(const Launch& l) {
    std::vector<std::string> words = {KORVANE_BIN};
    words.insert(words.end(), l.args.begin(), l.args.end());
    std::vector<char*> argv;
    for (std::string& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> preload = l.preload;
    if (l.refuseTmpfile) {
        preload.push_back(REFUSE_TMPFILE_LIB);
    }
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (preload.empty() || std::strncmp(*e, "LD_PRELOAD=", 11) != 0) {
            env.emplace_back(*e);
        }
    }
    if (!preload.empty()) {
        env.push_back("LD_PRELOAD=" + test::preloading(preload));
    }
    env.insert(env.end(), l.environment.begin(), l.environment.end());
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid != 0) {
        return pid;
    }
    // Moved out of the way first, so that setting one cannot close another.
    const int wanted[3] = {l.in, l.out, l.err};
    int moved[3];
    for (int i = 0; i < 3; ++i) {
        moved[i] = wanted[i] < 0 ? -1 : ::fcntl(wanted[i], F_DUPFD_CLOEXEC, 10);
    }
    for (int fd = 0; fd < 3; ++fd) {
        if (moved[fd] < 0) {
            ::close(fd);
        } else if (::dup2(moved[fd], fd) < 0) {
            ::_exit(127);
        }
    }
    // Nothing else of the test's: a pipe's read end held here would keep a
    // closed console alive.
    for (int fd = 3; fd < 1024; ++fd) {
        ::close(fd);
    }
    if (l.fileSizeLimit != RLIM_INFINITY) {
        // SIGXFSZ keeps its default action: the program must ignore it itself.
        const struct rlimit limit = {l.fileSizeLimit, l.fileSizeLimit};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            ::_exit(127);
        }
    }
    // As a shell starts it, whatever the test ignores.
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGXFSZ, SIG_DFL);
    ::umask(l.umask);
    if (::chdir(l.cwd.c_str()) != 0) {
        ::_exit(127);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
}

int waitFor(pid_t pid) {
    return test::waitForChild(pid);
}

// A file to take one of the program's outputs, read back afterwards.
class Capture {
  public:
    Capture() : path_(dir_ / "capture"), fd_(::open(path_.c_str(), O_RDWR | O_CREAT, 0600)) {}
    ~Capture() { ::close(fd_); }
    int fd() const { return fd_; }
    std::string text() const { return readFile(path_); }

  private:
    TempDir dir_;
    std::string path_;
    int fd_;
};

struct Pipe {
    Pipe() {
        int fds[2];
        if (::pipe(fds) != 0) {
            ADD_FAILURE() << "pipe failed";
        }
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    void closeRead() {
        if (read >= 0) {
            ::close(read);
        }
        read = -1;
    }
    void closeWrite() {
        if (write >= 0) {
            ::close(write);
        }
        write = -1;
    }
    int read = -1;
    int write = -1;
};

// Reads the program's console from `fd` until it has shown `marks` progress
// marks. False when it ends or takes too long first.
bool waitForMarks(int fd, std::size_t marks, std::string& seen) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (static_cast<std::size_t>(std::count(seen.begin(), seen.end(), '#')) < marks) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        struct pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) {
            return false;
        }
        seen.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

// Waits until `fd` can be read (POLLIN) or written (POLLOUT); false when it
// could not be within test::kHangLimit.
bool pollFor(int fd, short events) {
    struct pollfd p = {fd, events, 0};
    int n;
    while ((n = ::poll(&p, 1, static_cast<int>(test::kHangLimit.count() * 1000))) < 0 &&
           errno == EINTR) {
    }
    return n > 0;
}

// A read that fails rather than hang.
ssize_t readWithin(int fd, char* buf, std::size_t size) {
    if (!pollFor(fd, POLLIN)) {
        ADD_FAILURE() << "nothing to read within " << test::kHangLimit.count() << " s";
        return -1;
    }
    return ::read(fd, buf, size);
}

void writeAll(int fd, const std::string& data) {
    for (std::size_t at = 0; at < data.size();) {
        ASSERT_TRUE(pollFor(fd, POLLOUT))
            << "the program read nothing within " << test::kHangLimit.count() << " s";
        const ssize_t n = ::write(fd, data.data() + at, data.size() - at);
        ASSERT_GT(n, 0) << std::strerror(errno);
        at += static_cast<std::size_t>(n);
    }
}

bool stillRunning(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

bool sameInode(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Whether descriptor `fd` of the running program `pid` is the file `want`,
// looked at once the program has `file` open: by then its descriptors are
// set up. Fails if it does not open it within test::kHangLimit.
::testing::AssertionResult descriptorOnceOpen(pid_t pid, int fd, const std::string& file,
                                              const std::string& want) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    const auto deadline = std::chrono::steady_clock::now() + test::kHangLimit;
    for (;;) {
        for (const std::string& name : listing(fds)) {
            if (sameInode(fds + "/" + name, file)) {
                char target[4096] = {};
                const std::string path = fds + "/" + std::to_string(fd);
                if (sameInode(path, want)) {
                    return ::testing::AssertionSuccess();
                }
                return ::testing::AssertionFailure()
                       << "descriptor " << fd << " is "
                       << (::readlink(path.c_str(), target, sizeof target - 1) > 0 ? target
                                                                                   : "closed")
                       << ", not " << want;
            }
        }
        if (!stillRunning(pid) || std::chrono::steady_clock::now() > deadline) {
            return ::testing::AssertionFailure() << "the program never had " << file << " open";
        }
        ::usleep(1000);
    }
}

// A FIFO to be the program's log, fed by the test bit by bit, so that the
// run is known to be half way.
class FifoLog {
  public:
    explicit FifoLog(const std::string& path) : path_(path) {
        EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0);
        // A program that died leaves a FIFO without reader: a failed write,
        // not the end of the tests.
        ::signal(SIGPIPE, SIG_IGN);
    }
    ~FifoLog() { finish(); }
    // The first call waits for the program `pid` to open its log.
    void feed(pid_t pid, const std::string& data) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (fd_ < 0) {
            fd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd_ >= 0) {
                ASSERT_EQ(::fcntl(fd_, F_SETFL, 0), 0);
            } else {
                ASSERT_EQ(errno, ENXIO);
                ASSERT_TRUE(stillRunning(pid)) << "the program ended before it opened its log";
                ASSERT_LT(std::chrono::steady_clock::now(), deadline);
                ::usleep(1000);
            }
        }
        writeAll(fd_, data);
    }
    void finish() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
    }

  private:
    std::string path_;
    int fd_ = -1;
};

// Sets the immutable attribute of a file or folder for as long as it lives:
// no entry may then be added to a folder, nor a file changed. Needs
// CAP_LINUX_IMMUTABLE; set() is false without it.
class Immutable {
  public:
    explicit Immutable(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY)) {}
    ~Immutable() {
        if (set_) {
            int flags = 0;
            ::ioctl(fd_, FS_IOC_GETFLAGS, &flags);
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
        }
        ::close(fd_);
    }
    bool set() {
        int flags = 0;
        if (fd_ < 0 || ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0) {
            return false;
        }
        flags |= FS_IMMUTABLE_FL;
        set_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
        return set_;
    }

  private:
    int fd_;
    bool set_ = false;
};

constexpr const char* kOldPage = "the old page, which must survive";

// A case that cannot run here skips, except under CI, which is meant to run
// every case.
#define SKIP_OR_FAIL(why)                                             \
    do {                                                              \
        if (test::underCi()) {                                        \
            FAIL() << (why) << ", and CI is meant to run every case"; \
        }                                                             \
        GTEST_SKIP() << (why);                                        \
    } while (false)

// The two roads a new page takes beside the old one: an unnamed O_TMPFILE
// file, or, on file systems that refuse that (NFS), a temporary file with a
// name from the start. The cases that depend on the road run on both.
enum class Road { Unnamed, Named };

std::ostream& operator<<(std::ostream& out, Road road) {
    return out << (road == Road::Named ? "Named" : "Unnamed");
}

class SafetyOnRoad : public ::testing::TestWithParam<Road> {
  protected:
    void SetUp() override {
        if (named()) {
            return;
        }
        TempDir dir;
        const int fd = ::open(dir.path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0) {
            SKIP_OR_FAIL("the temporary folder refuses O_TMPFILE: both roads would be one");
        }
        ::close(fd);
    }
    bool named() const { return GetParam() == Road::Named; }
    // The program, started to take this road.
    pid_t start(Launch l) const {
        l.refuseTmpfile = named();
        return launch(l);
    }
};

INSTANTIATE_TEST_SUITE_P(Roads, SafetyOnRoad, ::testing::Values(Road::Unnamed, Road::Named),
                         ::testing::PrintToStringParamName());

TEST_P(SafetyOnRoad, OldPageSurvivesARunStoppedHalfWay) {
    // Enough that several blocks of the new page were written before the
    // signal.
    const Log first = makeLog('x', 1, 20000);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        TempDir dir;
        writeFile(dir / "chat.html", kOldPage);
        FifoLog log(dir / "chat.log");
        Pipe console;
        Capture err;
        const pid_t pid = start({{"chat"}, dir.path(), -1, console.write, err.fd()});
        console.closeWrite();
        log.feed(pid, first.text);
        std::string seen;
        ASSERT_TRUE(waitForMarks(console.read, 200 * kMarksPerHundred, seen)) << seen;
        // Only the named temporary file shows in the folder: the road taken.
        EXPECT_EQ(listing(dir.path()).size(), named() ? 3u : 2u);
        ::kill(pid, sig);
        const int wstatus = waitFor(pid);
        EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == sig) << wstatus;
        EXPECT_EQ(readFile(dir / "chat.html"), kOldPage);
        EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"chat.log", "chat.html"}));
    }
}

// The page's blocks allocated ahead of its writes go with its temporary
// file when a signal stops the run: no name and no space is left in use. On
// a tmpfs of its own (as root) the free blocks tell it exactly.
TEST_P(SafetyOnRoad, ARunStoppedHalfWayLeavesNoSpaceAllocated) {
    TempDir outer;
    test::Tmpfs disk(outer / "disk", "size=64m");
    const std::string dir = disk.mounted() ? outer / "disk" : outer / "folder";
    if (!disk.mounted()) {
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    }
    const std::string callLog = outer / "calls";
    writeFile(dir + "/chat.html", kOldPage);
    struct statvfs before {};
    ASSERT_EQ(::statvfs(dir.c_str(), &before), 0);
    const Log first = makeLog('x', 1, 20000);
    FifoLog log(dir + "/chat.log");
    Pipe console;
    Capture err;
    Launch l{{"chat"}, dir, -1, console.write, err.fd()};
    l.preload = {FAKE_FALLOCATE_LIB};
    l.environment = {"KORVANE_TEST_FSTYPE=ext4", "KORVANE_TEST_FALLOCATE_LOG=" + callLog};
    const pid_t pid = start(l);
    console.closeWrite();
    log.feed(pid, first.text);
    std::string seen;
    ASSERT_TRUE(waitForMarks(console.read, 200 * kMarksPerHundred, seen)) << seen;
    // The new page, open in the program, holds more blocks than its bytes.
    bool allocated = false;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const std::string& fd : listing(fds)) {
        struct stat st {};
        if (::stat((fds + "/" + fd).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            st.st_blocks * 512 > st.st_size + 4 * 1024 * 1024) {
            allocated = true;
        }
    }
    EXPECT_TRUE(allocated) << "the page was not allocated ahead";
    ::kill(pid, SIGTERM);
    const int wstatus = waitFor(pid);
    EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGTERM) << wstatus;
    EXPECT_EQ(readFile(dir + "/chat.html"), kOldPage);
    EXPECT_EQ(listing(dir), (std::set<std::string>{"chat.log", "chat.html"}));
    if (disk.mounted()) {
        struct statvfs after {};
        ASSERT_EQ(::statvfs(dir.c_str(), &after), 0);
        EXPECT_EQ(after.f_bfree, before.f_bfree) << "blocks still in use";
    }
}

// Whatever signal ends a run and whenever it comes, from the start to the
// rename at the end, the page is old or new and no temporary name is left.
TEST_P(SafetyOnRoad, NoTemporaryNameOutlivesARunKilledAtAnyMoment) {
    const Log log = makeLog('k', 1, 3000);
    const std::string newPage = page(log.body);
    TempDir dir;
    writeFile(dir / "chat.log", log.text);
    // SIGQUIT would leave a core file beside the page.
    const struct rlimit noCore = {0, 0};
    ASSERT_EQ(::setrlimit(RLIMIT_CORE, &noCore), 0);
    const int devNull = ::open("/dev/null", O_RDWR);

    // How long a whole run takes here, the shortest of a few, so that the
    // kills fall all over it, its end included.
    long runTime = 0;
    for (int i = 0; i < 5; ++i) {
        const auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(waitFor(start({{"chat"}, dir.path(), devNull, devNull, devNull})), 0);
        const long took = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                std::chrono::steady_clock::now() - started)
                                                .count());
        runTime = i == 0 ? took : std::min(runTime, took);
    }

    const int signals[] = {SIGTERM, SIGINT,  SIGHUP,    SIGQUIT, SIGALRM,     SIGUSR1,
                           SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF, SIGRTMIN + 1};
    std::mt19937 random(20261224);
    std::uniform_int_distribution<long> delay(0, runTime + runTime / 10);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int runs = 0, killed = 0;
    for (; runs < 600 && std::chrono::steady_clock::now() < deadline; ++runs) {
        const int sig = signals[static_cast<std::size_t>(runs) % std::size(signals)];
        writeFile(dir / "chat.html", kOldPage);
        const pid_t pid = start({{"chat"}, dir.path(), devNull, devNull, devNull});
        ::usleep(static_cast<useconds_t>(delay(random)));
        ::kill(pid, sig);
        const int wstatus = waitFor(pid);
        if (WIFSIGNALED(wstatus)) {
            ASSERT_EQ(WTERMSIG(wstatus), sig) << "run " << runs;
            ++killed;
        } else {
            ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << "run " << runs;
        }
        const std::string shown = readFile(dir / "chat.html");
        ASSERT_TRUE(shown == kOldPage || shown == newPage) << "run " << runs;
        ASSERT_EQ(listing(dir.path()), (std::set<std::string>{"chat.log", "chat.html"}))
            << "run " << runs << ", " << strsignal(sig);
    }
    ::close(devNull);
    // Many runs were cut short, or the test would prove little.
    EXPECT_GT(killed, runs / 4);
}

TEST_P(SafetyOnRoad, OldPageSurvivesAFailedRun) {
    TempDir dir;
    const Log log = makeLog('x', 1, 20000);  // about 1.2 MiB of page
    writeFile(dir / "chat.log", log.text);
    ASSERT_EQ(::symlink("/proc/self/mem", (dir / "mem.log").c_str()), 0);
    writeFile(dir / "chat.html", kOldPage);
    writeFile(dir / "mem.html", kOldPage);
    test::Tmpfs disk(dir / "disk", "size=256k");
    if (disk.mounted()) {
        writeFile(dir / "disk/chat.html", kOldPage);
    }

    struct Case {
        const char* name;
        std::vector<std::string> args;
        rlim_t fileSizeLimit;
        std::string page;
        std::string message;  // on standard output, after the line count
        std::string reason;
    } cases[] = {
        {"a file-size limit",
         {"chat"},
         100000,
         "chat.html",
         "Can't write chat.html .\n",
         "korvane: chat.html: File too large\n"},
        {"a failed read",
         {"mem"},
         RLIM_INFINITY,
         "mem.html",
         "Can't read mem.log .\n",
         "korvane: mem.log: Input/output error\n"},
        {"a full disk",
         {"chat", "disk/chat"},
         RLIM_INFINITY,
         "disk/chat.html",
         "Can't write disk/chat.html .\n",
         "korvane: disk/chat.html: No space left on device\n"},
    };
    const auto before = listing(dir.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.page == "disk/chat.html" && !disk.mounted()) {
            if (test::underCi()) {
                ADD_FAILURE() << "mounting a tmpfs is not allowed here, and CI is meant to run "
                                 "every case";
            } else {
                std::printf("[ SKIPPED  ] %s: mounting a tmpfs is not allowed here\n", c.name);
            }
            continue;
        }
        Capture out, err;
        Launch l{c.args, dir.path(), -1, out.fd(), err.fd()};
        l.fileSizeLimit = c.fileSizeLimit;
        const int wstatus = waitFor(start(l));
        ASSERT_TRUE(WIFEXITED(wstatus)) << "killed by signal " << WTERMSIG(wstatus);
        EXPECT_EQ(WEXITSTATUS(wstatus), 1);
        const std::string console = out.text();
        EXPECT_EQ(console.substr(console.size() - std::min(console.size(), c.message.size())),
                  c.message);
        EXPECT_EQ(err.text(), c.reason);
        EXPECT_EQ(readFile(dir / c.page), kOldPage);
        EXPECT_EQ(listing(dir.path()), before);
        if (disk.mounted()) {
            EXPECT_EQ(listing(dir / "disk"), std::set<std::string>{"chat.html"});
        }
    }
    EXPECT_EQ(readFile(dir / "chat.log"), log.text);
}

TEST_P(SafetyOnRoad, OldPageSurvivesAFolderThatStopsTakingFilesHalfWay) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "site").c_str(), 0755), 0);
    writeFile(dir / "site/chat.html", kOldPage);
    FifoLog log(dir / "chat.log");
    Pipe console;
    Capture err;
    const pid_t pid = start({{"chat", "site/chat"}, dir.path(), -1, console.write, err.fd()});
    console.closeWrite();
    const Log first = makeLog('x', 1, 100);
    log.feed(pid, first.text);
    std::string seen;
    ASSERT_TRUE(waitForMarks(console.read, kMarksPerHundred, seen)) << seen;
    Immutable site(dir / "site");
    if (!site.set()) {
        SKIP_OR_FAIL("no immutable folders here");
    }
    log.finish();
    const int wstatus = waitFor(pid);
    char rest[4096];
    for (ssize_t n; (n = ::read(console.read, rest, sizeof rest)) > 0;) {
        seen.append(rest, static_cast<std::size_t>(n));
    }
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 1) << wstatus;
    // An unnamed file fails to get its name when it is closed; a named one
    // fails to be renamed, and stays, as the folder keeps every name in it.
    EXPECT_EQ(seen, kBanner + "converting chat.log to site/chat.html:\n" +
                        std::string(kMarksPerHundred, '#') + "\n\n100 lines converted\nCan't " +
                        (named() ? "write" : "close") + " site/chat.html .\n");
    EXPECT_EQ(err.text(), "korvane: site/chat.html: Operation not permitted\n");
    EXPECT_EQ(readFile(dir / "site/chat.html"), kOldPage);
    std::set<std::string> names = listing(dir / "site");
    if (named() && names.size() == 2) {
        EXPECT_EQ(names.begin()->rfind(".korvane-", 0), 0u) << *names.begin();
        names.erase(names.begin());
    }
    EXPECT_EQ(names, std::set<std::string>{"chat.html"});
}

TEST_P(SafetyOnRoad, TwoRunsOntoOnePageGiveTheLastWholePage) {
    TempDir dir;
    writeFile(dir / "page.html", kOldPage);
    FifoLog logA(dir / "a.log");
    FifoLog logB(dir / "b.log");
    const Log a1 = makeLog('a', 1, 10000), a2 = makeLog('a', 10001, 20000);
    const Log b1 = makeLog('b', 1, 10000), b2 = makeLog('b', 10001, 30000);
    Pipe consoleA, consoleB;
    Capture errA, errB;
    const pid_t runA = start({{"a.log", "page"}, dir.path(), -1, consoleA.write, errA.fd()});
    const pid_t runB = start({{"b.log", "page"}, dir.path(), -1, consoleB.write, errB.fd()});
    consoleA.closeWrite();
    consoleB.closeWrite();
    // Both half way through, each with pages written, then A ends first.
    logA.feed(runA, a1.text);
    logB.feed(runB, b1.text);
    std::string seenA, seenB;
    ASSERT_TRUE(waitForMarks(consoleA.read, 100 * kMarksPerHundred, seenA));
    ASSERT_TRUE(waitForMarks(consoleB.read, 100 * kMarksPerHundred, seenB));
    logA.feed(runA, a2.text);
    logA.finish();
    int wstatus = waitFor(runA);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << wstatus;
    EXPECT_EQ(readFile(dir / "page.html"), page(a1.body + a2.body));
    logB.feed(runB, b2.text);
    logB.finish();
    wstatus = waitFor(runB);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << wstatus;
    EXPECT_EQ(readFile(dir / "page.html"), page(b1.body + b2.body));
    EXPECT_EQ(errA.text() + errB.text(), "");
    EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"a.log", "b.log", "page.html"}));
}

TEST(Safety, ALogIsNeverThePage) {
    TempDir dir;
    writeFile(dir / "mon.log", "monday\n");
    for (const char* name : {"tue.log", "wed.LOG", "thu.Log"}) {
        writeFile(dir / name, "a log\n");
    }
    ASSERT_EQ(::symlink("tue.log", (dir / "link.log").c_str()), 0);
    struct Case {
        std::vector<std::string> args;
        std::string out;  // after the banner
        std::string err;
    } cases[] = {
        // What "korvane *.log" gives with two logs.
        {{"mon.log", "tue.log"},
         "converting mon.log to tue.log:\nCan't overwrite the log tue.log .\n",
         "korvane: tue.log: An existing .log file is never replaced by a page\n"},
        {{"mon", "wed.LOG"},
         "converting mon.log to wed.LOG:\nCan't overwrite the log wed.LOG .\n",
         "korvane: wed.LOG: An existing .log file is never replaced by a page\n"},
        {{"mon", "thu.Log"},
         "converting mon.log to thu.Log:\nCan't overwrite the log thu.Log .\n",
         "korvane: thu.Log: An existing .log file is never replaced by a page\n"},
        {{"mon", "link.log"},
         "converting mon.log to link.log:\nCan't overwrite the log link.log .\n",
         "korvane: link.log: An existing .log file is never replaced by a page\n"},
        // ... and with three.
        {{"mon.log", "tue.log", "wed.LOG"},
         kUsage,
         "korvane: wed.LOG: One name too many: give a log and at most one page\n"},
    };
    const auto before = listing(dir.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        Capture out, err;
        const int wstatus = waitFor(launch({c.args, dir.path(), -1, out.fd(), err.fd()}));
        EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 1) << wstatus;
        EXPECT_EQ(out.text(), kBanner + c.out);
        EXPECT_EQ(err.text(), c.err);
    }
    EXPECT_EQ(listing(dir.path()), before);
    EXPECT_EQ(readFile(dir / "tue.log"), "a log\n");
    EXPECT_EQ(readFile(dir / "wed.LOG"), "a log\n");
    EXPECT_EQ(readFile(dir / "thu.Log"), "a log\n");

    // Nor may a page be called so when no file has that name yet: the next
    // "korvane *.log" would take it for a log.
    Capture out, err;
    const int wstatus = waitFor(launch({{"mon", "new.log"}, dir.path(), -1, out.fd(), err.fd()}));
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 1) << wstatus;
    EXPECT_EQ(err.text(), "korvane: new.log: A page is never written under a .log name\n");
    EXPECT_FALSE(exists(dir / "new.log"));
}

TEST_P(SafetyOnRoad, ClosedStandardDescriptorsNeverBecomeThePage) {
    struct Case {
        const char* name;
        bool closeErr;
        bool fifoPage;  // written in place: no other file opened before it
    } cases[] = {
        {"<&- >&-", false, false},
        {"<&- >&- 2>&-", true, false},
        {"<&- >&- onto a FIFO", false, true},
    };
    const std::string log = "\x02hi\x02\r\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // With standard error closed too, nothing the run writes shows: its
        // descriptor 2 is looked at instead, while the log is open. The log
        // is then a FIFO, so that the run waits for its end.
        std::optional<FifoLog> fifoLog;
        if (c.closeErr) {
            fifoLog.emplace(dir / "chat.log");
        } else {
            writeFile(dir / "chat.log", log);
        }
        if (c.fifoPage) {
            ASSERT_EQ(::mkfifo((dir / "chat.html").c_str(), 0644), 0);
        }
        Capture err;
        const pid_t pid = start({{"chat"}, dir.path(), -1, -1, c.closeErr ? -1 : err.fd()});
        if (c.closeErr) {
            fifoLog->feed(pid, log);
            EXPECT_TRUE(descriptorOnceOpen(pid, 2, dir / "chat.log", "/dev/null"));
            fifoLog->finish();
        }
        // A FIFO is read while the program writes; a file once it is done.
        const std::string fromFifo = c.fifoPage ? test::readFifo(dir / "chat.html") : "";
        const int wstatus = waitFor(pid);
        EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << wstatus;
        EXPECT_EQ(c.fifoPage ? fromFifo : readFile(dir / "chat.html"), page("<b>hi</b><br>\n"));
        if (!c.closeErr) {
            EXPECT_EQ(err.text(), "");
        }
    }
}

TEST(Safety, AConsoleThatGoesAwayDoesNotStopThePage) {
    const Log first = makeLog('x', 1, 1000), rest = makeLog('x', 1001, 5000);
    struct Case {
        const char* name;
        bool fullDisk;          // else a pipe
        std::size_t readFirst;  // bytes read from the pipe before it is closed
    } cases[] = {
        {"> /dev/full", true, 0},
        {"| true", false, 0},
        {"| head -c 10", false, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        FifoLog log(dir / "big.log");
        Pipe console;
        const int full = ::open("/dev/full", O_WRONLY);
        Capture err;
        const pid_t pid =
            launch({{"big"}, dir.path(), -1, c.fullDisk ? full : console.write, err.fd()});
        ::close(full);
        console.closeWrite();
        for (std::size_t got = 0; got < c.readFirst;) {
            char head[16];
            const ssize_t n = readWithin(console.read, head, c.readFirst - got);
            ASSERT_GT(n, 0);
            got += static_cast<std::size_t>(n);
        }
        console.closeRead();
        // Marks for every hundredth line go to the gone console from here on.
        log.feed(pid, first.text);
        log.feed(pid, rest.text);
        log.finish();
        const int wstatus = waitFor(pid);
        ASSERT_TRUE(WIFEXITED(wstatus)) << "killed by signal " << WTERMSIG(wstatus);
        EXPECT_EQ(WEXITSTATUS(wstatus), 0);
        EXPECT_EQ(readFile(dir / "big.html"), page(first.body + rest.body));
        EXPECT_EQ(err.text(), "");
    }
}

TEST(Safety, OutputThatIsTheProductIsChecked) {
    struct Case {
        std::vector<std::string> args;
        std::string err;  // before the line for standard output
    } cases[] = {
        {{}, ""},
        {{"--help"}, ""},
        {{"-h"}, ""},
        {{"--version"}, ""},
        {{"a", "b", "c"}, "korvane: c: One name too many: give a log and at most one page\n"},
    };
    TempDir dir;
    const int full = ::open("/dev/full", O_WRONLY);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "no argument" : c.args[0]);
        Capture err;
        const int wstatus = waitFor(launch({c.args, dir.path(), -1, full, err.fd()}));
        EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 1) << wstatus;
        EXPECT_EQ(err.text(), c.err + "korvane: standard output: No space left on device\n");
    }
    ::close(full);
}

TEST_P(SafetyOnRoad, ALogDeepInLongFolderPathsIsConverted) {
    TempDir dir;
    // 309 characters from the folder the program runs in, and more from /.
    std::string folder;
    while (folder.size() < 300) {
        folder += std::string(folder.empty() ? "" : "/") + std::string(40, 'f');
        ASSERT_EQ(::mkdir((dir / folder).c_str(), 0755), 0);
    }
    const std::string log = folder + "/chat.log";
    ASSERT_GE(log.size(), 309u);
    writeFile(dir / log, "hi\n");
    for (const std::string& name : {log, dir / log}) {
        Capture out, err;
        const int wstatus = waitFor(start({{name}, dir.path(), -1, out.fd(), err.fd()}));
        EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << out.text() << err.text();
        EXPECT_EQ(readFile(dir / (folder + "/chat.html")), page("hi<br>\n"));
        ASSERT_EQ(::unlink((dir / (folder + "/chat.html")).c_str()), 0);
    }
}

TEST_P(SafetyOnRoad, PagesKeepTheirModeAndNewPagesTakeTheLogs) {
    struct Case {
        const char* name;
        mode_t logMode;
        int oldPageMode;  // -1: no old page
        mode_t umask;
        mode_t want;
    } cases[] = {
        {"a private log makes a private page", 0600, -1, 022, 0600},
        {"a shared log makes a shared page", 0644, -1, 022, 0644},
        {"the umask takes its share", 0666, -1, 027, 0640},
        {"no execute bits from the log", 0755, -1, 022, 0644},
        {"an old page keeps its mode", 0644, 0600, 022, 0600},
        {"whatever the umask", 0600, 0664, 077, 0664},
        // A page is no program: a new file gets none of them, whatever the
        // old one had.
        {"no setuid, setgid or sticky bit", 0644, 07755, 022, 0755},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir / "chat.log", "hi\n");
        ASSERT_EQ(::chmod((dir / "chat.log").c_str(), c.logMode), 0);
        if (c.oldPageMode >= 0) {
            writeFile(dir / "chat.html", kOldPage);
            ASSERT_EQ(::chmod((dir / "chat.html").c_str(), static_cast<mode_t>(c.oldPageMode)), 0);
            ASSERT_EQ(modeOf(dir / "chat.html"), static_cast<mode_t>(c.oldPageMode));
        }
        Capture out, err;
        Launch l{{"chat"}, dir.path(), -1, out.fd(), err.fd()};
        l.umask = c.umask;
        const int wstatus = waitFor(start(l));
        EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << err.text();
        EXPECT_EQ(readFile(dir / "chat.html"), page("hi<br>\n"));
        EXPECT_EQ(modeOf(dir / "chat.html"), c.want);
    }
}

// A log for each path a run takes: a small one, in the run's own thread
// with a thread that writes the page, and one big enough for the
// translating threads.
struct SizedLog {
    const char* name;
    std::string text;
};

std::vector<SizedLog> logsOfEachPath() {
    std::string big;
    for (int i = 0; big.size() < 768 * 1024; ++i) {
        big += "[12:00] <n" + std::to_string(i % 7) + "> \x02line\x02 " + std::to_string(i) +
               " \x03" + "4<x> http://example.org/\r\n";
    }
    return {{"small",
             "[12:00] <n> \x02hi\x02 there\r\n[12:01] <m> \x03"
             "4red\r\n"},
            {"big", big}};
}

const std::vector<std::vector<std::string>> kEveryPage = {
    {}, {"--page=reader"}, {"--codes=mirc"}, {"--codes=mirc", "--charset=utf-8"}};

std::string joined(const std::vector<std::string>& words) {
    std::string s;
    for (const std::string& w : words) {
        s += (s.empty() ? "" : " ") + w;
    }
    return s.empty() ? "no options" : s;
}

// Calls check(dir, args) for each log and each page, in a fresh folder that
// holds the log as chat.log, with the arguments that convert it.
template <class Check>
void forEachPathAndPage(Check check) {
    for (const SizedLog& log : logsOfEachPath()) {
        for (const std::vector<std::string>& options : kEveryPage) {
            SCOPED_TRACE(std::string(log.name) + " log, " + joined(options));
            TempDir dir;
            writeFile(dir / "chat.log", log.text);
            std::vector<std::string> args = options;
            args.push_back("chat.log");
            check(dir, args);
        }
    }
}

// A system that will start no thread more (a process limit reached) leaves
// the run in its own thread: the same page, the same console.
TEST(Safety, ARunThatCanStartNoThreadGoesOnWithout) {
    // Root is above the limit: the runs go as another user, who must reach
    // the program and the folder.
    const test::ReachableCopy program(KORVANE_BIN);
    forEachPathAndPage([&program](const TempDir& dir, const std::vector<std::string>& args) {
        const test::RunResult want = test::runKorvane(args, dir.path());
        ASSERT_EQ(want.status, 0) << want.err;
        const std::string wantPage = readFile(dir / "chat.html");
        writeFile(dir / "chat.html", kOldPage);
        test::giveTo(dir.path(), test::otherUser());
        test::RunOptions limited;
        limited.program = program.path();
        limited.noNewThreads = true;
        const test::RunResult got = test::runKorvane(args, dir.path(), limited);
        EXPECT_EQ(got.status, 0) << got.err;
        EXPECT_EQ(got.err, "");
        EXPECT_EQ(got.out, want.out);
        EXPECT_EQ(readFile(dir / "chat.html"), wantPage);
    });
}

#ifndef KORVANE_SANITIZED
// Memory that runs out in the middle of a run, under an address-space limit,
// is a failure that names the log, with the old page left as it was. Not
// under the sanitizers, which map far more than any limit that would bite.
TEST(Safety, MemoryThatRunsOutIsAFailureThatNamesTheLog) {
    const auto limited = [](rlim_t kib) {
        test::RunOptions o;
        o.addressSpaceLimit = kib * 1024;
        return o;
    };
    forEachPathAndPage([&limited](const TempDir& dir, std::vector<std::string> args) {
        args.insert(args.begin(), "-q");
        ASSERT_EQ(test::runKorvane(args, dir.path()).status, 0);
        // The least address space the run succeeds in, to 16 KiB.
        rlim_t fails = 1024, works = 1024 * 1024;
        ASSERT_EQ(test::runKorvane(args, dir.path(), limited(works)).status, 0);
        while (works - fails > 16) {
            const rlim_t mid = (fails + works) / 2;
            (test::runKorvane(args, dir.path(), limited(mid)).status == 0 ? works : fails) = mid;
        }
        // Below it, where the run's own buffers and threads no longer
        // fit. Some 300 KiB further down, the C++ runtime finds no room at
        // its start for what it throws, and below that the system cannot
        // even load the program.
        writeFile(dir / "chat.html", kOldPage);
        const std::set<std::string> before = listing(dir.path());
        for (rlim_t kib = works - 16; kib + 128 > works; kib -= 16) {
            SCOPED_TRACE(std::to_string(kib) + " KiB of address space");
            const test::RunResult r = test::runKorvane(args, dir.path(), limited(kib));
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_EQ(r.out, "Can't convert chat.log .\n");
            EXPECT_EQ(r.err, "korvane: chat.log: Cannot allocate memory\n");
            EXPECT_EQ(readFile(dir / "chat.html"), kOldPage);
            EXPECT_EQ(listing(dir.path()), before);
        }
    });
}
#endif

TEST_P(SafetyOnRoad, ALinkToThePageStaysAndItsTargetGetsThePage) {
    TempDir dir;
    writeFile(dir / "chat.log", "hi\n");
    ASSERT_EQ(::mkdir((dir / "site").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "pages").c_str(), 0755), 0);
    writeFile(dir / "pages/real.html", kOldPage);
    writeFile(dir / "pages/other.html", kOldPage);
    ASSERT_EQ(::symlink("../pages/real.html", (dir / "site/soft.html").c_str()), 0);
    ASSERT_EQ(::symlink("site/soft.html", (dir / "chain.html").c_str()), 0);
    ASSERT_EQ(::symlink("pages/new.html", (dir / "dangling.html").c_str()), 0);
    ASSERT_EQ(::link((dir / "pages/other.html").c_str(), (dir / "hard.html").c_str()), 0);
    struct Case {
        const char* page;    // as given
        const char* target;  // the file that gets the new page
    } cases[] = {
        {"site/soft.html", "pages/real.html"},
        {"chain.html", "pages/real.html"},
        {"dangling.html", "pages/new.html"},
        // A new file replaces the name given; the other name keeps the old page.
        {"hard.html", "hard.html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        writeFile(dir / "pages/real.html", kOldPage);
        Capture out, err;
        const int wstatus = waitFor(start({{"chat", c.page}, dir.path(), -1, out.fd(), err.fd()}));
        EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << err.text();
        EXPECT_EQ(readFile(dir / c.target), page("hi<br>\n"));
    }
    char target[64] = {};
    ASSERT_GT(::readlink((dir / "site/soft.html").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "../pages/real.html");
    EXPECT_EQ(readFile(dir / "pages/other.html"), kOldPage);
    EXPECT_EQ(listing(dir / "pages"),
              (std::set<std::string>{"real.html", "other.html", "new.html"}));
    EXPECT_EQ(listing(dir / "site"), std::set<std::string>{"soft.html"});
}

TEST_P(SafetyOnRoad, PagesThatCannotBeReplacedAreWrittenInPlace) {
    TempDir dir;
    writeFile(dir / "chat.log", "\x02hi\x02\n");
    const std::string want = page("<b>hi</b><br>\n");

    // A FIFO as the page: whoever reads it gets the page.
    ASSERT_EQ(::mkfifo((dir / "fifo.html").c_str(), 0644), 0);
    Capture out, err;
    const pid_t pid = start({{"chat", "fifo.html"}, dir.path(), -1, out.fd(), err.fd()});
    EXPECT_EQ(test::readFifo(dir / "fifo.html"), want);
    int wstatus = waitFor(pid);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << err.text();

    // A folder that takes no new file, with a page that may be written.
    ASSERT_EQ(::mkdir((dir / "fixed").c_str(), 0755), 0);
    writeFile(dir / "fixed/chat.html", kOldPage);
    {
        Immutable fixed(dir / "fixed");
        if (!fixed.set()) {
            SKIP_OR_FAIL("no immutable folders here");
        }
        Capture out2, err2;
        wstatus = waitFor(start({{"chat", "fixed/chat"}, dir.path(), -1, out2.fd(), err2.fd()}));
        EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << err2.text();
        EXPECT_EQ(readFile(dir / "fixed/chat.html"), want);
    }

    // A page that may not be written is refused, as a plain open refuses it,
    // though its folder would take a new file.
    writeFile(dir / "locked.html", kOldPage);
    {
        Immutable locked(dir / "locked.html");
        ASSERT_TRUE(locked.set());
        Capture out3, err3;
        wstatus = waitFor(start({{"chat", "locked"}, dir.path(), -1, out3.fd(), err3.fd()}));
        EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 1);
        EXPECT_EQ(out3.text(),
                  kBanner + "converting chat.log to locked.html:\n" + "Can't open locked.html .\n");
        EXPECT_EQ(err3.text(), "korvane: locked.html: Operation not permitted\n");
    }
    EXPECT_EQ(readFile(dir / "locked.html"), kOldPage);
}

// The road for file systems that refuse O_TMPFILE, taken here on purpose.

std::string pageWrittenNamed(const std::string& folder, const char* name, bool commit) {
    PageFile page;
    EXPECT_EQ(page.open((folder + "/" + name).c_str(), 0644, false), 0);
    EXPECT_EQ(page.way(), PageFile::Way::Named);
    const std::string text = "the new page";
    EXPECT_EQ(page.writeSome(text.data(), text.size()), static_cast<long>(text.size()));
    EXPECT_EQ(listing(folder).size(), 2u);  // the old page and the temporary file
    EXPECT_EQ(page.close(), 0);
    if (commit) {
        EXPECT_EQ(page.commit(), 0);
    }
    return text;
}

TEST(PageFile, NamedTemporaryFileIsRenamedOrRemoved) {
    TempDir dir;
    writeFile(dir / "page.html", kOldPage);
    pageWrittenNamed(dir.path(), "page.html", false);  // discarded as it goes
    EXPECT_EQ(readFile(dir / "page.html"), kOldPage);
    EXPECT_EQ(listing(dir.path()), std::set<std::string>{"page.html"});
    const std::string text = pageWrittenNamed(dir.path(), "page.html", true);
    EXPECT_EQ(readFile(dir / "page.html"), text);
    EXPECT_EQ(listing(dir.path()), std::set<std::string>{"page.html"});
}

// A program's own page in a folder it holds open: nothing in its place is
// followed or written through, and only a regular file is replaced.
TEST(PageFile, APageOpenedInItsFolderNeverGoesThroughALink) {
    struct Case {
        const char* name;
        std::function<void(const std::string& page)> place;
        int want;
    };
    const Case cases[] = {
        {"nothing there", [](const std::string&) {}, 0},
        {"a page", [](const std::string& page) { writeFile(page, kOldPage); }, 0},
        {"a link to a file", [](const std::string& page) { ::symlink("outside", page.c_str()); },
         ELOOP},
        {"a link to nothing", [](const std::string& page) { ::symlink("nothing", page.c_str()); },
         ELOOP},
        {"a FIFO", [](const std::string& page) { ::mkfifo(page.c_str(), 0644); }, EEXIST},
        {"a folder", [](const std::string& page) { ::mkdir(page.c_str(), 0755); }, EISDIR},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeFile(dir / "outside", kOldPage);
        c.place(dir / "page.html");
        const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(folder, 0);
        {
            PageFile page;
            EXPECT_EQ(page.openAt(folder, "page.html", 0644), c.want) << c.name;
            if (c.want == 0) {
                EXPECT_EQ(page.writeSome("new", 3), 3) << c.name;
                EXPECT_EQ(page.commit(), 0) << c.name;
                EXPECT_EQ(readFile(dir / "page.html"), "new") << c.name;
            }
        }
        ::close(folder);
        EXPECT_EQ(readFile(dir / "outside"), kOldPage) << c.name;
        EXPECT_FALSE(exists(dir / "nothing")) << c.name;
    }
}

bool endsInLog(const char* target) {
    return hasLogExtension(target);
}

// Each relative target is taken from its own link's folder, as the kernel
// takes it, and every target is seen as its link holds it.
TEST(PageFile, LinksAreFollowedOneByOneAsTheKernelFollowsThem) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "a").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "b").c_str(), 0755), 0);
    writeFile(dir / "b/page.html", "page");
    ASSERT_EQ(::symlink("../b/page.html", (dir / "a/near").c_str()), 0);
    ASSERT_EQ(::symlink("a/near", (dir / "chain").c_str()), 0);
    ASSERT_EQ(::symlink("b/x.log", (dir / "to-log").c_str()), 0);
    ASSERT_EQ(::symlink("to-log", (dir / "via-log").c_str()), 0);
    ASSERT_EQ(::symlink("loop", (dir / "loop").c_str()), 0);
    struct Case {
        const char* name;
        LinkEnd want;
        std::string path;  // where it ended, for a walk that did not get lost
    } cases[] = {
        {"b/page.html", LinkEnd::Reached, "b/page.html"},
        {"chain", LinkEnd::Reached, "a/../b/page.html"},
        {"nothing", LinkEnd::Reached, "nothing"},
        {"to-log", LinkEnd::Stopped, "to-log"},
        {"via-log", LinkEnd::Stopped, "to-log"},
        {"loop", LinkEnd::Lost, ""},
    };
    for (const Case& c : cases) {
        const std::string name = dir / c.name;
        char path[PATH_MAX];
        EXPECT_EQ(followLinks(name.c_str(), path, endsInLog), c.want) << c.name;
        if (c.want != LinkEnd::Lost) {
            EXPECT_EQ(path, dir / c.path) << c.name;
        }
    }
    // Without a question to stop at, a link to a log leads to it.
    char path[PATH_MAX];
    EXPECT_EQ(followLinks((dir / "via-log").c_str(), path), LinkEnd::Reached);
    EXPECT_EQ(std::string(path), dir / "b/x.log");
}

TEST(PageFile, TemporaryFileGoesWithTheStopSignals) {
    struct Case {
        std::string name;
        bool unnamed;
        bool closed;         // an unnamed file has a name once closed
        bool hangupIgnored;  // as under nohup
        std::vector<int> sent;
        int diesOf;
    } cases[] = {
        {"named, being written", false, false, false, {}, 0},
        {"named, closed", false, true, false, {}, 0},
        {"unnamed, closed", true, true, false, {}, 0},
        // A hangup ignored by whoever started the run is no reason to stop.
        {"named, hangup ignored", false, false, true, {SIGHUP, SIGTERM}, SIGTERM},
    };
    std::vector<Case> runs;
    for (const auto& c : cases) {
        if (!c.sent.empty()) {
            runs.push_back(c);
            continue;
        }
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            runs.push_back(c);
            runs.back().name += std::string(", ") + strsignal(sig);
            runs.back().sent = {sig};
            runs.back().diesOf = sig;
        }
    }
    for (const auto& c : runs) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir / "page.html", kOldPage);
        Pipe ready;
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (c.hangupIgnored) {
                ::signal(SIGHUP, SIG_IGN);
            }
            PageFile page;
            const bool ok = page.open((dir / "page.html").c_str(), 0644, c.unnamed) == 0 &&
                            page.writeSome("new", 3) == 3 && (!c.closed || page.close() == 0);
            if (ok && ::write(ready.write, "r", 1) == 1) {
                for (;;) {
                    ::pause();
                }
            }
            ::_exit(1);
        }
        ready.closeWrite();
        char r = 0;
        ASSERT_EQ(readWithin(ready.read, &r, 1), 1);
        EXPECT_EQ(listing(dir.path()).size(), 2u);
        for (int sig : c.sent) {
            ::kill(pid, sig);
        }
        const int wstatus = waitFor(pid);
        EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == c.diesOf) << wstatus;
        EXPECT_EQ(readFile(dir / "page.html"), kOldPage);
        EXPECT_EQ(listing(dir.path()), std::set<std::string>{"page.html"});
    }
}

TEST(ConsoleStream, StopsAtTheFirstFailedWrite) {
    // A full pipe that does not wait makes one write fail, and would take
    // the next ones again once emptied.
    Pipe pipe;
    ASSERT_EQ(::fcntl(pipe.write, F_SETFL, O_NONBLOCK), 0);
    const std::string block(4096, 'x');
    while (::write(pipe.write, block.data(), block.size()) > 0) {
    }
    ConsoleStream console(pipe.write, stdout);
    std::fputs("lost\n", console.file());
    EXPECT_EQ(std::fflush(console.file()), 0);
    ASSERT_EQ(::fcntl(pipe.read, F_SETFL, O_NONBLOCK), 0);
    char buf[4096];
    while (::read(pipe.read, buf, sizeof buf) > 0) {
    }
    std::fputs("not written either\n", console.file());
    EXPECT_EQ(std::fflush(console.file()), 0);
    EXPECT_EQ(::read(pipe.read, buf, sizeof buf), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_FALSE(std::ferror(console.file()));
}

}  // namespace
}  // namespace korvane
