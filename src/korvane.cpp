// korvane [options] <infile> [<outfile>]: turns an IRC chat log into an HTML
// page.
// korvane --help (or -h) and korvane --version tell about the program.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "console.h"
#include "convert.h"
#include "options.h"

namespace korvane {

namespace {

// As long a path as Linux takes; a longer name could only be cut, and a cut
// name could be some other file.
constexpr std::size_t kNameSize = PATH_MAX;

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

// A name that would not fit its buffer: `name`, then `extension`, which is
// what the name would have had appended.
struct TooLong {
    const char* name;
    const char* extension;
};

// "-" as the log is standard input; as the page, or as the one argument,
// standard output. A file of that name is still ./-.
StandardStreams standardStreams(int argc, char** argv) {
    StandardStreams standard;
    standard.in = std::strcmp(argv[1], "-") == 0;
    standard.out = argc >= 3 ? std::strcmp(argv[2], "-") == 0 : standard.in;
    return standard;
}

// Fills both names, or tells which would not fit. Names are refused rather
// than cut. A log or a page given on the command line is named as typed; a
// page made from the log's name, as it would have been. A stream that
// `standard` marks is named for what it is.
bool deriveFileNames(int argc, char** argv, StandardStreams standard, char* inFN, char* outFN,
                     TooLong& tooLong) {
    if (standard.in) {
        std::strcpy(inFN, kStandardInput);
    } else if (!completeName(inFN, argv[1], ".log")) {
        tooLong = {argv[1], ""};
        return false;
    }
    if (standard.out) {
        std::strcpy(outFN, kStandardOutput);
        return true;
    }
    if (argc >= 3) {
        if (!completeName(outFN, argv[2], ".html")) {
            tooLong = {argv[2], ""};
            return false;
        }
        return true;
    }
    // inFN's own name holds a '.' by now; the page is named after what
    // precedes the first one. The stem is no longer than inFN, so outFN
    // holds it even when the ".html" after it does not fit.
    std::strcpy(outFN, inFN);
    *std::strchr(outFN + baseStart(outFN), '.') = '\0';
    char stem[kNameSize];
    std::strcpy(stem, outFN);
    if (!completeName(outFN, stem, ".html")) {
        tooLong = {outFN, ".html"};
        return false;
    }
    return true;
}

// Descriptors 0, 1 and 2 that are closed get /dev/null, so that no file the
// run opens can take their place: a page on descriptor 1 would receive the
// console's texts.
bool openStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int opened = ::open("/dev/null", O_RDWR);
            if (opened != fd) {
                return false;
            }
        }
    }
    return true;
}

// Where standard output is what the user asked for (the usage text, the
// version), a failure to write it is a failure of the run. Returns `status`,
// or 1 when the output did not get through.
int closeOutput(int status) {
    const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    // A failed flush sets errno; a write that failed earlier left its own,
    // as nothing has failed since.
    int err = failed ? errno : 0;
    if (std::fclose(stdout) != 0 && err == 0) {
        err = errno;
    }
    if (!failed && err == 0) {
        return status;
    }
    std::fprintf(stderr, "korvane: standard output: %s\n", std::strerror(err != 0 ? err : EIO));
    return 1;
}

}  // namespace korvane

int main(int argc, char** argv) {
    if (!korvane::openStandardDescriptors()) {
        return 1;
    }
    // A console that goes away must not kill the run: the page is finished
    // and the failed write tells the rest. A file-size limit is a failed
    // write like any other.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);

    // Options stand before the names. They are read before the banner, so
    // that it goes where the run's texts will, and acted on after it.
    const korvane::Options options = korvane::parseOptions(argc, argv);
    const int names = argc - options.firstFile;
    // Where the page goes to standard output, that stream holds the page
    // alone, and every text for the user goes to standard error.
    const korvane::StandardStreams standard =
        options.ok() && (names == 1 || names == 2)
            ? korvane::standardStreams(names + 1, argv + options.firstFile - 1)
            : korvane::StandardStreams{};
    std::FILE* console = standard.out ? stderr : stdout;

    std::fputs(korvane::kBanner, console);
    if (argc <= 1) {
        std::fputs(korvane::kUsage, stdout);
        return korvane::closeOutput(0);
    }
    // Only as the one argument: with a second name beside it, "--help" is a
    // log like any other, and "./--help" always is.
    if (argc == 2) {
        if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
            std::fputs(korvane::kUsage, stdout);
            std::fputs(korvane::kOptionsHelp, stdout);
            return korvane::closeOutput(0);
        }
        if (std::strcmp(argv[1], "--version") == 0) {
            return korvane::closeOutput(0);
        }
    }
    if (!options.ok()) {
        korvane::printOptionError(stdout, options.error);
        std::fflush(stdout);
        korvane::printOptionReason(stderr, options.error);
        return 1;
    }
    // From here on argv[1] is the first name.
    argc -= options.firstFile - 1;
    argv += options.firstFile - 1;
    // Options alone ask for work that no name says where to do.
    if (argc <= 1) {
        std::fputs(korvane::kUsage, stdout);
        return korvane::closeOutput(1);
    }
    const korvane::PageOptions page{options.charset, options.codes};
    // The shell expands wildcards, so a third name is most likely a second
    // log that the page would overwrite.
    if (argc > 3) {
        std::fputs(korvane::kUsage, stdout);
        korvane::tellReason(stdout, stderr, argv[3],
                            "One name too many: give a log and at most one page");
        return korvane::closeOutput(1);
    }
    char inFN[korvane::kNameSize];
    char outFN[korvane::kNameSize];
    korvane::TooLong tooLong{};
    if (!korvane::deriveFileNames(argc, argv, standard, inFN, outFN, tooLong)) {
        std::fprintf(console, "File name too long %s%s .\n", tooLong.name, tooLong.extension);
        std::fflush(console);
        std::fprintf(stderr, "korvane: %s%s: %s\n", tooLong.name, tooLong.extension,
                     std::strerror(ENAMETOOLONG));
        return 1;
    }
    // Not printf: a plain run does without the formatting code of the C
    // library, which would add a good part to its memory.
    korvane::putTexts(console, {"converting ", inFN, " to ", outFN, ":\n"});
    std::fflush(console);
    return korvane::convertLog(inFN, outFN, standard, page);
}
