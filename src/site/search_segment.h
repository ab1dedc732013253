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
    bool ok = false;
};

// Writes the segment's files where their bytes change and removes those it
// no longer has; `ok` is false where a page could not be read or a file
// not written, which `fail` was told.
SegmentFiles buildSegment(const SiteDir& site, const SearchFail& fail, const Segment& seg);

}  // namespace korvane::site
