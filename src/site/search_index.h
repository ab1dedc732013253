// The site's search index: what korvane-site writes beside the pages so
// that search.html can find any line without a server. The index is kept in
// segments, one for each channel and month (and one for a channel's undated
// logs), which stay as they are once their month is over. A segment holds
// its words' postings, cut by word range into shards, and its lines, cut
// into chunks, each one a script file that hands its data to the page, so
// that it loads from file:// as from a web server. search/dir.js lists the
// segments; a segment is built again only when one of its logs changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "archive.h"
#include "state.h"

namespace korvane::site {

// What the index was built from, for the next run: in its folder, from SITEDIR.
inline constexpr const char* kSearchState = "search/.state";

class SiteDir;

struct SearchBuild {
    const SiteDir* site = nullptr;  // every file of the search is read and written through it
    const std::vector<Channel>* channels = nullptr;
    const std::vector<LogFile>* logs = nullptr;
    const SiteState* state = nullptr;  // the pages that stand, by log
    unsigned jobs = 1;
    bool force = false;
    bool verbose = false;
    std::function<void(const std::string& path, const std::string& reason)> fail;
    // Asked between segments: once it says so, no more are built, and
    // those left are built by the next run.
    std::function<bool()> stopped;
};

// Brings the search page and its index up to date with the pages.
void writeSearch(const SearchBuild& build);

// Takes the search page and its index out of the site, where a run is
// told to build none.
void removeSearch(const SiteDir& site,
                  const std::function<void(const std::string&, const std::string&)>& fail);

}  // namespace korvane::site
