// The worker processes of a run of korvane-site: each converts the logs it
// is given, one at a time with the next one queued, and answers with what
// became of each (worker.h is their side). Here too the stop signals, which
// the run takes as a request: what is running finishes or stops, and what
// was done is recorded before the run ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "archive.h"
#include "build.h"
#include "plan.h"
#include "reporter.h"

namespace korvane::site {

// From now on SIGINT, SIGTERM and SIGHUP, where they are not ignored, ask
// the run to stop rather than end it.
void catchStopSignals();
// The stop signal that came, or 0.
int stopSignal();

class Pool {
  public:
    // Workers on at most options.jobs processes; none is started before
    // run().
    Pool(const SiteOptions& options, const std::vector<LogFile>& logs, Reporter& reporter);
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    using Done = std::function<void(const Job& job, std::int64_t lines)>;
    // Runs every one of `jobs`; `done(job, lines)` for each page that was
    // written. Returns once each has its answer; the workers may still be
    // ending. Where no worker can be started, a log is converted in this
    // process, with the same page.
    void run(const std::vector<Job>& jobs, const Done& done);

    // Waits for the workers, each told that there is nothing more.
    void reap();

  private:
    class Workers;
    std::unique_ptr<Workers> workers_;
};

}  // namespace korvane::site
