/*
 * Moves the index's bytes between memory and the site's folders, and encodes them on the way.
 * scriptFile compresses data and wraps it in a call, and putFile compares the result with what
 * stands on disk before replacing it. File access goes through SiteDir, whose errno values come
 * back to the caller or, from makeFolder, go to the callback. No state is kept between calls.
 */
#include "search_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "search_deflate.h"
#include "search_text.h"
#include "sitedir.h"

namespace korvane::site {

namespace {

using namespace std::string_view_literals;

// The files of a segment's folder are all named so: w0.js, l12.js, r0.js;
// and the key buckets beside the segments, k0.js.
bool isIndexFile(std::string_view name) {
    // Five characters is the shortest match: a letter, one digit and ".js". Below that the digit
    // test could run on nothing and pass.
    if (name.size() < 5 || name.find_first_of("wlrk") != 0 ||
        name.substr(name.size() - 3) != ".js"sv) {
        return false;
    }
    const std::string_view number = name.substr(1, name.size() - 4);
    return std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::uint64_t fnv(std::uint64_t h, std::string_view s) {
    for (const char c : s) {
        // Cast first, since a negative char would be sign-extended and flip the upper bits of the
        // hash too.
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001B3ull;
    }
    return h;
}

std::string hex(std::uint64_t v) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
}

void appendJson(std::string& out, std::string_view s) {
    out += '"';
    for (std::size_t pos = 0; pos < s.size();) {
        const char32_t c = decodeUtf8(s, pos);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x2028 || c == 0x2029 || c == '<') {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(c));
            out += esc;
        } else {
            appendUtf8(out, c);
        }
    }
    out += '"';
}

std::string scriptFile(std::string_view name, std::string_view data) {
    std::string head = "korvaneSearch(";
    appendJson(head, name);
    const std::string packed = deflateRaw(data);
    head += "," + std::to_string(packed.size()) + ",\"";
    return utf16Script(head, packed, "\");\n");
}

int readFile(const SiteDir& site, const std::string& rel, std::string& out) {
    out.clear();
    SiteFault fault;
    const int fd = site.openToRead(rel, fault);
    if (fd < 0) {
        return fault.err;
    }
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        out.resize(static_cast<std::size_t>(st.st_size));
    }
    // Read straight into the string, which grows only for a file that
    // grew since its size was taken.
    std::size_t used = 0;
    int err = 0;
    for (;;) {
        // A read into no space returns 0, which would pass for the end of the file, so a full
        // string grows first: 100 bytes to 65536, 40000 to 80000.
        if (used == out.size()) {
            out.resize(std::max<std::size_t>(65536, 2 * out.size()));
        }
        const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
        if (n > 0) {
            used += static_cast<std::size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            err = errno;
            break;
        }
    }
    // Cuts the spare room off again; after a failed read, what came before it stays in the string.
    out.resize(used);
    ::close(fd);
    return err;
}

int putFile(const SiteDir& site, const std::string& rel, std::string_view content, bool& written) {
    written = false;
    // A file that is missing or cannot be read counts as different, so it goes on to replace,
    // which reports any error.
    if (site.holds(rel, content)) {
        return 0;
    }
    SiteFault fault;
    const int err = site.replace(rel, content, fault);
    written = err == 0;
    return err;
}

bool makeFolder(const SiteDir& site, const std::string& rel, const SearchFail& fail) {
    SiteFault fault;
    const int fd = site.openFolder(rel, true, fault);
    if (fd < 0) {
        fail(site.shown(fault.at), siteReason(fault.err));
        return false;
    }
    ::close(fd);
    site.removeTemporaries(rel);
    return true;
}

void pruneFolder(const SiteDir& site, const std::string& rel, const std::set<std::string>& keep) {
    // The names are a set collected beforehand, so removing files does not disturb the loop. A
    // file that cannot be removed is left without a report.
    for (const std::string& name : site.files(rel)) {
        if (isIndexFile(name) && keep.count(name) == 0) {
            SiteFault fault;
            site.remove(rel + "/" + name, fault);
        }
    }
    // A segment with no lines has no files, and so no folder.
    site.removeEmptyFolders(rel);
}

}  // namespace korvane::site
