// What a run of korvane-site tells: failures on standard error, in one
// shape, the lines of -v on standard output, and the progress line on a
// terminal, cleared before each of the others.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "io/console.h"

namespace korvane::site {

class Reporter {
  public:
    explicit Reporter(bool progress) : progress_(progress) {}

    void fail(std::string_view name, std::string_view reason) {
        clearProgress();
        std::string line = "korvane-site: ";
        if (!name.empty()) {
            line += shownName(name);
            line += ": ";
        }
        line.append(reason);
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
        ++failures_;
    }

    // A line of -v: what was done, and to which file.
    void listed(std::string_view done, std::string_view name) {
        clearProgress();
        const std::string shown = shownName(name);
        std::printf("%.*s %s\n", static_cast<int>(done.size()), done.data(), shown.c_str());
        // Line by line, for whoever follows the list as it grows.
        std::fflush(stdout);
    }

    // A line of -v about the run itself.
    void said(std::string_view line) {
        clearProgress();
        std::printf("%.*s\n", static_cast<int>(line.size()), line.data());
        std::fflush(stdout);
    }

    void progress(std::string_view line) {
        if (!progress_) {
            return;
        }
        std::fprintf(stderr, "\r%.*s\x1b[K", static_cast<int>(line.size()), line.data());
        std::fflush(stderr);
        shown_ = true;
    }

    void clearProgress() {
        if (shown_) {
            std::fputs("\r\x1b[K", stderr);
            std::fflush(stderr);
            shown_ = false;
        }
    }

    // What is told without being a failure of the run.
    void note(std::string_view name, std::string_view reason) {
        const std::size_t failures = failures_;
        fail(name, reason);
        failures_ = failures;
    }

    std::size_t failures() const { return failures_; }

  private:
    bool progress_;
    bool shown_ = false;
    std::size_t failures_ = 0;
};

}  // namespace korvane::site
