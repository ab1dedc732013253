// The page reaches the disk whole or not at all: it is written into a
// temporary file beside the old page and renamed over it only once the run
// has succeeded. Devices and FIFOs, which have nothing to replace, are
// written in place, and so is a page whose folder we may not add a file to,
// as a plain open would. Any other failure to make the temporary file is a
// failure to open the page: writing in place would empty it first.
//
// Nothing is synced before the rename: the page survives a failed or stopped
// run, not a power loss.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <climits>
#include <cstddef>
#include <string_view>

#include "io/blockio.h"
#include "io/prealloc.h"

namespace korvane {

inline bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// How a walk along symbolic links ended.
enum class LinkEnd {
    Reached,  // at a name that is no link, or that is nothing yet
    Stopped,  // at a target that `stopAt` said yes to
    Lost,     // at a link that could not be read, a path too long, or too many links
};

// Follows the symbolic links from `name` one at a time, as the kernel does:
// a relative target from its link's folder, up to the kernel's 40 links.
// `path` (PATH_MAX bytes) gets the name the walk ended at. Where `stopAt` is
// given, it is asked about each target as its link holds it.
LinkEnd followLinks(const char* name, char* path, bool (*stopAt)(const char* target) = nullptr);

// Whether `name` is one that PageFile gives its temporary files: what a run
// killed outright leaves where unnamed temporary files are not to be had.
bool isTemporaryName(std::string_view name);

class PageFile final : public ByteSink {
  public:
    enum class Way {
        None,     // nothing open
        Unnamed,  // an O_TMPFILE file, given a name only when it is closed
        Named,    // a temporary file with a name of its own from the start
        InPlace,  // the page itself
    };

    PageFile() = default;
    PageFile(const PageFile&) = delete;
    PageFile& operator=(const PageFile&) = delete;
    // Whatever was not committed is thrown away; a page written in place
    // stays as it is.
    ~PageFile() override;

    // Opens the page `name` for writing. A page that does not exist yet gets
    // `newMode` less the umask; an existing one keeps its permission bits.
    // A symbolic link is written through to its target. Returns 0 or the
    // errno of the failure. A page opened in place is neither emptied nor
    // checked here: see way() and fd().
    // `unnamed` false skips the O_TMPFILE attempt, so that tests can take
    // the named road on any file system.
    int open(const char* name, mode_t newMode, bool unnamed = true);
    // The same for a program that keeps files of its own in a folder it has
    // open: the page `name` in `folder`, which stays the caller's. Nothing
    // there is followed: a symbolic link where the page goes is ELOOP, and
    // anything else but a regular file EEXIST (EISDIR for a folder), each
    // left as it is.
    int openAt(int folder, const char* name, mode_t newMode, bool unnamed = true);

    long writeSome(const char* data, std::size_t size) override;
    long writeSomeOf(std::string_view first, std::string_view second) override;
    // Closes the file. An unnamed temporary file is first linked into the
    // folder under a temporary name, as it must have one to be renamed.
    int close() override;

    // Puts the new page in place of the old one: closes the file if that has
    // not been done, then renames the temporary file over the page. Returns 0
    // or the errno of the failure; on a failure the old page stays and the
    // temporary file is removed.
    int commit();
    // Removes the temporary file, if there is one. A page written in place
    // keeps what was written.
    void discard();

    Way way() const { return way_; }
    int fd() const { return fd_; }
    // Whether the page's blocks will be allocated ahead of its writes.
    bool allocatesAhead();

  private:
    int openBeside(bool exists, mode_t oldMode, mode_t newMode, bool unnamed);
    int openInPlace(int at, const char* name, mode_t mode, int flags = 0);
    bool openUnnamed(mode_t mode);
    int openNamed(mode_t mode);
    bool linkUnnamed();
    void closeFolder();
    void allocateAhead(std::size_t size);
    long wrote(long n);

    Way way_ = Way::None;
    int fd_ = -1;
    int folder_ = -1;               // the page's folder, for every *at() call
    bool named_ = false;            // temp_ exists in the folder
    bool writeFailed_ = false;      // nothing worth linking in
    char base_[NAME_MAX + 1] = {};  // the page's own name in its folder
    char temp_[NAME_MAX + 1] = {};  // the temporary file's name there

    // The bytes the file holds, and its blocks allocated ahead of them: only
    // a temporary file's, as a page written in place that is stopped half
    // way would keep the blocks past its end.
    off_t written_ = 0;
    AheadAllocation ahead_;
};

}  // namespace korvane
