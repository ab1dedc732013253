// The processes that convert the logs of a run. Each one is started once and
// converts one log after another, as the run hands them out: a process per
// log would cost a fork, a fresh heap and its page faults for every log, and
// the run's own memory, which grows with the archive, in every worker.
#pragma once

#include <cstdint>
#include <string>

#include "sitedir.h"

namespace korvane::site {

// Set in the environment of a worker started from the program's own binary.
inline constexpr const char* kWorkerVariable = "KORVANE_SITE_WORKER";

// One log to convert, as the worker is told it.
struct PageJob {
    std::string in;    // the log
    std::string out;   // its page, as messages name it
    std::string site;  // SITEDIR, and the page's path from it
    std::string page;
    std::string title;  // and what the page is given
    std::string prev;
    std::string next;
    std::string index;
    std::string prevLabel;  // what the links are called
    std::string nextLabel;
    std::string indexLabel;
    std::string options;  // the page options, joined as joinArgs() joins them
    // The part of the log the page is of: `size` bytes from `from`, or the
    // whole log where `size` is 0.
    std::uint64_t from = 0;
    std::uint64_t size = 0;
};

// What became of it.
struct PageResult {
    int status = 1;           // the conversion's exit status
    std::int64_t lines = -1;  // as it counted them; -1 where it did not say
    std::string reasons;      // its failures, each a line as korvane tells it
};

// The messages between the run and its workers: a length, then the fields.
std::string encodeJob(const PageJob& job);
bool decodeJob(const std::string& message, PageJob& job);
std::string encodeResult(const PageResult& result);
bool decodeResult(const std::string& message, PageResult& result);

// Takes the next whole message off the front of `buffer`, if it holds one.
bool takeMessage(std::string& buffer, std::string& message);

// One log after another converted with no console, as a worker converts
// them, and as the run itself does where it can start no worker: what fails
// comes back in the result. SITEDIR is held open from one to the next.
class PageConverter {
  public:
    PageResult convert(const PageJob& job);

  private:
    SiteDir site_;
    std::string siteName_;
};

// The worker's life: jobs from descriptor `jobs`, each answered on `results`,
// until `jobs` ends. Returns the process's exit status.
int runWorker(int jobs, int results);

}  // namespace korvane::site
