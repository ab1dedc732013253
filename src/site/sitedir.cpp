#include "sitedir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "io/blockio.h"
#include "io/descriptor.h"
#include "io/pagefile.h"

namespace korvane::site {

namespace {

// The indexes and the state file are written under this name, with the
// process id, beside the file they replace; only a run that holds the lock
// looks at them.
constexpr std::string_view kTempPrefix = ".korvane-site-tmp.";

bool isOwnTemporary(std::string_view name) {
    return name.size() > kTempPrefix.size() &&
           name.compare(0, kTempPrefix.size(), kTempPrefix) == 0 &&
           name.find_first_not_of("0123456789", kTempPrefix.size()) == std::string_view::npos;
}

std::string_view folderOf(std::string_view rel) {
    const std::size_t slash = rel.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
}

std::string baseOf(std::string_view rel) {
    const std::size_t slash = rel.rfind('/');
    return std::string(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
}

// Why what stands at `name` in `folder` may not be replaced by a file of the
// site: 0 where it may, ENOENT where nothing stands there.
int standing(int folder, const char* name) {
    struct stat st;
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    return S_ISREG(st.st_mode)   ? 0
           : S_ISLNK(st.st_mode) ? ELOOP
           : S_ISDIR(st.st_mode) ? EISDIR
                                 : EEXIST;
}

}  // namespace

const char* siteReason(int err) {
    switch (err) {
        case ELOOP:
            return "a symbolic link stands where the site writes";
        case EEXIST:
            return "a FIFO, a device or a socket stands where the site writes";
        default:
            return std::strerror(err);
    }
}

SiteDir::~SiteDir() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

int SiteDir::open(const std::string& path) {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    path_ = path;
    fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd_ < 0 ? errno : 0;
}

std::string SiteDir::shown(std::string_view rel) const {
    std::string name = path_;
    if (!rel.empty()) {
        name += '/';
        name.append(rel);
    }
    return name;
}

int SiteDir::openFolder(std::string_view rel, bool make, SiteFault& fault) const {
    // A descriptor of its own, rather than a copy of fd_, which would share
    // its place in the listing with every other copy.
    int at = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (at < 0) {
        fault = {errno, ""};
        return -1;
    }
    for (std::size_t start = 0; start < rel.size();) {
        const std::size_t end = std::min(rel.find('/', start), rel.size());
        const std::string part(rel.substr(start, end - start));
        int next = -1;
        int err = EINVAL;
        // Only the site's own names come here; a "..", however it got in,
        // still leads nowhere.
        if (!part.empty() && part != "." && part != "..") {
            for (int attempt = 0; attempt < 2; ++attempt) {
                next = ::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (next >= 0 || errno != ENOENT || !make ||
                    (::mkdirat(at, part.c_str(), 0755) != 0 && errno != EEXIST)) {
                    break;
                }
            }
            err = errno;
        }
        if (next < 0) {
            // O_DIRECTORY may answer ENOTDIR for a link as for a file.
            if (err == ENOTDIR && standing(at, part.c_str()) == ELOOP) {
                err = ELOOP;
            }
            ::close(at);
            fault = {err, std::string(rel.substr(0, end))};
            return -1;
        }
        ::close(at);
        at = next;
        start = end + 1;
    }
    return at;
}

int SiteDir::prepare(std::string_view rel, SiteFault& fault) const {
    const Descriptor folder(openFolder(folderOf(rel), true, fault));
    if (folder.get() < 0) {
        return fault.err;
    }
    const int err = standing(folder.get(), baseOf(rel).c_str());
    if (err != 0 && err != ENOENT) {
        fault = {err, std::string(rel)};
        return err;
    }
    return 0;
}

int SiteDir::replace(std::string_view rel, std::string_view content, SiteFault& fault) const {
    if (const int err = prepare(rel, fault); err != 0) {
        return err;
    }
    const Descriptor folder(openFolder(folderOf(rel), false, fault));
    if (folder.get() < 0) {
        return fault.err;
    }
    const std::string base = baseOf(rel);
    // The search's threads replace files too, each under a name of its own.
    static std::atomic<unsigned> replaced{0};
    const std::string temp = std::string(kTempPrefix) + std::to_string(::getpid()) +
                             std::to_string(replaced.fetch_add(1, std::memory_order_relaxed));
    const int fd = ::openat(folder.get(), temp.c_str(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        fault = {errno, std::string(rel)};
        return fault.err;
    }
    int err = writeAll([fd](const char* d, std::size_t n) { return writeFd(fd, d, n); },
                       content.data(), content.size());
    if (::close(fd) != 0 && err == 0) {
        err = errno;
    }
    // A rename replaces a link that came meanwhile, never what it leads to.
    if (err == 0 && ::renameat(folder.get(), temp.c_str(), folder.get(), base.c_str()) != 0) {
        err = errno;
    }
    if (err != 0) {
        ::unlinkat(folder.get(), temp.c_str(), 0);
        fault = {err, std::string(rel)};
    }
    return err;
}

int SiteDir::openToRead(std::string_view rel, SiteFault& fault) const {
    const Descriptor folder(openFolder(folderOf(rel), false, fault));
    if (folder.get() < 0) {
        return -1;
    }
    // O_NONBLOCK: a FIFO in the file's place is not waited on.
    const int fd =
        ::openat(folder.get(), baseOf(rel).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    const int err = fd < 0                  ? errno
                    : ::fstat(fd, &st) != 0 ? errno
                    : S_ISREG(st.st_mode)   ? 0
                    : S_ISDIR(st.st_mode)   ? EISDIR
                                            : EEXIST;
    if (err != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        fault = {err, std::string(rel)};
        return -1;
    }
    return fd;
}

bool SiteDir::holds(std::string_view rel, std::string_view content) const {
    SiteFault ignored;
    const int fd = openToRead(rel, ignored);
    if (fd < 0) {
        return false;
    }
    struct stat st;
    bool same = ::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) == content.size();
    // Compared a block at a time: the state file grows with the archive, and
    // a second copy of it would too.
    char buffer[65536];
    ssize_t n = 0;
    while (same && (n = ::read(fd, buffer, sizeof buffer)) > 0) {
        const auto got = static_cast<std::size_t>(n);
        same = got <= content.size() && content.compare(0, got, buffer, got) == 0;
        content.remove_prefix(std::min(got, content.size()));
    }
    ::close(fd);
    return same && n == 0 && content.empty();
}

int SiteDir::remove(std::string_view rel, SiteFault& fault) const {
    {
        const Descriptor folder(openFolder(folderOf(rel), false, fault));
        if (folder.get() < 0) {
            return fault.err;
        }
        const std::string base = baseOf(rel);
        int err = standing(folder.get(), base.c_str());
        if (err == 0 && ::unlinkat(folder.get(), base.c_str(), 0) != 0) {
            err = errno;
        }
        if (err != 0) {
            fault = {err, std::string(rel)};
            return err;
        }
    }
    removeEmptyFolders(folderOf(rel));
    return 0;
}

void SiteDir::removeEmptyFolders(std::string_view rel) const {
    // One that is not empty stays, which is all rmdir does.
    for (std::string_view folder = rel; !folder.empty(); folder = folderOf(folder)) {
        SiteFault ignored;
        const Descriptor parent(openFolder(folderOf(folder), false, ignored));
        if (parent.get() < 0 ||
            ::unlinkat(parent.get(), baseOf(folder).c_str(), AT_REMOVEDIR) != 0) {
            break;
        }
    }
}

std::set<std::string> SiteDir::files(std::string_view rel) const {
    std::set<std::string> found;
    SiteFault ignored;
    const int fd = openFolder(rel, false, ignored);
    if (fd < 0) {
        return found;
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return found;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_type == DT_REG ||
            (entry->d_type == DT_UNKNOWN && standing(fd, entry->d_name) == 0)) {
            found.insert(entry->d_name);
        }
    }
    ::closedir(dir);
    return found;
}

void SiteDir::removeTemporaries(std::string_view rel) const {
    SiteFault ignored;
    const int fd = openFolder(rel, false, ignored);
    if (fd < 0) {
        return;
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if ((isOwnTemporary(name) || isTemporaryName(name)) && standing(fd, entry->d_name) == 0) {
            ::unlinkat(fd, entry->d_name, 0);
        }
    }
    ::closedir(dir);
}

}  // namespace korvane::site
