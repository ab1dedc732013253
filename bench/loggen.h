// Synthetic chat logs for the benchmarks: the same seed and options give the
// same bytes on every machine and every library version.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace korvane::bench {

// SplitMix64: tiny, fast, and fully defined here, unlike the standard
// distributions, whose output may change between library versions.
class Rng {
  public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // 0 .. n-1, for n > 0.
    std::uint32_t below(std::uint32_t n) {
        return static_cast<std::uint32_t>(((next() >> 32) * n) >> 32);
    }
    // True once in n calls on average.
    bool oneIn(std::uint32_t n) { return below(n) == 0; }

  private:
    std::uint64_t state_;
};

struct LogOptions {
    std::uint64_t seed = 1;
    std::uint64_t size = 1 << 20;  // exact size of the log in bytes
    // 0: chat lines of varied length (about 60 bytes). Otherwise every line is
    // this long, CR LF included: the same chat glued together with spaces
    // instead of line ends, so that only the line length differs.
    std::uint64_t lineBytes = 0;
};

struct LogStats {
    std::uint64_t bytes = 0;
    std::uint64_t lines = 0;
};

// Hands the log to `out` in pieces of about 1 MiB.
LogStats generateLog(const LogOptions& options, const std::function<void(std::string_view)>& out);

// The whole log in memory, for in-process benchmarks.
std::string generateLogString(const LogOptions& options);

}  // namespace korvane::bench
