// korvane_loggen: writes a synthetic chat log for the benchmarks.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "loggen.h"

namespace {

constexpr const char* kUsage =
    "usage: korvane_loggen [--line-bytes=N] SEED SIZE OUTFILE\n"
    "  SEED   any unsigned number; the same seed gives the same log\n"
    "  SIZE   exact size in bytes, with an optional K, M or G (binary) suffix\n"
    "  OUTFILE  the log to write, or - for standard output\n"
    "  --line-bytes=N  every line N bytes long (CR LF included), e.g. 1M\n";

// Parses "123", "64K", "256M", "1G"; false on anything else.
bool parseSize(std::string_view text, std::uint64_t& value) {
    if (text.empty()) {
        return false;
    }
    std::uint64_t scale = 1;
    switch (text.back()) {
        case 'K':
        case 'k':
            scale = 1ULL << 10;
            break;
        case 'M':
        case 'm':
            scale = 1ULL << 20;
            break;
        case 'G':
        case 'g':
            scale = 1ULL << 30;
            break;
        default:
            break;
    }
    // A scale other than 1 means a suffix was seen. Any other letter stays in the text and fails
    // the digit test below.
    if (scale != 1) {
        text.remove_suffix(1);
    }
    // Catches a suffix without a number, such as "K".
    if (text.empty()) {
        return false;
    }
    std::uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // "64K" gives 64 * 1024 = 65536.
    value = n * scale;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    korvane::bench::LogOptions options;
    int arg = 1;
    constexpr std::string_view kLineFlag = "--line-bytes=";
    // substr() shortens its count to fit, so an argument shorter than the flag simply compares
    // unequal. The flag is recognised only as the first argument.
    if (arg < argc && std::string_view(argv[arg]).substr(0, kLineFlag.size()) == kLineFlag) {
        // The lower bound is tested only once parsing has succeeded; 2 is the room CR LF takes.
        if (!parseSize(std::string_view(argv[arg]).substr(kLineFlag.size()), options.lineBytes) ||
            options.lineBytes < 2) {
            std::fputs("korvane_loggen: --line-bytes needs a size of at least 2\n", stderr);
            return 2;
        }
        ++arg;
    }
    // The count is checked first, which makes the argv accesses after it valid. The seed goes
    // through the same parser, so 1K means seed 1024.
    if (argc - arg != 3 || !parseSize(argv[arg], options.seed) ||
        !parseSize(argv[arg + 1], options.size)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const char* outName = argv[arg + 2];
    const bool toStdout = std::string_view(outName) == "-";
    // Binary mode keeps the C library from translating line ends, which would alter the exact
    // size.
    std::FILE* out = toStdout ? stdout : std::fopen(outName, "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "korvane_loggen: %s: %s\n", outName, std::strerror(errno));
        return 1;
    }
    bool failed = false;
    const korvane::bench::LogStats stats =
        korvane::bench::generateLog(options, [&](std::string_view piece) {
            // The callback cannot stop the generator, so after a short write the remaining pieces
            // are dropped and the run still goes to its end.
            if (!failed && std::fwrite(piece.data(), 1, piece.size(), out) != piece.size()) {
                failed = true;
            }
        });
    // Buffered bytes may fail to reach the file only here, so flushing and closing are checked as
    // well as the writes. Standard output is flushed but not closed.
    if (std::fflush(out) != 0 || failed || (!toStdout && std::fclose(out) != 0)) {
        std::fprintf(stderr, "korvane_loggen: %s: %s\n", outName, std::strerror(errno));
        return 1;
    }
    // Goes to stderr because standard output may be carrying the log. A size of 0 gives no lines,
    // hence the guard against dividing by zero.
    std::fprintf(
        stderr, "%s: %" PRIu64 " bytes, %" PRIu64 " lines, %.1f bytes a line\n", outName,
        stats.bytes, stats.lines,
        stats.lines ? static_cast<double>(stats.bytes) / static_cast<double>(stats.lines) : 0.0);
    return 0;
}
