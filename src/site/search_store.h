// The search's files in the site: read back, written only where their
// bytes change (so that a run with nothing new rewrites nothing), and
// pruned; and the small encodings they share: the hash that names a
// segment, varints, JSON strings, and the script form every file of the
// index takes so that it loads from file:// as from a web server.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace korvane::site {

class SiteDir;

using SearchFail = std::function<void(const std::string& path, const std::string& reason)>;

inline constexpr std::uint64_t kFnvStart = 0xCBF29CE484222325ull;
std::uint64_t fnv(std::uint64_t h, std::string_view s);
std::string hex(std::uint64_t v);

// Called for every line of every word: inline.
inline void putVarint(std::string& out, std::uint64_t v) {
    while (v >= 0x80) {
        out += static_cast<char>((v & 0x7F) | 0x80);
        v >>= 7;
    }
    out += static_cast<char>(v);
}

// A JSON string: valid UTF-8 whatever the bytes, nothing a script would
// read as the end of its text.
void appendJson(std::string& out, std::string_view s);

// `data` compressed, in a script that hands it to the page as
// korvaneSearch(name, its size, its characters).
std::string scriptFile(std::string_view name, std::string_view data);

// Reads the whole of `rel`, a regular file of the site; returns 0 or the
// errno of the failure.
int readFile(const SiteDir& site, const std::string& rel, std::string& out);

// Writes `content` to `rel` whole, as the site replaces its files, and only
// where the file does not hold it already. Returns 0 or an errno;
// `written` says whether the file changed.
int putFile(const SiteDir& site, const std::string& rel, std::string_view content, bool& written);

// The folder `rel` of the site, made where it is missing, and cleared of
// what a run killed outright left of its temporary files; false, told to
// `fail`, where it cannot be.
bool makeFolder(const SiteDir& site, const std::string& rel, const SearchFail& fail);

// Removes the index's files in folder `rel` that `keep` does not hold, and
// the folder where that empties it.
void pruneFolder(const SiteDir& site, const std::string& rel, const std::set<std::string>& keep);

}  // namespace korvane::site
