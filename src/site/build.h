// One run of korvane-site: find the logs, convert what changed on as many
// processes as it may, then write the indexes and what was built. What to
// build and remove is plan.h's to decide, the processes are pool.h's; the
// run makes the system calls that carry the plan out.
#pragma once

#include <optional>
#include <string>

#include "archive.h"
#include "pages.h"

namespace korvane::site {

// The most logs converted at a time: each is a worker process with two
// pipes, and far more of them than processors only wait on each other.
inline constexpr unsigned kMaxJobs = 4096;

struct SiteOptions {
    std::string logDir;
    std::string siteDir;
    LogPatterns patterns;
    // What the top index is called; empty for LOGDIR's name.
    std::string title;
    // Taken through to every page; readPageOptions() accepts them.
    PageArgs pageArgs;
    unsigned jobs = 1;  // 1 to kMaxJobs
    bool force = false;
    bool search = true;    // search.html and its index
    bool quiet = false;    // nothing but failures
    bool verbose = false;  // every page and index written or removed, on standard output
};

struct SiteResult {
    int status = 0;     // 0, or 1 after any failure
    int stoppedBy = 0;  // the signal that stopped the run, once what was done is recorded
};

SiteResult buildSite(const SiteOptions& options);

}  // namespace korvane::site
