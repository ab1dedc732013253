// One segment of the search index, a channel's month (or its undated
// logs), built from its day pages into its own folder: its words'
// postings, cut by word range into shards (w0.js, ...); its lines, cut into
// chunks (l0.js, ...); and a second, small copy of the lines that hold a
// word rare in the segment (r0.js, ...), so that the few lines of a rare
// word cost a query a few small files rather than a chunk each. The files
// of a segment stay as they are once its month is over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "search_store.h"

namespace korvane::site {

class SiteDir;

// Changes whenever what the index's files hold changes shape, so that an
// index of an older build is made again.
inline constexpr std::string_view kSearchFormat = "korvane-search 2";

// The prefix of a nick's key among the words: no word holds it.
inline constexpr char kNickKey = '\x01';

// Between the fields of a key's record in the state: no key holds it.
inline constexpr char kField = '\x1f';

// A key that this few lines of a segment hold has them in the map of keys,
// so that a rare word costs a query no shard.
inline constexpr std::size_t kInlineLines = 4;

struct PlannedDay {
    std::string day;   // YYYY-MM-DD, or "" for an undated log
    std::string page;  // from SITEDIR
};

struct Segment {
    std::string id;
    std::size_t channel = 0;
    std::string month;  // YYYY-MM, or ""
    std::vector<PlannedDay> days;
    std::uint64_t bytes = 0;
    std::string signature;
};

struct SegmentFiles {
    std::string entry;  // its part of the directory
    // Every key it holds, in order, each as KEY, kField, its count of lines,
    // kField and, where they are few, the lines, each followed by a comma;
    // a blank after each.
    std::string keys;
    // Its files' names: once they are all written, the folder is pruned
    // of the others.
    std::set<std::string> files;
    bool ok = false;
};

// Takes the compression and writing of one of a segment's files, which may
// run on another thread, later: the job returns false where the file could
// not be written (and has told `fail`).
using DeferWrite = std::function<void(std::function<bool()> job)>;

// Writes the segment's files where their bytes change; `ok` is false where
// a page could not be read or a file not written, which `fail` was told.
// The files of lines and postings are handed to `defer`: the segment is
// whole once all its jobs have run, and is not where one returned false;
// then the files it no longer has are for the caller to remove.
SegmentFiles buildSegment(const SiteDir& site, const SearchFail& fail, const Segment& seg,
                          const DeferWrite& defer);

}  // namespace korvane::site
