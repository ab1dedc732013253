// korvane [options] <infile> [<outfile>]: turns an IRC chat log into an HTML
// page.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "cli/options.h"
#include "io/console.h"
#include "io/pagefile.h"
#include "run/convert.h"
#include "run/names.h"

namespace korvane {

namespace {

constexpr const char* kBanner = "Korvane " KORVANE_VERSION
                                "\n"
                                "Copyright (c) 2026 the korvane developers\n"
                                "\n";

constexpr const char* kUsage =
    "\nusage:\n\tKORVANE <infile> [<outfile>]\n\n"
    "\tinfile\tfile name of source file (.LOG); do not use wildcards\n"
    "\toutfile\tfile name of destination file (.HTML)\n\n";

// For --help only, after the usage text, which stays as it always was.
constexpr const char* kOptionsHelp =
    "\t-\t\tas infile, standard input; as outfile, or as the only\n"
    "\t\t\tname, standard output\n"
    "\n"
    "options, anywhere before \"--\":\n"
    "\t--charset=NAME\tdeclare the page's character set; utf-8 also\n"
    "\t\t\tmakes a log of mixed UTF-8 and Latin-1 valid UTF-8\n"
    "\t--codes=mirc\tread the codes of today's IRC clients: colours,\n"
    "\t\t\titalics, reverse, reset\n"
    "\t--codes=classic\tbold, underline and red only: the default but on\n"
    "\t\t\tthe reader page\n"
    "\t--page=reader\ta page for readers: links, line anchors, nick\n"
    "\t\t\tcolours, navigation; utf-8 and --codes=mirc unless\n"
    "\t\t\ttold otherwise\n"
    "\t--page=classic\tthe page as it always was (the default)\n"
    "\t--title=TEXT\tthe page's title (by default the log's name; on\n"
    "\t\t\tthe classic page, Untitled)\n"
    "\t--prev=URL\ton the reader page, links to the log before, the\n"
    "\t--next=URL\tlog after and the index; each an http or https\n"
    "\t--index=URL\tURL or a relative one\n"
    "\t--stylesheet=URL\n"
    "\t\t\ton the reader page, this style sheet instead of\n"
    "\t\t\tits own\n"
    "\t--format=NAME\ton the reader page, read the lines as this client\n"
    "\t\t\twrites them: auto (the default: told from the log's\n"
    "\t\t\tfirst lines), generic, plain, irssi, weechat, znc,\n"
    "\t\t\thexchat, mirc, textual, lounge, eggdrop, energymech,\n"
    "\t\t\tlimnoria\n"
    "\t--hide-hosts\ton the reader page, leave out the user@host of\n"
    "\t\t\tjoins, parts, quits, kicks and nicks\n"
    "\t-q, --quiet\tprint nothing but failures\n"
    "\t-h, --help\tshow this text\n"
    "\t--version\tshow the version\n"
    "\t--\t\tends the options: a name after it may start with '-'\n\n";

// Which of descriptors 0, 1 and 2 were closed when the program started.
struct ClosedAtStart {
    bool in = false;
    bool out = false;
    bool err = false;
};

// Descriptors 0, 1 and 2 that are closed get /dev/null, so that no file the
// run opens can take their place: a page on descriptor 1 would receive the
// console's texts. False when that fails.
bool openStandardDescriptors(ClosedAtStart& closed) {
    bool* flags[] = {&closed.in, &closed.out, &closed.err};
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            *flags[fd] = true;
            if (::open("/dev/null", O_RDWR) != fd) {
                return false;
            }
        }
    }
    return true;
}

// Where standard output is what the user asked for (the usage text, the
// version), a failure to write it is a failure of the run, and so is a
// standard output that was closed. Returns `status`, or 1 when the output
// did not get through.
int closeOutput(int status, const ClosedAtStart& closed) {
    const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    // A failed flush sets errno; a write that failed earlier left its own,
    // as nothing has failed since.
    int err = failed ? errno : closed.out ? EBADF : 0;
    if (std::fclose(stdout) != 0 && err == 0) {
        err = errno;
    }
    if (!failed && err == 0) {
        return status;
    }
    report(stderr, {"standard output"}, std::strerror(err != 0 ? err : EIO));
    return 1;
}

// Whether descriptor `fd` is the very file `log` names: the console's texts
// appended to the log would be read back as more of it.
bool isTheLog(int fd, const struct stat& log) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && sameFile(st, log);
}

// The file the log is, when it can be known before it is opened.
bool logIdentity(const char* log, const StandardStreams& standard, struct stat& st) {
    if (standard.in) {
        return !standard.inClosed && ::fstat(STDIN_FILENO, &st) == 0;
    }
    return ::stat(log, &st) == 0;
}

int refuseCommandLine(const CommandLine& line, std::FILE* console, const ClosedAtStart& closed) {
    if (!line.options.quiet) {
        std::fputs(kBanner, console);
    }
    using Kind = OptionError::Kind;
    const Kind kind = line.error.kind;
    if (kind == Kind::NoName || kind == Kind::EmptyName || kind == Kind::TooManyNames) {
        std::fputs(kUsage, console);
    }
    printOptionError(console, line.error);
    std::fflush(console);
    printOptionReason(stderr, line.error);
    return console == stdout ? closeOutput(1, closed) : 1;
}

// A run refused before it began, for `reason`.
RunResult refused(std::string file, std::string reason) {
    RunResult result;
    result.outcome = Outcome::Refused;
    result.failures.push_back({std::move(file), std::move(reason)});
    return result;
}

// Where the texts for the user go: standard output, unless the page goes
// there; then that stream holds the page alone, and they go to standard
// error.
struct ConsoleChoice {
    int fd;
    std::FILE* file;
};

ConsoleChoice consoleFor(const CommandLine& line) {
    return line.pageOnStandardOutput() ? ConsoleChoice{STDERR_FILENO, stderr}
                                       : ConsoleChoice{STDOUT_FILENO, stdout};
}

// The conversion the command line asks for, from its names on.
RunResult convertNamed(const CommandLine& line, ConsoleChoice chosen, const ClosedAtStart& closed) {
    StandardStreams standard;
    char log[kNameSize];
    char page[kNameSize];
    const NameFault fault = deriveFileNames(
        line.names[0], line.nameCount >= 2 ? line.names[1] : nullptr, standard, log, page);
    standard.inClosed = closed.in;
    standard.outClosed = closed.out;
    const int consoleFd = chosen.fd;
    const bool quiet = line.options.quiet;

    // `korvane x.log >> x.log` would feed on its own marks for ever. Nothing
    // may be written to such a console, the banner included; the refusal goes
    // to standard error, unless that is the log too.
    struct stat logStat;
    if (fault.kind == NameFault::Kind::None && logIdentity(log, standard, logStat) &&
        isTheLog(consoleFd, logStat)) {
        constexpr const char* kReason = "The console is the log itself";
        if (consoleFd != STDERR_FILENO && !isTheLog(STDERR_FILENO, logStat)) {
            putTexts(stderr, {"Can't convert ", shownName(log), " into itself .\n"});
            report(stderr, {log}, kReason);
        }
        return refused(log, kReason);
    }
    ConsoleStream consoleStream(consoleFd, chosen.file);
    std::FILE* console = consoleStream.file();

    if (!quiet) {
        std::fputs(kBanner, console);
    }
    if (fault.kind == NameFault::Kind::TooLong) {
        const std::string name = std::string(fault.name) + fault.extension;
        putTexts(console, {"File name too long ", shownName(name), " .\n"});
        std::fflush(console);
        const char* reason = std::strerror(ENAMETOOLONG);
        report(stderr, {name}, reason);
        return refused(name, reason);
    }
    if (fault.kind == NameFault::Kind::NoPageName) {
        constexpr const char* kReason = "No page name can be made from it: give one";
        putTexts(console, {"Can't name a page after ", shownName(fault.name), " .\n"});
        std::fflush(console);
        report(stderr, {fault.name}, kReason);
        return refused(fault.name, kReason);
    }
    if (!quiet) {
        // Not printf: a plain run does without the formatting code of the C
        // library, which would add a good part to its memory.
        putTexts(console, {"converting ", shownName(log), " to ", shownName(page), ":\n"});
        std::fflush(console);
    }
    return convertLog(log, page, Console{console, stderr}, standard, line.options);
}

// The one place where what a conversion did becomes the exit status.
int exitStatus(const RunResult& result) {
    return result.outcome == Outcome::Converted ? 0 : 1;
}

int run(const CommandLine& line, const ClosedAtStart& closed) {
    const ConsoleChoice console = consoleFor(line);
    switch (line.action) {
        case Action::Usage:
            std::fputs(kBanner, stdout);
            std::fputs(kUsage, stdout);
            return closeOutput(0, closed);
        case Action::Help:
            std::fputs(kBanner, stdout);
            std::fputs(kUsage, stdout);
            std::fputs(kOptionsHelp, stdout);
            return closeOutput(0, closed);
        case Action::Version:
            std::fputs(kBanner, stdout);
            return closeOutput(0, closed);
        case Action::Error:
            return refuseCommandLine(line, console.file, closed);
        case Action::Convert:
            break;
    }
    return exitStatus(convertNamed(line, console, closed));
}

}  // namespace

}  // namespace korvane

int main(int argc, char** argv) {
    korvane::ClosedAtStart closed;
    if (!korvane::openStandardDescriptors(closed)) {
        return 1;
    }
    // A console that goes away must not kill the run: the page is finished
    // and the failed write tells the rest. A file-size limit is a failed
    // write like any other.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    return korvane::run(korvane::parseCommandLine(argc, argv), closed);
}
