#include "io/pagefile.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace korvane {

namespace {

// A name under which the kernel shows an open descriptor as its file.
struct FdPath {
    explicit FdPath(int fd) {
        constexpr char kPrefix[] = "/proc/self/fd/";
        std::memcpy(text, kPrefix, sizeof kPrefix - 1);
        *std::to_chars(text + sizeof kPrefix - 1, text + sizeof text - 1, fd).ptr = '\0';
    }
    char text[32];
};

// The named temporary file, for the signal handler to remove: a file with a
// name outlives a run that is killed. One page is written at a time.
volatile std::sig_atomic_t gArmed = 0;
int gFolder = -1;
char gTemp[NAME_MAX + 1];

// Every signal whose default action ends the process. SIGKILL and SIGSTOP
// cannot be caught; SIGPIPE and SIGXFSZ are ignored by the program.
constexpr int kFatalSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT,
                                 SIGBUS,  SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE,
                                 SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM,
                                 SIGPROF, SIGIO,   SIGPWR,    SIGSYS};

void removeTempAndStop(int sig) {
    if (gArmed != 0) {
        ::unlinkat(gFolder, gTemp, 0);
        gArmed = 0;
    }
    // Dies of the signal once the handler returns, so that whoever started
    // the run sees what stopped it.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

template <typename F>
void forEachFatalSignal(F f) {
    for (int sig : kFatalSignals) {
        f(sig);
    }
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
        f(sig);
    }
}

sigset_t fatalSignals() {
    sigset_t set;
    ::sigemptyset(&set);
    forEachFatalSignal([&set](int sig) { ::sigaddset(&set, sig); });
    return set;
}

// Puts the handler in place, once, before any temporary name can exist. A
// signal ignored by whoever started us (nohup, a background job) stays
// ignored; so do those that the program ignores itself.
void installHandler() {
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    struct sigaction action {};
    action.sa_handler = removeTempAndStop;
    action.sa_mask = fatalSignals();
    forEachFatalSignal([&action](int sig) {
        struct sigaction previous {};
        if (::sigaction(sig, nullptr, &previous) == 0 && previous.sa_handler == SIG_DFL) {
            ::sigaction(sig, &action, nullptr);
        }
    });
}

// Holds the signals back while a temporary file comes or goes, so that the
// handler never sees a file it does not know of, nor removes a name that
// already belongs to the page. The writer thread blocks them for good, so
// they reach this thread only.
class StopSignalsHeld {
  public:
    StopSignalsHeld() {
        const sigset_t set = fatalSignals();
        ::pthread_sigmask(SIG_BLOCK, &set, &saved_);
    }
    ~StopSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

  private:
    sigset_t saved_;
};

// Both with the signals held.
void arm(int folder, const char* temp) {
    std::memcpy(gTemp, temp, std::strlen(temp) + 1);
    gFolder = folder;
    gArmed = 1;
}

void disarm() {
    gArmed = 0;
}

constexpr std::string_view kTempPrefix = ".korvane-";
constexpr std::string_view kTempDigits =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::size_t kTempDigitCount = 8;

// A hidden name that two runs, even in the same second, are unlikely to
// share; O_EXCL and a new attempt settle it when they do.
void makeTempName(char* name, unsigned attempt) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t x = static_cast<std::uint64_t>(now.tv_nsec) ^
                      (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
                      (static_cast<std::uint64_t>(::getpid()) << 16) ^ attempt;
    // splitmix64's finaliser spreads the few bits that differ.
    x += 0x9E3779B97F4A7C15u;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
    x ^= x >> 31;
    std::memcpy(name, kTempPrefix.data(), kTempPrefix.size());
    char* p = name + kTempPrefix.size();
    for (std::size_t i = 0; i < kTempDigitCount; ++i) {
        *p++ = kTempDigits[x % kTempDigits.size()];
        x /= kTempDigits.size();
    }
    *p = '\0';
}

constexpr unsigned kNameAttempts = 100;

// Where a symbolic link leads, as the kernel follows it (with its own
// protections for links in shared folders): the walk's end only where the
// kernel reaches the same file. False when the target cannot be found that
// way, for instance a link to nothing yet, or one changed meanwhile.
bool followLink(const char* name, char* target, struct stat& st) {
    if (followLinks(name, target) != LinkEnd::Reached) {
        return false;
    }
    const int fd = ::open(name, O_PATH | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat got;
    struct stat again;
    const bool ok = ::fstat(fd, &got) == 0 && ::stat(target, &again) == 0 && sameFile(again, got);
    ::close(fd);
    if (ok) {
        st = got;
    }
    return ok;
}

}  // namespace

LinkEnd followLinks(const char* name, char* path, bool (*stopAt)(const char* target)) {
    const std::size_t length = std::strlen(name);
    if (length >= PATH_MAX) {
        return LinkEnd::Lost;
    }
    std::memcpy(path, name, length + 1);
    // As many links as the kernel itself follows.
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st;
        if (::lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) {
            return LinkEnd::Reached;
        }
        // One byte more than a link can hold, to know that none was cut.
        char target[PATH_MAX + 1];
        const ssize_t n = ::readlink(path, target, PATH_MAX);
        if (n <= 0 || n >= PATH_MAX) {
            return LinkEnd::Lost;
        }
        target[n] = '\0';
        if (stopAt != nullptr && stopAt(target)) {
            return LinkEnd::Stopped;
        }
        const auto size = static_cast<std::size_t>(n);
        const char* slash = std::strrchr(path, '/');
        const std::size_t folder =
            target[0] == '/' || slash == nullptr ? 0 : static_cast<std::size_t>(slash - path) + 1;
        if (folder + size >= PATH_MAX) {
            return LinkEnd::Lost;
        }
        std::memcpy(path + folder, target, size + 1);
    }
    return LinkEnd::Lost;
}

bool isTemporaryName(std::string_view name) {
    return name.size() == kTempPrefix.size() + kTempDigitCount &&
           name.compare(0, kTempPrefix.size(), kTempPrefix) == 0 &&
           name.find_first_not_of(kTempDigits, kTempPrefix.size()) == std::string_view::npos;
}

PageFile::~PageFile() {
    discard();
}

int PageFile::open(const char* name, mode_t newMode, bool unnamed) {
    struct stat st;
    const bool exists = ::lstat(name, &st) == 0;
    if (!exists && errno != ENOENT) {
        return errno;
    }
    char target[PATH_MAX];
    const char* where = name;
    if (exists && S_ISLNK(st.st_mode)) {
        if (!followLink(name, target, st)) {
            // A link to nothing yet: writing through it makes a new file and
            // loses nothing.
            if (::stat(name, &st) != 0) {
                return errno == ENOENT ? openInPlace(AT_FDCWD, name, newMode) : errno;
            }
            if (::realpath(name, target) == nullptr) {
                return errno;
            }
        }
        where = target;
    }
    // Devices, FIFOs and terminals have nothing to replace.
    if (exists && !S_ISREG(st.st_mode)) {
        return openInPlace(AT_FDCWD, name, newMode);
    }

    const char* slash = std::strrchr(where, '/');
    const char* base = slash == nullptr ? where : slash + 1;
    const std::size_t baseLength = std::strlen(base);
    if (baseLength == 0) {
        return EISDIR;
    }
    if (baseLength > NAME_MAX) {
        return ENAMETOOLONG;
    }
    char folder[PATH_MAX];
    if (slash == nullptr) {
        std::strcpy(folder, ".");
    } else {
        const std::size_t length = slash == where ? 1 : static_cast<std::size_t>(slash - where);
        std::memcpy(folder, where, length);
        folder[length] = '\0';
    }
    folder_ = ::open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) {
        return errno;
    }
    std::memcpy(base_, base, baseLength + 1);
    const int err = openBeside(exists, st.st_mode, newMode, unnamed);
    return err < 0 ? openInPlace(AT_FDCWD, name, newMode) : err;
}

int PageFile::openAt(int folder, const char* name, mode_t newMode, bool unnamed) {
    struct stat st;
    const bool exists = ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) {
        return errno;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        return S_ISLNK(st.st_mode) ? ELOOP : S_ISDIR(st.st_mode) ? EISDIR : EEXIST;
    }
    const std::size_t length = std::strlen(name);
    if (length == 0 || std::strchr(name, '/') != nullptr) {
        return EINVAL;
    }
    if (length > NAME_MAX) {
        return ENAMETOOLONG;
    }
    folder_ = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (folder_ < 0) {
        return errno;
    }
    std::memcpy(base_, name, length + 1);
    const int err = openBeside(exists, st.st_mode, newMode, unnamed);
    return err < 0 ? openInPlace(folder, name, newMode, O_NOFOLLOW) : err;
}

// The temporary file in folder_, to be renamed over base_. Returns 0, the
// errno of the failure, or -1 where the folder refuses a new file and the
// page is to be written in place.
int PageFile::openBeside(bool exists, mode_t oldMode, mode_t newMode, bool unnamed) {
    // Renaming would replace a page we may not write, so ask first, as
    // opening it for writing would.
    if (exists && ::faccessat(folder_, base_, W_OK, AT_EACCESS) != 0) {
        const int err = errno;
        closeFolder();
        return err;
    }
    // An existing page keeps its permission bits; the set-id bits are left
    // out, as the new file may belong to someone else.
    const mode_t mode = exists ? (oldMode & 0777) : newMode;
    installHandler();
    if (!(unnamed && openUnnamed(mode))) {
        if (const int err = openNamed(mode); err != 0) {
            closeFolder();
            // Only a folder that refuses us a new file is a reason to write
            // in place; out of inodes or descriptors, that would cost the
            // old page for nothing.
            return err == EACCES || err == EPERM ? -1 : err;
        }
    }
    // The file was made with the umask applied; the old page's bits are the
    // ones to keep, whatever the umask.
    if (exists && ::fchmod(fd_, mode) != 0) {
        const int err = errno;
        discard();
        return err;
    }
    return 0;
}

int PageFile::openInPlace(int at, const char* name, mode_t mode, int flags) {
    fd_ = ::openat(at, name, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | flags, mode);
    if (fd_ < 0) {
        return errno;
    }
    way_ = Way::InPlace;
    return 0;
}

bool PageFile::openUnnamed(mode_t mode) {
#ifdef O_TMPFILE
    fd_ = ::openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd_ < 0) {
        return false;
    }
    // Without the right to link by descriptor, linking goes through /proc.
    // Better to find now that it cannot than after the whole page is written.
    struct stat viaProc, direct;
    if (::stat(FdPath(fd_).text, &viaProc) != 0 || ::fstat(fd_, &direct) != 0 ||
        !sameFile(viaProc, direct)) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    way_ = Way::Unnamed;
    return true;
#else
    (void)mode;
    return false;
#endif
}

int PageFile::openNamed(mode_t mode) {
    StopSignalsHeld held;
    for (unsigned attempt = 0; attempt < kNameAttempts; ++attempt) {
        makeTempName(temp_, attempt);
        fd_ = ::openat(folder_, temp_, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd_ >= 0) {
            arm(folder_, temp_);
            named_ = true;
            way_ = Way::Named;
            return 0;
        }
        if (errno != EEXIST) {
            return errno;
        }
    }
    return EEXIST;
}

bool PageFile::linkUnnamed() {
    StopSignalsHeld held;
    const FdPath path(fd_);
    for (unsigned attempt = 0; attempt < kNameAttempts; ++attempt) {
        makeTempName(temp_, attempt);
        int linked = ::linkat(fd_, "", folder_, temp_, AT_EMPTY_PATH);
        if (linked != 0 && errno != EEXIST) {
            linked = ::linkat(AT_FDCWD, path.text, folder_, temp_, AT_SYMLINK_FOLLOW);
        }
        if (linked == 0) {
            arm(folder_, temp_);
            named_ = true;
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    return false;
}

bool PageFile::allocatesAhead() {
    return (way_ == Way::Unnamed || way_ == Way::Named) && ahead_.on(fd_);
}

void PageFile::allocateAhead(std::size_t size) {
    if (way_ == Way::Unnamed || way_ == Way::Named) {
        ahead_.before(fd_, written_, size);
    }
}

long PageFile::wrote(long n) {
    if (n < 0) {
        writeFailed_ = true;
    } else {
        written_ += n;
    }
    return n;
}

long PageFile::writeSome(const char* data, std::size_t size) {
    allocateAhead(size);
    return wrote(writeFd(fd_, data, size));
}

long PageFile::writeSomeOf(std::string_view first, std::string_view second) {
    allocateAhead(first.size() + second.size());
    return wrote(writeFd(fd_, first, second));
}

int PageFile::close() {
    if (fd_ < 0) {
        return 0;
    }
    int err = 0;
    if (!writeFailed_ && way_ != Way::InPlace) {
        ahead_.trim(fd_, written_);
    }
    if (way_ == Way::Unnamed && !writeFailed_ && !linkUnnamed()) {
        err = errno;
    }
    if (::close(fd_) != 0 && err == 0) {
        err = errno;
    }
    fd_ = -1;
    if (err != 0) {
        errno = err;
        return -1;
    }
    return 0;
}

int PageFile::commit() {
    if (fd_ >= 0 && close() != 0) {
        const int err = errno;
        discard();
        return err;
    }
    if (way_ == Way::InPlace) {
        way_ = Way::None;
        return 0;
    }
    if (!named_) {
        // Only a page whose writing failed has no name by now.
        discard();
        return EIO;
    }
    int err = 0;
    {
        StopSignalsHeld held;
        if (::renameat(folder_, temp_, folder_, base_) != 0) {
            err = errno;
            ::unlinkat(folder_, temp_, 0);
        }
        named_ = false;
        disarm();
    }
    closeFolder();
    way_ = Way::None;
    return err;
}

void PageFile::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (named_) {
        StopSignalsHeld held;
        ::unlinkat(folder_, temp_, 0);
        named_ = false;
        disarm();
    }
    closeFolder();
    way_ = Way::None;
}

void PageFile::closeFolder() {
    if (folder_ >= 0) {
        ::close(folder_);
        folder_ = -1;
    }
}

}  // namespace korvane
