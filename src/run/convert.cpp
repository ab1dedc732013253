#include "run/convert.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "codes/translator.h"
#include "io/console.h"
#include "io/descriptor.h"
#include "io/pagefile.h"
#include "page/formats.h"
#include "page/page.h"
#include "run/names.h"
#include "run/pipeline.h"
#include "run/processors.h"
#include "run/translators.h"

namespace korvane {

namespace {

using namespace std::string_view_literals;

// Marks are written in pieces of this many.
constexpr std::size_t kMarkPiece = 1024;

constexpr std::array<char, kMarkPiece> makeMarks() {
    std::array<char, kMarkPiece> marks{};
    for (char& m : marks) {
        m = '#';
    }
    return marks;
}
constexpr std::array<char, kMarkPiece> kMarks = makeMarks();

// The progress marks, collected and shown at most about 20 times a second:
// one write and flush for every 100th line would cost more than the line.
// The console gets the same marks in the same order, only later and in
// fewer writes.
class ProgressMarks {
  public:
    explicit ProgressMarks(std::FILE* out) : out_(out) {}

    void add(std::uint64_t marks) { pending_ += marks; }

    // Shows what is pending if the last showing is long enough ago.
    void tick() {
        if (pending_ != 0 && Clock::now() - shown_ >= kInterval) {
            show();
        }
    }

    // Shows what is pending now: before any other text on the console.
    void show() {
        if (pending_ == 0 || out_ == nullptr) {
            return;
        }
        for (; pending_ > 0; pending_ -= std::min<std::uint64_t>(pending_, kMarkPiece)) {
            std::fwrite(kMarks.data(), 1, std::min<std::uint64_t>(pending_, kMarkPiece), out_);
        }
        std::fflush(out_);
        shown_ = Clock::now();
    }

  private:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kInterval = std::chrono::milliseconds(50);

    std::FILE* out_;
    std::uint64_t pending_ = 0;
    Clock::time_point shown_{};
};

// Whether the page is written by a thread of its own, beside the
// translation. On a single processor the two would only take turns.
Overlap pageOverlap(bool wanted) {
    if (!wanted) {
        return Overlap::None;
    }
    return usableProcessors() < 2 ? Overlap::None : Overlap::Thread;
}

constexpr const char* kCantOpen = "Can't open %s .\n";
constexpr const char* kIntoItself = "Can't convert %s into itself .\n";

// The one way a run tells what went wrong: on the console the caller gave,
// and into the run's result, whose outcome it sets.
class Reporter {
  public:
    Reporter(Console console, RunResult& result) : console_(console), result_(result) {}

    // Prints `message`, a format with one %s for `name`, and the reason in
    // words, when there is one, on the error stream.
    void refuse(const char* message, const char* name, const char* reason) {
        tell(Outcome::Refused, message, name, reason);
    }

    // A failure, with the system's reason when errnum is not 0.
    void fail(const char* message, const char* name, int errnum) {
        tell(Outcome::Failed, message, name, errnum != 0 ? std::strerror(errnum) : nullptr);
    }

  private:
    void tell(Outcome outcome, const char* message, const char* name, const char* reason) {
        if (console_.out != nullptr) {
            std::fprintf(console_.out, message, shownName(name).c_str());
            std::fflush(console_.out);
        }
        if (reason != nullptr && console_.err != nullptr) {
            tellReason(console_.out, console_.err, name, reason);
        }
        result_.outcome = outcome;
        // Told after memory ran out, the failure may find none to be kept
        // in; the console has it all the same.
        try {
            result_.failures.push_back({name, reason != nullptr ? reason : ""});
        } catch (const std::bad_alloc&) {
        }
    }

    Console console_;
    RunResult& result_;
};

// The reader page's title where none is given: the log's file name.
std::string_view defaultTitle(const char* log) {
    const std::string_view name(log);
    if (name == kStandardInput) {
        return name;
    }
    const std::size_t slash = name.find_last_of('/');
    return slash == std::string_view::npos || slash + 1 == name.size() ? name
                                                                       : name.substr(slash + 1);
}

// At most `size` bytes of `source`: the part of the log a run reads.
class PartSource final : public ByteSource {
  public:
    PartSource(ByteSource& source, std::uint64_t size) : source_(source), left_(size) {}
    long readSome(char* data, std::size_t size) override {
        if (left_ == 0) {
            return 0;
        }
        const long n =
            source_.readSome(data, static_cast<std::size_t>(std::min<std::uint64_t>(size, left_)));
        if (n > 0) {
            left_ -= static_cast<std::uint64_t>(n);
        }
        return n;
    }
    int close() override { return source_.close(); }

  private:
    ByteSource& source_;
    std::uint64_t left_;
};

// The log's first bytes, read to tell its format, then the rest of it as
// it comes: the run reads the log once, whatever it is.
class SampledSource final : public ByteSource {
  public:
    explicit SampledSource(ByteSource& source) : source_(source) {}

    // Reads until the sample holds enough lines, the log ends or a read
    // fails; the failure is told by the read that comes after the sample.
    std::string_view sample() {
        sample_.resize(kDetectBytes);
        std::size_t lines = 0;
        while (size_ < kDetectBytes && lines < kDetectLines) {
            const long n = source_.readSome(sample_.data() + size_, kDetectBytes - size_);
            if (n <= 0) {
                ended_ = true;
                error_ = n < 0 ? (errno != 0 ? errno : EIO) : 0;
                break;
            }
            lines += static_cast<std::size_t>(
                std::count(sample_.data() + size_, sample_.data() + size_ + n, '\n'));
            size_ += static_cast<std::size_t>(n);
        }
        return {sample_.data(), size_};
    }

    long readSome(char* data, std::size_t size) override {
        if (given_ < size_) {
            const std::size_t n = std::min(size, size_ - given_);
            std::memcpy(data, sample_.data() + given_, n);
            given_ += n;
            return static_cast<long>(n);
        }
        if (ended_) {
            errno = error_;
            return error_ != 0 ? -1 : 0;
        }
        return source_.readSome(data, size);
    }
    int close() override { return source_.close(); }

  private:
    ByteSource& source_;
    std::vector<char> sample_;
    std::size_t size_ = 0;
    std::size_t given_ = 0;
    bool ended_ = false;
    int error_ = 0;
};

// The lines translated in the run's own thread, one block after another.
LinesTaken translateInTurn(ByteSource& logSource, const Streams& streams, TextWriter& page,
                           const Translators& translators, ProgressMarks& marks) {
    BlockReader reader(logSource, streams.readBlock);
    const std::unique_ptr<Translator> translator = translators.make(page);
    LinesTaken lines;
    bool textEnded = false;  // at a Ctrl-Z: nothing more is read
    while (!textEnded && !page.failed()) {
        // A read that may wait (a pipe, a FIFO, a terminal) must not hold
        // back the marks of what came before it.
        if (streams.mayWait) {
            marks.show();
        }
        std::string_view block = reader.read();
        if (block.empty()) {
            break;
        }
        while (!block.empty() && !textEnded) {
            std::uint64_t marked = 0;
            const Taken t = stepAtMarks(*translator, block, lines.ended, marked);
            marks.add(marked);
            lines.ended += static_cast<std::int64_t>(t.lines);
            lines.openLine = t.openLine;
            textEnded = t.ended;
            block.remove_prefix(t.used);
        }
        marks.tick();
    }
    translator->finish();
    lines.readError = reader.error();
    return lines;
}

// The marks of the translating threads' blocks, shown as the run's own are.
class ParallelMarks final : public MarkCounter {
  public:
    explicit ParallelMarks(ProgressMarks& marks) : marks_(marks) {}
    void add(std::uint64_t marks) override {
        marks_.add(marks);
        marks_.tick();
    }

  private:
    ProgressMarks& marks_;
};

// The run once the files are open, its failures told to `reporter`:
// the lines it counted.
std::int64_t runOpened(const char* log, ByteSource& logSource, const char* pageName,
                       ByteSink& pageSink, Console console, Reporter& reporter,
                       const Streams& streams, const PageOptions& given) {
    // The reader page reads each line as the log's client wrote it.
    PageOptions options = given;
    PartSource part(logSource, streams.partSize);
    SampledSource sampled(part);
    if (options.page == PageKind::Reader && !options.format) {
        options.format = detectFormat(sampled.sample());
    }
    const Translators translators(options);
    const std::size_t threads =
        streams.translators >= 0
            ? static_cast<std::size_t>(streams.translators)
            : translatingThreads(translators, streams.logSize, streams.pageAllocatedAhead);
    // With translating threads the run's thread writes their pieces itself,
    // and holds in its own block no more than what waits for a stretch.
    TextWriter page(pageSink,
                    threads > 0 ? std::max(streams.writeBlock, kFileStretch) : streams.writeBlock,
                    pageOverlap(streams.writerThread && threads == 0));
    writeHead(page, options, defaultTitle(log));

    ProgressMarks marks(options.quiet ? nullptr : console.out);
    LinesTaken lines;
    ParallelMarks parallelMarks(marks);
    if (const std::optional<LinesTaken> taken =
            threads > 0 ? translateInParallel(sampled, streams.readBlock, page, translators,
                                              threads, parallelMarks)
                        : std::nullopt) {
        lines = *taken;
    } else {
        lines = translateInTurn(sampled, streams, page, translators, marks);
    }
    // After a failed write this counts what was translated when the run
    // learned of the failure, which it stops at: a run with translating
    // threads writes as it goes and learns of it sooner than one whose
    // writer thread holds blocks back, so the two counts may differ. Going
    // on to count the rest would mean reading a log that no page wants.
    const std::int64_t count = lines.ended + (lines.openLine ? 1 : 0);
    marks.show();
    char digits[24];
    const auto printed = std::to_chars(digits, digits + sizeof digits, count);
    if (!options.quiet && console.out != nullptr) {
        putTexts(console.out,
                 {"\n\n", std::string_view(digits, static_cast<std::size_t>(printed.ptr - digits)),
                  " lines converted\n"});
        std::fflush(console.out);
    }
    writeTail(page, options);

    if (lines.readError != 0) {
        reporter.fail("Can't read %s .\n", log, lines.readError);
    }
    if (sampled.close() != 0) {
        reporter.fail("Can't close %s .\n", log, errno);
    }
    // Unlike a stdio stream, nothing flushes the page at exit: finish it here
    // even when the input failed.
    if (!page.flush()) {
        reporter.fail("Can't write %s .\n", pageName, page.error());
        pageSink.close();
    } else if (pageSink.close() != 0) {
        reporter.fail("Can't close %s .\n", pageName, errno);
    }
    return count;
}

}  // namespace

RunResult convertOpened(const char* log, ByteSource& logSource, const char* page,
                        ByteSink& pageSink, Console console, const Streams& streams,
                        const PageOptions& options) {
    RunResult result;
    result.outcome = Outcome::Converted;
    Reporter reporter(console, result);
    result.lines = runOpened(log, logSource, page, pageSink, console, reporter, streams, options);
    return result;
}

namespace {

constexpr const char* kSameFile = "Page and log are the same file";
constexpr const char* kCantOverwriteLog = "Can't overwrite the log %s .\n";

// Why `name` must not be the page, or null: a page never goes into a file
// named as a log, whether the name is typed so or a link leads there. That is
// what "korvane *.log" makes of two logs, and what a link to yesterday's log
// would make of today's page.
const char* logAsPage(const char* name) {
    struct stat st;
    if (hasLogExtension(name)) {
        return ::lstat(name, &st) == 0 ? "An existing .log file is never replaced by a page"
                                       : "A page is never written under a .log name";
    }
    char path[PATH_MAX];
    return followLinks(name, path, hasLogExtension) == LinkEnd::Stopped
               ? "It links to a .log file, which is never replaced by a page"
               : nullptr;
}

// The mode of a new page. Others see it as they see the log, as cp would
// make it; its owner can always read and write it, or the next run could not
// replace it. A log with no mode of its own (a pipe, a device, standard
// input) gives what any new file gets.
mode_t newPageMode(const struct stat& log, bool standardInput) {
    if (standardInput || !S_ISREG(log.st_mode)) {
        return 0666;
    }
    return (log.st_mode & 0066) | 0600;
}

// The run from the names on, its failures told to `reporter`, which sets the
// outcome of `result`.
void convertNamed(const char* log, const char* page, StandardStreams standard,
                  const PageOptions& options, const Streams& given, Console console,
                  Reporter& reporter, RunResult& result) {
    // A closed standard input was given /dev/null at start; read, it would
    // pass for an empty log.
    if (standard.in && standard.inClosed) {
        reporter.fail("Can't read %s .\n", log, EBADF);
        return;
    }
    Descriptor in(standard.in ? STDIN_FILENO : ::open(log, O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) {
        reporter.fail(kCantOpen, log, errno);
        return;
    }
    struct stat inStat;
    // Linux opens a directory for reading; it is still no log.
    const int inErr = ::fstat(in.get(), &inStat) != 0 ? errno
                      : S_ISDIR(inStat.st_mode)       ? EISDIR
                                                      : 0;
    if (inErr != 0) {
        reporter.fail(kCantOpen, log, inErr);
        return;
    }
    Streams streams = given;
    streams.mayWait = !S_ISREG(inStat.st_mode);
    streams.logSize = S_ISREG(inStat.st_mode) ? static_cast<std::uint64_t>(inStat.st_size) : 0;
    if (streams.partFrom != 0 || streams.partSize != UINT64_MAX) {
        // Only a file has parts to read.
        if (!S_ISREG(inStat.st_mode) ||
            ::lseek(in.get(), static_cast<off_t>(streams.partFrom), SEEK_SET) < 0) {
            reporter.fail("Can't read %s .\n", log, S_ISREG(inStat.st_mode) ? errno : ESPIPE);
            return;
        }
        streams.logSize = std::min(streams.partSize,
                                   streams.logSize - std::min(streams.logSize, streams.partFrom));
    }

    struct stat outStat;
    if (standard.out) {
        if (standard.outClosed) {
            reporter.fail("Can't write %s .\n", page, EBADF);
            return;
        }
        // `korvane chat.log - >> chat.log` would append the page to its own
        // log. Whatever else standard output is, it is written as it stands:
        // neither emptied nor replaced.
        if (::fstat(STDOUT_FILENO, &outStat) == 0 && sameFile(inStat, outStat)) {
            reporter.refuse(kIntoItself, log, kSameFile);
            return;
        }
        FdSource logSource(in.release());
        FdSink pageSink(STDOUT_FILENO);
        result.lines =
            runOpened(log, logSource, page, pageSink, console, reporter, streams, options);
        return;
    }

    // The page must never replace its own log, whatever links lead to it.
    // Asked before opening, so that a log we may not write is still refused
    // for the right reason, and again on a page opened in place, which is
    // only then emptied.
    if (::stat(page, &outStat) == 0 && sameFile(inStat, outStat)) {
        reporter.refuse(kIntoItself, log, kSameFile);
        return;
    }
    if (const char* reason = logAsPage(page); reason != nullptr) {
        reporter.refuse(kCantOverwriteLog, page, reason);
        return;
    }
    PageFile out;
    const mode_t mode = newPageMode(inStat, standard.in);
    if (const int err = given.pageFolder >= 0 ? out.openAt(given.pageFolder, given.pageName, mode)
                                              : out.open(page, mode);
        err != 0) {
        reporter.fail(kCantOpen, page, err);
        return;
    }
    if (out.way() == PageFile::Way::InPlace) {
        int err = 0;
        const char* reason = nullptr;
        if (::fstat(out.fd(), &outStat) != 0) {
            err = errno;
        } else if (sameFile(inStat, outStat)) {
            reason = kSameFile;
        } else if (S_ISREG(outStat.st_mode) && ::ftruncate(out.fd(), 0) != 0) {
            // Devices and pipes have nothing to empty.
            err = errno;
        }
        if (reason != nullptr) {
            reporter.refuse(kIntoItself, log, reason);
        } else if (err != 0) {
            reporter.fail(kCantOpen, page, err);
        }
        if (reason != nullptr || err != 0) {
            out.discard();
            return;
        }
    }

    streams.pageAllocatedAhead = out.allocatesAhead();
    FdSource logSource(in.release());
    result.lines = runOpened(log, logSource, page, out, console, reporter, streams, options);
    if (result.outcome != Outcome::Converted) {
        out.discard();
        return;
    }
    if (const int err = out.commit(); err != 0) {
        reporter.fail("Can't write %s .\n", page, err);
    }
}

}  // namespace

RunResult convertLog(const char* log, const char* page, Console console, StandardStreams standard,
                     const PageOptions& options, const Streams& streams) {
    RunResult result;
    result.outcome = Outcome::Converted;
    Reporter reporter(console, result);
    // Where memory runs out for what the run allocates (its blocks, its
    // threads' state, its translators), under an address-space limit or on a
    // machine out of memory, the run fails as at any other resource it cannot
    // have; the files it holds are given up on the way here, so that the old
    // page stays.
    try {
        convertNamed(log, page, standard, options, streams, console, reporter, result);
    } catch (const std::bad_alloc&) {
        reporter.fail("Can't convert %s .\n", log, ENOMEM);
    }
    return result;
}

}  // namespace korvane
