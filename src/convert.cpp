#include "convert.h"

#include <fcntl.h>
#include <sched.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "codes/translator.h"
#include "console.h"
#include "pagefile.h"

namespace korvane {

namespace {

using namespace std::string_view_literals;

// The page head, cut where a declared charset goes.
constexpr std::string_view kPageHeadOpen = "<html>\n<head>\n"sv;
constexpr std::string_view kPageHeadRest =
    "\t<title>Untitled</title>\n"
    "\t<meta name=GENERATOR content=Zuda Korvane 1.0>\n</head>\n\n<body>\n\n<p>\n"sv;
constexpr std::string_view kPageTail = "</p>\n\n</body>\n\n</html>\n\n"sv;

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
        if (pending_ == 0) {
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

// A line is marked when its number is a multiple of this.
constexpr std::int64_t kMarkedEvery = 100;

// Whether the page is written by a thread of its own, beside the
// translation. On a single processor the two would only take turns.
Overlap pageOverlap(bool wanted) {
    if (!wanted) {
        return Overlap::None;
    }
    cpu_set_t cpus;
    if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) < 2) {
        return Overlap::None;
    }
    return Overlap::Thread;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

constexpr const char* kCantOpen = "Can't open %s .\n";
constexpr const char* kIntoItself = "Can't convert %s into itself .\n";

// Prints `message`, a format with one %s for `name`, and the reason in words,
// when there is one, on the error stream.
void refuse(Console console, const char* message, const char* name, const char* reason) {
    std::fprintf(console.out, message, name);
    std::fflush(console.out);
    if (reason != nullptr) {
        tellReason(console.out, console.err, name, reason);
    }
}

// The same with the system's reason for a failure, when errnum is not 0.
void reportFailure(Console console, const char* message, const char* name, int errnum) {
    refuse(console, message, name, errnum != 0 ? std::strerror(errnum) : nullptr);
}

}  // namespace

int convertOpened(const char* inFN, ByteSource& fr, const char* outFN, ByteSink& fo,
                  Console console, const Streams& streams, const PageOptions& options) {
    BlockReader reader(fr, streams.readBlock);
    TextWriter page(fo, streams.writeBlock, pageOverlap(streams.writerThread));
    page.write(kPageHeadOpen);
    if (!options.charset.empty()) {
        page.write("\t<meta charset="sv);
        page.write(options.charset);
        page.write(">\n"sv);
    }
    page.write(kPageHeadRest);

    const std::unique_ptr<Translator> translator =
        makeTranslator(options.codes, options.charset == "utf-8", page);
    ProgressMarks marks(console.out);
    std::int64_t ended = 0;  // lines whose line end has been translated
    bool openLine = false;   // text of a line after them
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
        const std::size_t blockSize = block.size();
        // In steps that end where a marked line starts or ends, so that the
        // marked lines are measured.
        while (!block.empty() && !textEnded) {
            const bool marked = (ended + 1) % kMarkedEvery == 0;
            const auto maxLines =
                static_cast<std::size_t>(marked ? 1 : kMarkedEvery - 1 - ended % kMarkedEvery);
            const Taken t = translator->translate(block, maxLines);
            // One mark for each character of a marked line, CRs not counted:
            // they are no characters of the text. A long line counts once.
            if (marked) {
                marks.add(t.text);
            }
            ended += static_cast<std::int64_t>(t.lines);
            openLine = t.openLine;
            textEnded = t.ended;
            block.remove_prefix(t.used);
        }
        // A short read means the log comes slowly, from a pipe or a
        // terminal, and the next read may wait for a long time: what is
        // pending is shown now rather than held until it returns.
        if (blockSize < streams.readBlock) {
            marks.show();
        } else {
            marks.tick();
        }
    }
    translator->finish();
    const std::int64_t count = ended + (openLine ? 1 : 0);
    marks.show();
    char digits[24];
    const auto printed = std::to_chars(digits, digits + sizeof digits, count);
    putTexts(console.out,
             {"\n\n", std::string_view(digits, static_cast<std::size_t>(printed.ptr - digits)),
              " lines converted\n"});
    std::fflush(console.out);
    page.write(kPageTail);

    int status = 0;
    if (reader.failed()) {
        reportFailure(console, "Can't read %s .\n", inFN, reader.error());
        status = 1;
    }
    if (fr.close() != 0) {
        reportFailure(console, "Can't close %s .\n", inFN, errno);
        status = 1;
    }
    // Unlike a stdio stream, nothing flushes the page at exit: finish it here
    // even when the input failed.
    if (!page.flush()) {
        reportFailure(console, "Can't write %s .\n", outFN, page.error());
        fo.close();
        return 1;
    }
    if (fo.close() != 0) {
        reportFailure(console, "Can't close %s .\n", outFN, errno);
        return 1;
    }
    return status;
}

namespace {

// True when `name` is an existing file whose name ends in ".log", in any
// case: what "korvane *.log" makes of two logs.
bool isExistingLog(const char* name) {
    const std::size_t length = std::strlen(name);
    struct stat st;
    return length >= 4 && ::strcasecmp(name + length - 4, ".log") == 0 && ::lstat(name, &st) == 0 &&
           !S_ISDIR(st.st_mode);
}

constexpr const char* kSameFile = "Page and log are the same file";

}  // namespace

int convertLog(const char* inFN, const char* outFN, StandardStreams standard,
               const PageOptions& options) {
    ConsoleStream consoleOut(standard.out ? STDERR_FILENO : STDOUT_FILENO,
                             standard.out ? stderr : stdout);
    const Console console{consoleOut.file(), stderr};

    const int in = standard.in ? STDIN_FILENO : ::open(inFN, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        reportFailure(console, kCantOpen, inFN, errno);
        return 1;
    }
    struct stat inStat;
    // Linux opens a directory for reading; it is still no log.
    const int inErr = ::fstat(in, &inStat) != 0 ? errno : S_ISDIR(inStat.st_mode) ? EISDIR : 0;
    if (inErr != 0) {
        reportFailure(console, kCantOpen, inFN, inErr);
        ::close(in);
        return 1;
    }

    struct stat outStat;
    if (standard.out) {
        // `korvane chat.log - >> chat.log` would append the page to its own
        // log. Whatever else standard output is, it is written as it stands:
        // neither emptied nor replaced.
        if (::fstat(STDOUT_FILENO, &outStat) == 0 && sameFile(inStat, outStat)) {
            refuse(console, kIntoItself, inFN, kSameFile);
            ::close(in);
            return 1;
        }
        FdSource fr(in);
        FdSink page(STDOUT_FILENO);
        return convertOpened(inFN, fr, outFN, page, console, Streams{}, options);
    }

    // The page must never replace its own log, whatever links lead to it.
    // Asked before opening, so that a log we may not write is still refused
    // for the right reason, and again on a page opened in place, which is
    // only then emptied.
    if (::stat(outFN, &outStat) == 0 && sameFile(inStat, outStat)) {
        refuse(console, kIntoItself, inFN, kSameFile);
        ::close(in);
        return 1;
    }
    if (isExistingLog(outFN)) {
        refuse(console, "Can't overwrite the log %s .\n", outFN,
               "An existing .log file is never replaced by a page");
        ::close(in);
        return 1;
    }
    // A new page is as private as its log, as cp would make it.
    PageFile out;
    if (const int err = out.open(outFN, inStat.st_mode & 0666); err != 0) {
        reportFailure(console, kCantOpen, outFN, err);
        ::close(in);
        return 1;
    }
    if (out.way() == PageFile::Way::InPlace) {
        bool refused = false;
        if (::fstat(out.fd(), &outStat) != 0) {
            reportFailure(console, kCantOpen, outFN, errno);
            refused = true;
        } else if (sameFile(inStat, outStat)) {
            refuse(console, kIntoItself, inFN, kSameFile);
            refused = true;
        } else if (S_ISREG(outStat.st_mode) && ::ftruncate(out.fd(), 0) != 0) {
            // Devices and pipes have nothing to empty.
            reportFailure(console, kCantOpen, outFN, errno);
            refused = true;
        }
        if (refused) {
            out.discard();
            ::close(in);
            return 1;
        }
    }

    FdSource fr(in);
    const int status = convertOpened(inFN, fr, outFN, out, console, Streams{}, options);
    if (status != 0) {
        out.discard();
        return status;
    }
    if (const int err = out.commit(); err != 0) {
        reportFailure(console, "Can't write %s .\n", outFN, err);
        return 1;
    }
    return 0;
}

}  // namespace korvane
