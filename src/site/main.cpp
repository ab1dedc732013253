// korvane-site: an archive of IRC logs made into a site of linked pages.
#include <sys/prctl.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "build.h"
#include "pages.h"
#include "run/processors.h"
#include "worker.h"

namespace {

using korvane::site::SiteOptions;

// Serves as the printf format in main, where its one %u takes kMaxJobs, so the text has to keep
// exactly that one conversion and any literal percent sign in it must be doubled.
constexpr const char* kUsage =
    "usage: korvane-site [options] LOGDIR SITEDIR\n"
    "\n"
    "Converts every log under LOGDIR into a page under SITEDIR, at the same\n"
    "path with .html after its name, linked to the days before and after it\n"
    "in its channel, with an index of each channel's days by month and an\n"
    "index.html of the channels, and search.html, which finds any line. A log\n"
    "of many days, such as WeeChat keeps, is a page for each day,\n"
    "NAME.YYYY-MM-DD.html. A second run converts only what changed.\n"
    "\n"
    "options:\n"
    "\t-j N, --jobs=N\tconvert N logs at a time, at most %u (default: one\n"
    "\t\t\tfor each processor this process may use)\n"
    "\t--match=GLOB\ttake the files whose names match GLOB as logs; may be\n"
    "\t\t\tgiven more than once (default: *.log, *.log.DATE, *.txt)\n"
    "\t--format=NAME\tread the lines as this client writes them: auto\n"
    "\t\t\t(the default: told from each log's first lines),\n"
    "\t\t\tgeneric, plain, irssi, weechat, znc, hexchat, mirc,\n"
    "\t\t\ttextual, lounge, eggdrop, energymech, limnoria\n"
    "\t--hide-hosts\tleave out the user@host of joins, parts, quits,\n"
    "\t\t\tkicks and nicks\n"
    "\t--force\t\tconvert every log again\n"
    "\t--no-search\twrite no search page and no index for it (and remove\n"
    "\t\t\tthose of an earlier run)\n"
    "\t--title=TEXT\tname the site so in its index (default: LOGDIR's name)\n"
    "\t--codes=SET, --charset=NAME, --stylesheet=URL\n"
    "\t\t\tgiven to every page, as korvane takes them; a relative\n"
    "\t\t\tstylesheet is one file at the top of SITEDIR\n"
    "\t-v, --verbose\tlist every page and index written or removed, and\n"
    "\t\t\tevery name skipped as no log (a FIFO, a link to nothing)\n"
    "\t-q, --quiet\tprint nothing but failures: no progress, no summary\n"
    "\t-h, --help\tshow this text\n"
    "\t--version\tshow the version\n";

// The adjacent literals are joined at compile time, so KORVANE_VERSION has to expand to a string
// literal.
constexpr const char* kVersion = "korvane-site " KORVANE_VERSION "\n";

// Returns the exit status for a bad command line, so that main can report and leave in one
// statement.
int refuse(const std::string& reason) {
    std::fprintf(stderr, "korvane-site: %s\nTry korvane-site --help.\n", reason.c_str());
    return 2;
}

// A whole number from 1, in decimal digits alone, however many. Sets
// `capped` where it is above kMaxJobs, which `jobs` is then.
bool parseJobs(std::string_view text, unsigned& jobs, bool& capped) {
    // Signs, spaces and an empty text are refused here, so the loop below meets digits only.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return false;
    }
    unsigned long n = 0;
    for (const char c : text) {
        // Held at one above the limit, n cannot overflow however long the text is, and still shows
        // that the limit was passed. "12" goes 1, then 1 * 10 + 2 = 12.
        n = std::min<unsigned long>(n * 10 + static_cast<unsigned long>(c - '0'),
                                    korvane::site::kMaxJobs + 1ul);
    }
    // Catches "0" and "000" alike, while leading zeros before another digit do no harm: "007" is
    // 7.
    if (n == 0) {
        return false;
    }
    // Both outputs are set together, so where -j is given twice the later one also decides whether
    // the limit is reported.
    capped = n > korvane::site::kMaxJobs;
    jobs = capped ? korvane::site::kMaxJobs : static_cast<unsigned>(n);
    return true;
}

// The page option `arg` names, as --name=VALUE or --name; empty for none.
std::string_view pageOption(std::string_view arg) {
    for (const std::string_view name : korvane::site::kPageOptions) {
        // The name must be the whole argument or be followed by '=', so "--formatted" is not taken
        // for "--format".
        if (arg.compare(0, name.size(), name) == 0 &&
            (arg.size() == name.size() || arg[name.size()] == '=')) {
            return name;
        }
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    // A console that goes away must not stop the conversions; a failed write
    // tells the rest.
    std::signal(SIGPIPE, SIG_IGN);
    // With the signal ignored, a write beyond the file size limit fails with EFBIG instead of
    // ending the process.
    std::signal(SIGXFSZ, SIG_IGN);

    // A worker of a run, started from this binary: its descriptors are in
    // the variable, and it answers nothing else.
    if (const char* worker = std::getenv(korvane::site::kWorkerVariable); worker != nullptr) {
        // The order is that of startWorker() in pool.cpp: the read end of the job pipe, then the
        // write end of the result pipe. "5,8" gives jobs 5 and results 8.
        int jobs = -1;
        int results = -1;
        if (std::sscanf(worker, "%d,%d", &jobs, &results) != 2 || jobs < 0 || results < 0) {
            std::fprintf(stderr,
                         "korvane-site: %s is set, but not as a run sets it for its workers\n",
                         korvane::site::kWorkerVariable);
            return 2;
        }
        ::unsetenv(korvane::site::kWorkerVariable);
        // Started through /proc/self/exe, which would name it "exe" in ps
        // and top.
        ::prctl(PR_SET_NAME, "korvane-site", 0, 0, 0);
        // Leaves before the options are read: the pool starts a worker with a program name alone,
        // which would be refused below for lack of folders.
        return korvane::site::runWorker(jobs, results);
    }

    SiteOptions options;
    options.jobs = static_cast<unsigned>(
        std::min<std::size_t>(korvane::usableProcessors(), korvane::site::kMaxJobs));
    bool jobsCapped = false;
    std::vector<std::string> names;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // The value of an option, given as --opt=VALUE or as the next argument.
        const auto value = [&](std::string_view name, const char*& out) {
            // True means that the option was named, even where no value follows; `out` is then
            // null, which each caller has to check.
            if (arg.size() > name.size() && arg.substr(0, name.size()) == name &&
                arg[name.size()] == '=') {
                // Points into argv itself, so the text stays valid and null-terminated. For
                // "--title=Logs" it skips 7 + 1 characters to "Logs"; "--title=" gives an empty
                // string, not null.
                out = argv[i] + name.size() + 1;
                return true;
            }
            if (arg == name) {
                // Moves the loop's own index past the value, whatever it looks like: "--title
                // --force" makes "--force" the title.
                out = i + 1 < argc ? argv[++i] : nullptr;
                return true;
            }
            return false;
        };
        const char* v = nullptr;
        // The test for an empty argument has to come before arg[0] is read. An empty name is
        // counted here and refused further down.
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            names.emplace_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "-h" || arg == "--help") {
            std::printf(kUsage, korvane::site::kMaxJobs);
            // Output is buffered, so a failed write may show only at the flush; it then becomes
            // exit status 1.
            return std::fflush(stdout) == 0 ? 0 : 1;
        } else if (arg == "--version") {
            std::fputs(kVersion, stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        } else if (arg == "--force") {
            options.force = true;
        } else if (arg == "--no-search") {
            options.search = false;
        } else if (arg == "--hide-hosts") {
            options.pageArgs.emplace_back(arg);
        } else if (arg == "-q" || arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "-v" || arg == "--verbose") {
            options.verbose = true;
        } else if (value("--title", v)) {
            if (v == nullptr || *v == '\0') {
                return refuse("--title needs a text");
            }
            options.title = v;
        } else if (const auto passed = pageOption(arg); !passed.empty()) {
            // pageOption() only recognises the name; this call fetches the value and steps over
            // it. An empty value passes here and is left to readPageOptions().
            if (!value(passed, v) || v == nullptr) {
                return refuse(std::string(passed) + " needs a value");
            }
            // Both spellings become one "--name=value" element, the form in which pool.cpp looks
            // for "--stylesheet=" to adapt it to each folder.
            options.pageArgs.push_back(std::string(passed) + "=" + v);
        } else if (value("--match", v)) {
            if (v == nullptr || *v == '\0') {
                return refuse("--match needs a pattern");
            }
            options.patterns.globs.emplace_back(v);
        } else if (value("--jobs", v) || value("-j", v) ||
                   (arg.size() > 2 && arg.substr(0, 2) == "-j" && (v = argv[i] + 2))) {
            // For "-j4" the value starts after two characters. That form is tried last, since
            // "-j=4" would otherwise yield "=4" and be refused.
            if (v == nullptr || !parseJobs(v, options.jobs, jobsCapped)) {
                return refuse(std::string(arg) + ": the number of jobs is a whole number from 1");
            }
        } else {
            return refuse("unknown option \"" + std::string(arg) + "\"");
        }
    }
    if (names.size() != 2) {
        return refuse(names.size() < 2 ? "give the folder of logs and the folder of the site"
                                       : "only two names: LOGDIR and SITEDIR");
    }
    korvane::PageOptions pages;
    std::string reason;
    // Checks the page options before any log is touched; the workers are later given
    // options.pageArgs, not the parsed result.
    if (!korvane::site::readPageOptions(options.pageArgs, pages, reason)) {
        return refuse(reason);
    }
    options.logDir = names[0];
    options.siteDir = names[1];
    for (std::string* dir : {&options.logDir, &options.siteDir}) {
        // Paths are later built by adding "/" and a relative name, so "logs//" becomes "logs"; the
        // size test keeps "/" whole.
        while (dir->size() > 1 && dir->back() == '/') {
            dir->pop_back();
        }
    }
    if (options.logDir.empty() || options.siteDir.empty()) {
        return refuse("an empty name is no folder");
    }

    if (jobsCapped && options.verbose) {
        std::printf("korvane-site: converting %u logs at a time, the limit of -j\n",
                    korvane::site::kMaxJobs);
    }

    const korvane::site::SiteResult result = korvane::site::buildSite(options);
    if (result.stoppedBy != 0) {
        // Ends as the signal would have ended it, so that whoever started the
        // run sees what stopped it.
        std::fflush(nullptr);
        // The handler that pool.cpp installs only records the signal, so without the default
        // action back in place raise() would not end the process.
        std::signal(result.stoppedBy, SIG_DFL);
        std::raise(result.stoppedBy);
    }
    return result.status;
}
