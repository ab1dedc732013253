// SITEDIR, held open for the run: every path below it is resolved from its
// descriptor one folder at a time, with O_NOFOLLOW, so that no symbolic link
// left in the site, wherever it stands, can lead a write, a rename or a
// removal out of it. The site's own files are replaced only where a regular
// file, or nothing, stands in their place.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace korvane::site {

// ELOOP is what O_NOFOLLOW answers where a link stands; EEXIST, here, that
// a FIFO, a device or a socket stands where a file of the site goes.
const char* siteReason(int err);

// What failed, and at which path from SITEDIR.
struct SiteFault {
    int err = 0;
    std::string at;
};

class SiteDir {
  public:
    SiteDir() = default;
    ~SiteDir();
    SiteDir(const SiteDir&) = delete;
    SiteDir& operator=(const SiteDir&) = delete;

    // SITEDIR as the user named it, the one path taken as it stands (in
    // place of the one open before, if any). Returns 0 or the errno of the
    // failure.
    int open(const std::string& path);

    int fd() const { return fd_; }
    // `rel` under SITEDIR as the user named it, for messages.
    std::string shown(std::string_view rel) const;

    // The folder `rel` ('/'-separated, "" for SITEDIR itself), and with
    // `make` the folders missing on the way, as mkdir -p makes them. Returns
    // its descriptor, or -1 with `fault` set.
    int openFolder(std::string_view rel, bool make, SiteFault& fault) const;

    // Whether `rel` may be written: its folders made, and in its place
    // nothing yet or a regular file. Returns 0 or the errno, with `fault`.
    int prepare(std::string_view rel, SiteFault& fault) const;

    // `rel` written whole or not at all, through a temporary file beside it.
    int replace(std::string_view rel, std::string_view content, SiteFault& fault) const;

    // `rel`, a regular file, opened for reading; -1 with `fault` where it
    // cannot be, ENOENT where it is not there.
    int openToRead(std::string_view rel, SiteFault& fault) const;

    // Whether `rel` is a regular file holding `content`.
    bool holds(std::string_view rel, std::string_view content) const;

    // Removes `rel` if it is a regular file, then each of its folders that
    // this leaves empty. Returns 0, ENOENT where there was nothing to
    // remove, or the errno, with `fault`.
    int remove(std::string_view rel, SiteFault& fault) const;

    // Removes folder `rel` if it is empty, then each of its folders that
    // this leaves empty.
    void removeEmptyFolders(std::string_view rel) const;

    // The names of the regular files in folder `rel`, or none if it cannot
    // be read: a link in a page's place is no page.
    std::set<std::string> files(std::string_view rel) const;

    // Removes from folder `rel` the temporary files that a run killed
    // outright left there, the site's own and its pages'.
    void removeTemporaries(std::string_view rel) const;

  private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace korvane::site
