// korvane-site run through its binary by the site tests, and what they read
// of the sites it makes.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <set>
#include <string>
#include <vector>

namespace korvane::test {

struct SiteRun {
    int wstatus = 0;
    std::string out;
    std::string err;
    int status() const { return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1; }
};

// Starts korvane-site in `dir`, its output into files there; as `uid` when
// that is not -1, from `program` when that is given, with at most
// `processes` processes for its user when that is given.
pid_t startSite(const std::string& dir, const std::vector<std::string>& args,
                uid_t uid = static_cast<uid_t>(-1), const std::string& program = KORVANE_SITE_BIN,
                rlim_t processes = RLIM_INFINITY);

SiteRun finishSite(const std::string& dir, pid_t pid);

SiteRun site(const std::string& dir, const std::vector<std::string>& args,
             uid_t uid = static_cast<uid_t>(-1), const std::string& program = KORVANE_SITE_BIN,
             rlim_t processes = RLIM_INFINITY);

// The paths a --verbose run names after `verb`: the pages it built, by
// default.
std::set<std::string> built(const SiteRun& run, const char* verb = "built ");

// Writes `text` to `path`, making its folders.
void write(const std::string& path, const std::string& text);

// Every .html file under `folder`.
std::vector<std::string> htmlFiles(const std::string& folder);

// The Nu Html Checker (npm package vnu-jar), named by KORVANE_VNU_JAR or
// where .ci/run installs it; "" where it is not there, which fails the case
// under CI.
std::string findHtmlChecker();

// What the checker says of `files`, errors only: "" where every one passes.
// `scratch` is a folder for its report.
std::string checkHtml(const std::string& jar, const std::vector<std::string>& files,
                      const std::string& scratch);

}  // namespace korvane::test
