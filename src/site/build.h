// One run of korvane-site: find the logs, convert what changed on as many
// processes as it may, then write the indexes and what was built.
#pragma once

#include <optional>
#include <string>

#include "archive.h"
#include "formats.h"

namespace korvane::site {

// The most logs converted at a time: each is a worker process with two
// pipes, and far more of them than processors only wait on each other.
inline constexpr unsigned kMaxJobs = 4096;

struct SiteOptions {
    std::string logDir;
    std::string siteDir;
    LogPatterns patterns;
    unsigned jobs = 1;  // 1 to kMaxJobs
    bool force = false;
    bool quiet = false;               // nothing but failures
    bool verbose = false;             // every page and index written or removed, on standard output
    std::optional<LogFormat> format;  // how the lines are read; none: told from each log
    bool hideHosts = false;           // the user@host of the lines left out
};

struct SiteResult {
    int status = 0;     // 0, or 1 after any failure
    int stoppedBy = 0;  // the signal that stopped the run, once what was done is recorded
};

// The processors this process may run on.
unsigned usableProcessors();

SiteResult buildSite(const SiteOptions& options);

}  // namespace korvane::site
