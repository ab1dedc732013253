/*
 * Gives the tests their common tools: child programs run under limits, in-memory files that fail
 * on demand, temporary folders and mounts, and a second way to work out the UTF-8 repair.
 * runKorvane prepares arguments and environment in the parent, sets limits and descriptors in the
 * child, and collects the result through waitForChild, which also catches hangs and sanitizer
 * reports. convertInMemory instead calls the converter within the test process. Children depend on
 * an initializer that changes the environment before main, and on descriptors opened before the
 * user or folder changes.
 */
#include "test_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "text/charset.h"

namespace korvane::test {

const std::string kBanner =
    "Korvane " KORVANE_VERSION "\nCopyright (c) 2026 the korvane developers\n\n";
const std::string kUsage =
    "\nusage:\n\tKORVANE <infile> [<outfile>]\n\n"
    "\tinfile\tfile name of source file (.LOG); do not use wildcards\n"
    "\toutfile\tfile name of destination file (.HTML)\n\n";

namespace {

// Before main, so that every child has it.
const bool kSanitizerStatusSet = [] {
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
        const char* had = std::getenv(name);
        std::string options = had != nullptr ? had : "";
        // Added behind what is there, so that it overrides an earlier exitcode: "detect_leaks=1"
        // becomes "detect_leaks=1:exitcode=86", and an empty value just "exitcode=86".
        options += (options.empty() ? "" : ":") + std::string("exitcode=") +
                   std::to_string(kSanitizerStatus);
        ::setenv(name, options.c_str(), 1);
    }
    // The value only gives the initializer something to set; the work is in the side effect.
    return true;
}();

}  // namespace

int waitForChild(pid_t pid, std::chrono::seconds limit) {
    // A descriptor for the child can be polled with a deadline, as waitpid
    // cannot. Where there is none, the wait has no deadline.
#ifdef SYS_pidfd_open
    const int child = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    const int child = -1;
#endif
    // The descriptor turns readable when the child ends. Polling does not reap the child, so its
    // pid cannot pass to another process before the kill or the waitpid below.
    if (child >= 0) {
        struct pollfd p = {child, POLLIN, 0};
        int ready;
        while ((ready = ::poll(&p, 1, static_cast<int>(limit.count() * 1000))) < 0 &&
               errno == EINTR) {
        }
        ::close(child);
        if (ready == 0) {
            ::kill(pid, SIGKILL);
            // Adds a failure without leaving the function, so the killed child is still reaped
            // below and its status shows SIGKILL.
            ADD_FAILURE() << "process " << pid << " still ran after " << limit.count()
                          << " s, and was killed";
        }
    }
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
    EXPECT_FALSE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == kSanitizerStatus)
        << "a sanitizer reported on process " << pid << " (its standard error has the report)";
    return wstatus;
}

std::string readFifo(const std::string& path) {
    // Opened without waiting for a writer. Linux reports a hangup on it only
    // once a writer has come and gone, not before the first one comes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    std::string text;
    if (fd < 0) {
        ADD_FAILURE() << "cannot open " << path << ": " << std::strerror(errno);
        return text;
    }
    // One deadline for the whole read: each poll gets only the time left, so a writer that
    // trickles bytes cannot stretch it.
    const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        struct pollfd p = {fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
            ADD_FAILURE() << path << " was not written and closed within " << kHangLimit.count()
                          << " s";
            break;
        }
        char buf[4096];
        // The poll has to come first: while no writer has come, a read of a non-blocking FIFO
        // returns 0, just as it does at the end.
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            // EAGAIN means that a writer is there but has nothing to read yet, so the loop polls
            // again. Zero is the end, and any other error also ends the loop with the text so far.
            text.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EAGAIN) {
            break;
        }
    }
    ::close(fd);
    return text;
}

bool underCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0' && std::string(ci) != "false";
}

uid_t otherUser() {
    constexpr uid_t kNobody = 65534;
    return ::geteuid() == 0 ? kNobody : static_cast<uid_t>(-1);
}

void giveTo(const std::string& path, uid_t uid) {
    if (uid == static_cast<uid_t>(-1)) {
        return;
    }
    const auto give = [uid](const std::filesystem::path& p) {
        // lchown changes a symbolic link itself, not its target, which may lie outside the tree.
        // The number serves as group too, matching the setgid calls made before a program is run
        // as that user.
        if (::lchown(p.c_str(), uid, uid) != 0) {
            throw std::runtime_error("cannot give " + p.string() + " to user " +
                                     std::to_string(uid));
        }
    };
    give(path);
    // symlink_status does not follow `path`, so a link to a folder is given away alone and the
    // folder behind it is left as it was.
    if (std::filesystem::is_directory(std::filesystem::symlink_status(path))) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
            give(entry.path());
        }
    }
}

// path_ is built from dir_, which works because dir_ is declared first in the class and so is
// constructed first.
ReachableCopy::ReachableCopy(const std::string& program)
    : path_(dir_ / std::filesystem::path(program).filename().string()) {
    // mkdtemp made the folder for its owner alone.
    std::filesystem::copy_file(program, path_);
    // Other users need search permission on the folder as well as execute permission on the copy.
    if (::chmod(dir_.path().c_str(), 0755) != 0 || ::chmod(path_.c_str(), 0755) != 0) {
        throw std::runtime_error("cannot open " + dir_.path() + " to every user");
    }
}

// With 10 bytes of data, a chunk of 4 and failAfter(6, EIO), large reads return 4, then 2, then
// -1. Without a failure set, failAt_ is npos, which pos_ never reaches, and the end of the data
// gives 0.
long MemorySource::readSome(char* data, std::size_t size) {
    if (pos_ >= failAt_) {
        errno = failErrno_;
        return -1;
    }
    std::size_t n = std::min({size, chunk_, data_.size() - pos_});
    if (failAt_ != std::string::npos) {
        // Cuts the read short at the failure point, so that exactly failAt_ bytes get out before
        // the first error.
        n = std::min(n, failAt_ - pos_);
    }
    std::memcpy(data, data_.data() + pos_, n);
    pos_ += n;
    // pos_ belongs to the reading thread; served_ is its copy for others. Relaxed order is enough
    // for a bare count, but it says nothing about other memory.
    served_.store(pos_, std::memory_order_relaxed);
    return static_cast<long>(n);
}

int MemorySource::close() {
    // Set even when the close is about to fail, so closed() tells that close was called, not that
    // it succeeded.
    closed_ = true;
    if (closeErrno_ != 0) {
        errno = closeErrno_;
        return -1;
    }
    return 0;
}

long MemorySink::writeSome(const char* data, std::size_t size) {
    // Failing calls are counted as well, so calls() shows how often a writer tried again. With
    // failFromCall(2, err) the first two calls succeed and the third fails.
    if (calls_++ >= failCall_) {
        if (failErrno_ == 0) {
            return 0;
        }
        errno = failErrno_;
        return -1;
    }
    const std::size_t n = std::min(size, chunk_);
    text_.append(data, n);
    return static_cast<long>(n);
}

int MemorySink::close() {
    closed_ = true;
    if (closeErrno_ != 0) {
        errno = closeErrno_;
        return -1;
    }
    return 0;
}

// A CR goes before each LF whatever precedes it, so text that already has CR LF would come out
// with CR CR LF.
std::string dos(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

// The closing tag follows `body` directly, so a body that ends its last line must bring that LF
// itself. Line ends are converted over the whole page, body included.
std::string page(const std::string& body) {
    return dos(
        "<html>\n<head>\n\t<title>Untitled</title>\n"
        "\t<meta name=GENERATOR content=Zuda Korvane 1.0>\n</head>\n\n<body>\n\n<p>\n" +
        body + "</p>\n\n</body>\n\n</html>\n\n");
}

std::string percentDecoded(const std::string& url) {
    std::string decoded;
    for (std::size_t i = 0; i < url.size(); ++i) {
        // A '%' without two characters after it is copied as it stands. In "a%20b" the digits "20"
        // give byte 0x20, and i skips them to reach 'b'. stoi throws if the first of the two is no
        // hex digit.
        if (url[i] == '%' && i + 2 < url.size()) {
            decoded += static_cast<char>(std::stoi(url.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            decoded += url[i];
        }
    }
    return decoded;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
    // Flushed here because a write error that surfaced only in the destructor would go unseen.
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}

bool exists(const std::string& path) {
    struct stat st;
    // lstat looks at the name itself, so a symbolic link whose target is gone still exists.
    return ::lstat(path.c_str(), &st) == 0;
}

TempDir::TempDir() {
    // mkdtemp writes the final name over the X's, so it needs a string of its own to change.
    std::string pattern = (std::filesystem::temp_directory_path() / "korvane-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The overload with an error code does not throw for a file it cannot remove, which matters in
    // a destructor.
    std::filesystem::remove_all(path_, ignored);
}

Tmpfs::Tmpfs(const std::string& path, const std::string& options) : path_(path) {
    // A path that exists already makes mkdir fail, and nothing is mounted over it.
    if (::mkdir(path.c_str(), 0755) == 0) {
        mounted_ = ::mount("korvane-test", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
}

Tmpfs::~Tmpfs() {
    // MNT_DETACH takes the mount away even while something in it is open. The folder stays, so a
    // Tmpfs inside a TempDir should be declared after it, to be unmounted before the folder is
    // removed.
    if (mounted_) {
        ::umount2(path_.c_str(), MNT_DETACH);
    }
}

namespace {

// The sanitizer's runtime this program runs with, if any.
std::string sanitizerRuntime() {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        for (const char* name : {"/libasan.so", "/libtsan.so"}) {
            if (line.find(name) != std::string::npos) {
                // The path is the last field of a maps line and the first with a slash, so the
                // text from there on is the library's full path.
                return line.substr(line.find('/'));
            }
        }
    }
    return "";
}

}  // namespace

std::string preloading(const std::vector<std::string>& libraries) {
    // Looked up once, on the first call, and kept for later ones. With runtime "/a.so", library
    // "/b.so" and LD_PRELOAD "/c.so" the result is "/a.so:/b.so:/c.so".
    static const std::string runtime = sanitizerRuntime();
    std::string value = runtime;
    for (const std::string& library : libraries) {
        value += (value.empty() ? "" : ":") + library;
    }
    const char* had = std::getenv("LD_PRELOAD");
    if (had != nullptr && *had != '\0') {
        value += (value.empty() ? "" : ":") + std::string(had);
    }
    return value;
}

RunResult runKorvane(const std::vector<std::string>& args, const std::string& cwd,
                     const RunOptions& options) {
    // Holds the captured streams until they are read back below, and removes them on every way out
    // of the parent.
    TempDir capture;
    const std::string outPath = capture / "stdout";
    const std::string errPath = capture / "stderr";
    std::vector<std::string> words;
    words.push_back(options.program.empty() ? KORVANE_BIN : options.program);
    words.insert(words.end(), args.begin(), args.end());
    // argv and env point into the strings of `words` and `variables`, so each is filled only after
    // its strings are final.
    std::vector<char*> argv;
    for (std::string& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    // LeakSanitizer looks for leaks at exit from a thread of its own, which a
    // program that may start no thread cannot have.
    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e) {
        variables.emplace_back(*e);
        if (options.noNewThreads && variables.back().rfind("ASAN_OPTIONS=", 0) == 0) {
            variables.back() += ":detect_leaks=0";
        }
    }
    // What the case sets stands in place of what the tests were given.
    std::vector<std::string> extra = options.environment;
    if (!options.preload.empty()) {
        // Added last, so it also replaces an LD_PRELOAD given in options.environment.
        extra.push_back("LD_PRELOAD=" + preloading(options.preload));
    }
    for (const std::string& variable : extra) {
        // The '=' is kept in the name, so "CI=" removes "CI=1" but not "CIRCLE=1". An entry must
        // have a '=': without one the name is empty and matches every variable.
        const std::string name = variable.substr(0, variable.find('=') + 1);
        variables.erase(std::remove_if(variables.begin(), variables.end(),
                                       [&name](const std::string& v) {
                                           return v.compare(0, name.size(), name) == 0;
                                       }),
                        variables.end());
        variables.push_back(variable);
    }
    std::vector<char*> env;
    for (std::string& v : variables) {
        env.push_back(v.data());
    }
    env.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        // An ignored signal stays ignored across exec, and so does the limit, which therefore
        // holds in the new program.
        if (options.fileSizeLimit != RLIM_INFINITY) {
            const struct rlimit limit = {options.fileSizeLimit, options.fileSizeLimit};
            ::signal(SIGXFSZ, SIG_IGN);
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                ::_exit(127);
            }
        }
        // All three files are opened before chdir, so relative names refer to the tests' own
        // folder, and before the change of user, who could not enter the capture folder made by
        // mkdtemp.
        const int out = options.output.empty()
                            ? ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
                            : ::open(options.output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = ::open(options.input.c_str(), options.inputFlags);
        if (out < 0 || err < 0 || in < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
            ::dup2(in, 0) < 0 || ::chdir(cwd.c_str()) != 0) {
            ::_exit(127);
        }
        // Set after the change of user: set before it, the limit would make
        // the new user's first exec fail where that user runs other tasks.
        if (options.noNewThreads) {
            const uid_t other = otherUser();
            const struct rlimit one = {1, 1};
            if ((other != static_cast<uid_t>(-1) &&
                 (::setgid(other) != 0 || ::setuid(other) != 0)) ||
                ::setrlimit(RLIMIT_NPROC, &one) != 0) {
                ::_exit(127);
            }
        }
        // Set last before exec, so that the steps above are not held to it.
        if (options.addressSpaceLimit != RLIM_INFINITY) {
            const struct rlimit limit = {options.addressSpaceLimit, options.addressSpaceLimit};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) {
                ::_exit(127);
            }
        }
        ::execve(argv[0], argv.data(), env.data());
        ::_exit(127);
    }
    const int wstatus = waitForChild(pid);
    RunResult r;
    // A child ended by a signal gives -1, one killed by waitForChild included. A failed set-up or
    // exec in the child shows as 127.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    if (options.output.empty()) {
        r.out = readFile(outPath);
    }
    r.err = readFile(errPath);
    return r;
}

namespace {

// The repair, worked out from code points rather than from the table of
// lead bytes: a sequence goes on while some ending of it could still give a
// code point of its length that is no surrogate.
bool couldEndWell(const std::string& bytes, std::size_t from, std::size_t taken,
                  std::size_t length) {
    // Through unsigned char, since a plain char may be signed and would widen with its high bits
    // set.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[from + i]); };
    // This table and the two below are indexed by sequence length; the first two entries only fill
    // the places of lengths 0 and 1.
    const unsigned leadBits[] = {0, 0, 0x1F, 0x0F, 0x07};
    char32_t low = byte(0) & leadBits[length];
    char32_t high = low;
    // Bytes not yet taken count as all zeros in `low` and all ones in `high`, which gives the
    // range of code points still within reach. E0 80 of three bytes reaches 0 to 0x3F, all below
    // 0x800, so it cannot end well.
    for (std::size_t i = 1; i < length; ++i) {
        const char32_t bits = i < taken ? byte(i) & 0x3Fu : 0;
        low = low << 6 | bits;
        high = high << 6 | (i < taken ? bits : 0x3F);
    }
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    const char32_t most[] = {0, 0, 0x7FF, 0xFFFF, 0x10FFFF};
    // Narrows the range to what this length may encode, which rules out overlong forms and values
    // above 0x10FFFF. F4 90 starts at 0x110000, so nothing is left of it.
    low = std::max(low, least[length]);
    high = std::min(high, most[length]);
    if (low > high) {
        return false;
    }
    // Only a range wholly within the surrogates is hopeless. ED alone reaches 0xD000 to 0xDFFF and
    // may go on; ED A0 reaches 0xD800 to 0xD83F and may not.
    return !(low >= 0xD800 && high <= 0xDFFF);
}

// Writes at most three bytes, so cp must be below 0x10000. 0x20AC becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::string referenceRepair(const std::string& in) {
    std::string out;
    std::size_t i = 0;
    while (i < in.size()) {
        const auto lead = static_cast<unsigned char>(in[i]);
        // Zero marks a byte that cannot lead: a continuation byte, 0x80 to 0xBF, or anything from
        // 0xF8 up.
        const std::size_t length = lead < 0x80             ? 1
                                   : (lead & 0xE0) == 0xC0 ? 2
                                   : (lead & 0xF0) == 0xE0 ? 3
                                   : (lead & 0xF8) == 0xF0 ? 4
                                                           : 0;
        // Counts the bytes from i that are still the start of some valid sequence; it stays 0 when
        // even the first is not.
        std::size_t taken = 0;
        if (length == 1) {
            taken = 1;
        } else if (length > 1 && couldEndWell(in, i, 1, length)) {
            taken = 1;
            while (taken < length && i + taken < in.size() &&
                   (static_cast<unsigned char>(in[i + taken]) & 0xC0) == 0x80 &&
                   couldEndWell(in, i, taken + 1, length)) {
                ++taken;
            }
        }
        // Length 0 must be kept out: `taken` would equal it, and i would never move on.
        if (length != 0 && taken == length) {
            out.append(in, i, length);
            i += length;
            continue;
        }
        // Takes the whole failed start at once, and at least one byte so that the loop advances.
        // In E2 82 41, E2 and 82 are each converted alone, and 41 is then read afresh as a lead
        // byte.
        const std::size_t bad = taken == 0 ? 1 : taken;
        for (std::size_t k = 0; k < bad; ++k) {
            appendUtf8(out, windows1252(static_cast<unsigned char>(in[i + k])));
        }
        i += bad;
    }
    return out;
}

namespace {

std::string contents(std::FILE* f) {
    std::string s;
    // Besides going back to the start, this is the repositioning that stdio requires between
    // writing to a stream and reading from it.
    std::rewind(f);
    // c is an int so that a byte 0xFF is not mistaken for EOF.
    for (int c; (c = std::fgetc(f)) != EOF;) {
        s += static_cast<char>(c);
    }
    return s;
}

}  // namespace

MemoryRun convertInMemory(MemorySource& source, MemorySink& sink, const Streams& streams,
                          const PageOptions& options) {
    // tmpfile's files vanish when closed, so both are read back before the fclose calls.
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    MemoryRun r;
    r.status =
        convertOpened("in.log", source, "out.html", sink, Console{out, err}, streams, options)
                    .outcome == Outcome::Converted
            ? 0
            : 1;
    r.page = sink.text();
    r.out = contents(out);
    r.err = contents(err);
    r.inClosed = source.closed();
    r.outClosed = sink.closed();
    std::fclose(out);
    std::fclose(err);
    return r;
}

}  // namespace korvane::test
