// korvane [options] <infile> [<outfile>]: turns an IRC chat log into an HTML
// page.
// korvane --help (or -h) and korvane --version tell about the program.

#include <cstdio>
#include <cstring>

#include "convert.h"
#include "options.h"

namespace korvane {

namespace {

constexpr std::size_t kNameSize = 256;

constexpr const char* kBanner =
    "Korvane 0.1\n"
    "Copyright (c) 2026 the korvane developers\n"
    "\n";

constexpr const char* kUsage =
    "\nusage:\n\tKORVANE <infile> [<outfile>]\n\n"
    "\tinfile\tfile name of source file (.LOG); do not use wildcards\n"
    "\toutfile\tfile name of destination file (.HTML)\n\n";

// For --help only, after the usage text, which stays as it always was.
constexpr const char* kOptionsHelp =
    "options, before infile:\n"
    "\t--charset=NAME\tdeclare the page's character set; utf-8 also\n"
    "\t\t\tmakes a log of mixed UTF-8 and Latin-1 valid UTF-8\n"
    "\t--codes=mirc\tread the codes of today's IRC clients: colours,\n"
    "\t\t\titalics, reverse, reset (default: --codes=classic)\n"
    "\t--\t\tends the options\n\n";

// Where the file's own name starts: after the last '/' or '\'. A '.' in a
// folder name is no extension.
std::size_t baseStart(const char* path) {
    std::size_t start = 0;
    for (std::size_t i = 0; path[i] != '\0'; ++i) {
        if (path[i] == '/' || path[i] == '\\') {
            start = i + 1;
        }
    }
    return start;
}

bool hasDot(const char* path) {
    return std::strchr(path + baseStart(path), '.') != nullptr;
}

// Copies `name`, then `extension` if the file's own name has no '.'. False,
// and nothing stored, when the result would not fit.
bool completeName(char* target, const char* name, const char* extension) {
    const char* suffix = hasDot(name) ? "" : extension;
    if (std::strlen(name) + std::strlen(suffix) >= kNameSize) {
        return false;
    }
    std::strcpy(target, name);
    std::strcat(target, suffix);
    return true;
}

}  // namespace

// Fills both names. Returns the argument whose name would not fit a buffer,
// or nullptr when both fit. Names are refused rather than cut: a cut name
// could be some other file.
const char* deriveFileNames(int argc, char** argv, char* inFN, char* outFN) {
    if (!completeName(inFN, argv[1], ".log")) {
        return argv[1];
    }
    if (argc >= 3) {
        return completeName(outFN, argv[2], ".html") ? nullptr : argv[2];
    }
    char stem[kNameSize];
    std::strcpy(stem, inFN);
    // inFN's own name holds a '.' by now; the page is named after what
    // precedes the first one.
    *std::strchr(stem + baseStart(stem), '.') = '\0';
    return completeName(outFN, stem, ".html") ? nullptr : argv[1];
}

}  // namespace korvane

int main(int argc, char** argv) {
    std::fputs(korvane::kBanner, stdout);
    if (argc <= 1) {
        std::fputs(korvane::kUsage, stdout);
        return 0;
    }
    // Only as the one argument: with a second name beside it, "--help" is a
    // log like any other, and "./--help" always is.
    if (argc == 2) {
        if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
            std::fputs(korvane::kUsage, stdout);
            std::fputs(korvane::kOptionsHelp, stdout);
            return 0;
        }
        if (std::strcmp(argv[1], "--version") == 0) {
            return 0;
        }
    }
    // Options stand before the names; from here on argv[1] is the first name.
    const korvane::Options options = korvane::parseOptions(argc, argv);
    if (!options.ok()) {
        korvane::printOptionError(stdout, options.error);
        std::fflush(stdout);
        korvane::printOptionReason(stderr, options.error);
        return 1;
    }
    argc -= options.firstFile - 1;
    argv += options.firstFile - 1;
    // Options alone ask for work that no name says where to do.
    if (argc <= 1) {
        std::fputs(korvane::kUsage, stdout);
        return 1;
    }
    const korvane::PageOptions page{options.charset, options.codes};
    // The shell expands wildcards, so a third name is most likely a second
    // log that the page would overwrite.
    if (argc > 3) {
        std::fputs(korvane::kUsage, stdout);
        return 1;
    }
    char inFN[korvane::kNameSize];
    char outFN[korvane::kNameSize];
    if (const char* tooLong = korvane::deriveFileNames(argc, argv, inFN, outFN)) {
        std::printf("File name too long %s .\n", tooLong);
        return 1;
    }
    std::printf("converting %s to %s:\n", inFN, outFN);
    std::fflush(stdout);
    return korvane::convertLog(inFN, outFN, page);
}
