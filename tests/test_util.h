#pragma once

#include <fcntl.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "io/blockio.h"
#include "run/convert.h"

namespace korvane::test {

// Hands out `data` in reads of at most `chunk` bytes; once `failAt` bytes are
// out, every read fails with `failErrno`.
class MemorySource : public ByteSource {
  public:
    explicit MemorySource(std::string data, std::size_t chunk = 1 << 20)
        : data_(std::move(data)), chunk_(chunk) {}
    void failAfter(std::size_t bytes, int err) {
        failAt_ = bytes;
        failErrno_ = err;
    }
    void failClose(int err) { closeErrno_ = err; }

    long readSome(char* data, std::size_t size) override;
    int close() override;
    bool closed() const { return closed_; }
    // Bytes handed out so far; any thread may ask while another reads.
    std::size_t served() const { return served_.load(std::memory_order_relaxed); }

  private:
    std::string data_;
    std::size_t chunk_;
    std::size_t pos_ = 0;
    std::atomic<std::size_t> served_{0};
    std::size_t failAt_ = std::string::npos;
    int failErrno_ = 0;
    int closeErrno_ = 0;
    bool closed_ = false;
};

// Collects what is written, taking at most `chunk` bytes a call; the call
// numbered `failCall` (from 0) and all after it fail with `failErrno`, or,
// when that is 0, take nothing.
class MemorySink : public ByteSink {
  public:
    explicit MemorySink(std::size_t chunk = std::string::npos) : chunk_(chunk) {}
    void failFromCall(std::size_t call, int err) {
        failCall_ = call;
        failErrno_ = err;
    }
    void failClose(int err) { closeErrno_ = err; }

    long writeSome(const char* data, std::size_t size) override;
    int close() override;

    const std::string& text() const { return text_; }
    std::size_t calls() const { return calls_; }
    bool closed() const { return closed_; }

  private:
    std::string text_;
    std::size_t chunk_;
    std::size_t calls_ = 0;
    std::size_t failCall_ = std::string::npos;
    int failErrno_ = 0;
    int closeErrno_ = 0;
    bool closed_ = false;
};

// A string literal with every byte in it, zero bytes included.
template <std::size_t N>
std::string bytes(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

// Every LF as CR LF, the way a page holds its line ends.
std::string dos(const std::string& text);

// The whole page for a translated body (body written with plain LFs).
std::string page(const std::string& body);

// A URL's text with every %XX as its byte.
std::string percentDecoded(const std::string& url);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& data);
bool exists(const std::string& path);

// A fresh folder, removed with all it holds at the end of the test.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// A tmpfs mounted on `path`, a new folder, with the mount `options` (such as
// "size=256k"), and unmounted at the end. Mounting needs root: mounted() says
// whether it worked.
class Tmpfs {
  public:
    Tmpfs(const std::string& path, const std::string& options);
    ~Tmpfs();
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;
    bool mounted() const { return mounted_; }

  private:
    std::string path_;
    bool mounted_ = false;
};

struct RunResult {
    int status;  // exit status, or -1 if the program did not exit normally
    std::string out;
    std::string err;
};

struct RunOptions {
    // Beyond this size a write fails with EFBIG (SIGXFSZ is ignored).
    rlim_t fileSizeLimit = RLIM_INFINITY;
    // The address space the program may map (RLIMIT_AS).
    rlim_t addressSpaceLimit = RLIM_INFINITY;
    // With true, the program can start no thread: its user may have no more
    // tasks than it has already (RLIMIT_NPROC of 1). Root is not held by that
    // limit, so a test run as root runs the program as otherUser(), from
    // `program`, which that user must be able to reach.
    bool noNewThreads = false;
    // The binary run, when not the built program itself.
    std::string program;
    // The file that standard input reads, opened with these flags: O_WRONLY
    // makes every read of it fail.
    std::string input = "/dev/null";
    int inputFlags = O_RDONLY;
    // When set, standard output goes to this file, appended to as `>>` does,
    // and RunResult::out stays empty.
    std::string output;
    // Libraries preloaded into the program, and variables set for it
    // ("NAME=value"), beside those of the tests.
    std::vector<std::string> preload;
    std::vector<std::string> environment;
};

// What LD_PRELOAD must hold for a program the tests start to load
// `libraries`: after the sanitizer's runtime that the tests run with, if
// any, which must be loaded first, and before what LD_PRELOAD holds already.
std::string preloading(const std::vector<std::string>& libraries);

// The status a sanitizer's report ends the program with, set for every
// program the tests start (ASAN_OPTIONS, UBSAN_OPTIONS, TSAN_OPTIONS, after
// whatever they hold already). Their own, 1, is the program's failure, which
// many cases expect.
constexpr int kSanitizerStatus = 86;

// How long a program the tests started, or a read or write of its FIFOs and
// pipes, may take before the case fails as one that would hang.
constexpr std::chrono::seconds kHangLimit{60};

// Waits for the child `pid` and returns its wait status. One that is still
// running after `limit` is killed, and the case fails; so does one that ends
// with kSanitizerStatus.
int waitForChild(pid_t pid, std::chrono::seconds limit = kHangLimit);

// What a FIFO gives until its writer closes it, as a reader that opens it
// gets it. The case fails if no writer has come and gone within kHangLimit.
std::string readFifo(const std::string& path);

// True under CI (CI set, and not to "false"), where every case is meant to
// run: one that cannot must fail there rather than skip.
bool underCi();

// The user that a test run as root runs a program as, where the program must
// meet the limits and permissions of an ordinary user: nobody. -1 for a test
// that runs as an ordinary user already, and so runs everything as itself.
uid_t otherUser();

// Makes `path`, and all it holds, belong to `uid` (nothing when it is -1).
void giveTo(const std::string& path, uid_t uid);

// A copy of a built program in a fresh folder that every user can reach,
// removed with it at the end. The build folder may lie where only its owner
// can go (a root user's home is mode 0700), and a test that runs a program as
// another user must still find it.
class ReachableCopy {
  public:
    explicit ReachableCopy(const std::string& program);
    const std::string& path() const { return path_; }

  private:
    TempDir dir_;
    std::string path_;
};

// Runs the built program with the given arguments in folder `cwd`.
RunResult runKorvane(const std::vector<std::string>& args, const std::string& cwd,
                     const RunOptions& options = {});

// What the UTF-8 repair makes of a text, worked out from code points rather
// than from a table of lead bytes: valid sequences pass, every other byte is
// taken as windows-1252.
std::string referenceRepair(const std::string& in);

extern const std::string kBanner;
extern const std::string kUsage;

// What convertOpened() made of a log in memory: its status, the page, what
// the two console streams got, and whether it closed both files.
struct MemoryRun {
    int status;
    std::string page;
    std::string out;
    std::string err;
    bool inClosed;
    bool outClosed;
};
MemoryRun convertInMemory(MemorySource& source, MemorySink& sink, const Streams& streams = {},
                          const PageOptions& options = {});

}  // namespace korvane::test
