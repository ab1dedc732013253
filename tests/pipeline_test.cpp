// The lines translated on several threads must give the page and the console
// of the run that translates them in its own thread, byte for byte, however
// the log is cut into blocks and reads, and must fail as that run fails.

#include "run/pipeline.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "run/convert.h"
#include "test_util.h"

namespace korvane {
namespace {

using test::MemorySink;
using test::MemorySource;
using test::TempDir;

using test::MemoryRun;

MemoryRun convert(MemorySource& source, MemorySink& sink, const Streams& streams,
                  const PageOptions& options) {
    return test::convertInMemory(source, sink, streams, options);
}

Streams streamsOf(std::size_t block, int translators) {
    Streams streams;
    streams.readBlock = block;
    streams.translators = translators;
    return streams;
}

// Threads of this process: none of the run's may be left once it returns.
std::size_t threadCount() {
    std::size_t n = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* e = ::readdir(dir)) {
            n += e->d_name[0] != '.';
        }
        ::closedir(dir);
    }
    return n;
}

// The threads of this process once it has no more than `want`, or after a
// deadline. join() returns as soon as the kernel clears the joined thread's
// id, a moment before the thread leaves the process, and /proc/self/task may
// list it until then: here about once in 300 joins, on a loaded machine more.
std::size_t threadCountOnceJoined(std::size_t want) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::size_t n = threadCount();
    while (n > want && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        n = threadCount();
    }
    return n;
}

// A sink that notes how much of the log its source had served when the first
// write failed: a run that went on after it would read on.
class SinkWatchingTheLog final : public MemorySink {
  public:
    SinkWatchingTheLog(const MemorySource& source, std::size_t chunk)
        : MemorySink(chunk), source_(source) {}
    long writeSome(const char* data, std::size_t size) override {
        const long n = MemorySink::writeSome(data, size);
        if (n <= 0 && servedAtFailure == std::string::npos) {
            servedAtFailure = source_.served();
        }
        return n;
    }
    std::size_t servedAtFailure = std::string::npos;

  private:
    const MemorySource& source_;
};

// The count that the console tells: "N lines converted".
long linesConverted(const std::string& console) {
    const std::size_t at = console.rfind(" lines converted");
    const std::size_t start = console.rfind('\n', at);
    return at == std::string::npos || start == std::string::npos
               ? -1
               : std::stol(console.substr(start + 1, at - start - 1));
}

// How many times `needle` stands in `text`.
std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size())) {
        ++n;
    }
    return n;
}

const PageOptions kOptions[] = {
    {},
    {"utf-8", CodeSet::Classic},
    {"windows-1252", CodeSet::Classic},
    {"", CodeSet::Mirc},
    {"utf-8", CodeSet::Mirc},
};

std::string nameOf(const PageOptions& options) {
    return std::string(options.charset.empty() ? "no charset" : options.charset) +
           (options.codes == CodeSet::Mirc ? ", mirc" : ", classic");
}

// A log of chat-like lines made of the bytes that matter: the codes of both
// sets, colour digits, CRs, what HTML escapes, UTF-8 sequences whole and cut,
// Latin-1; some lines far longer than a block, now and then a Ctrl-Z, and
// with `lineEnds` false no LF at all.
std::string randomLog(std::mt19937& rng, bool lineEnds) {
    static const std::string pieces[] = {
        "word ",
        "<b>",
        "&amp;",
        "\x02",
        "\x03",
        "\x03"
        "4",
        "\x03"
        "12,3",
        "\x0F",
        "\x16",
        "\x1F",
        "\x1D",
        "\r",
        "\r\r",
        "\xC3\xA9",
        "\xE2\x80\x99",
        "\xE2\x80",
        "\xE9",
        "\xFF",
        "\x80",
        "\t",
        "  ",
        "0",
        "9,",
        "\x01",
        "\x7F",
    };
    std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> percent(0, 99);
    const int lines = std::uniform_int_distribution<int>(0, 700)(rng);
    std::string log;
    for (int i = 0; i < lines; ++i) {
        const int length = percent(rng) < 3 ? 400 : percent(rng) % 12;
        for (int k = 0; k < length; ++k) {
            log += pieces[piece(rng)];
        }
        if (percent(rng) == 0 && percent(rng) < 30) {
            log += '\x1A';
        }
        if (lineEnds) {
            log += percent(rng) < 50 ? "\r\n" : "\n";
        }
    }
    if (percent(rng) < 50 && lineEnds) {
        log += "the last line, open \x02";
    }
    return log;
}

// Converts `log` in blocks of each of the sizes on each count of threads,
// with reads and page writes of random sizes: the page and the console must
// be those of the run's own thread.
void expectTheRunsOwnThread(const std::string& log, const PageOptions& options,
                            std::initializer_list<std::size_t> blocks,
                            std::initializer_list<int> threadCounts, std::mt19937& rng) {
    MemorySource serialSource(log);
    MemorySink serialSink;
    const MemoryRun want = convert(serialSource, serialSink, streamsOf(kStreamBlock, 0), options);
    ASSERT_EQ(want.status, 0);
    for (std::size_t block : blocks) {
        for (int threads : threadCounts) {
            const std::size_t chunk = std::uniform_int_distribution<std::size_t>(1, 900)(rng);
            MemorySource source(log, chunk);
            MemorySink sink(std::uniform_int_distribution<std::size_t>(1, 5000)(rng));
            const MemoryRun got = convert(source, sink, streamsOf(block, threads), options);
            SCOPED_TRACE("blocks of " + std::to_string(block) + ", " + std::to_string(threads) +
                         " threads, reads of " + std::to_string(chunk));
            ASSERT_EQ(got.status, 0);
            ASSERT_EQ(got.page, want.page);
            ASSERT_EQ(got.out, want.out);
            ASSERT_EQ(got.err, "");
        }
    }
}

TEST(Pipeline, PagesAndConsoleAreThoseOfTheRunsOwnThread) {
    std::mt19937 rng(19);
    for (int round = 0; round < 30; ++round) {
        const std::string log = randomLog(rng, round % 6 != 5);
        for (const PageOptions& options : kOptions) {
            SCOPED_TRACE(nameOf(options) + ", round " + std::to_string(round));
            // Blocks of one byte cost a hand-over each: a few rounds have them.
            expectTheRunsOwnThread(log, options, {round % 10 == 0 ? 1u : 2u, 7u, 64u, 333u, 4096u},
                                   {1, 2, 3}, rng);
            if (HasFatalFailure()) {
                return;
            }
        }
    }
}

// A chat log for the reader page: messages and actions of a few nicks,
// their nick changes in the forms of several clients, some with codes or a
// CR inside, some too far into the line to count; now and then a byte order
// mark, long lines, addresses and a Ctrl-Z.
std::string randomChat(std::mt19937& rng) {
    static const std::string nicks[] = {"alice", "Bob", "c[a]rol", "dave_", "EVE^", "fr|nk"};
    static const std::string texts[] = {"hi",
                                        "you know it",
                                        "see http://example.org/a?b=c.",
                                        "\x02"
                                        "bold\x02 and \x03"
                                        "04red",
                                        "known as before",
                                        "is now known as nothing",
                                        "\r\rcr",
                                        "<tag> & \t"};
    std::uniform_int_distribution<int> percent(0, 99);
    const auto pick = [&](const auto& from) -> const std::string& {
        return from[std::uniform_int_distribution<std::size_t>(0, std::size(from) - 1)(rng)];
    };
    std::string log = percent(rng) < 20 ? "\xEF\xBB\xBF" : "";
    const int lines = std::uniform_int_distribution<int>(0, 400)(rng);
    for (int i = 0; i < lines; ++i) {
        const std::string& a = pick(nicks);
        const std::string& b = pick(nicks);
        const int form = percent(rng);
        if (form < 40) {
            log += "[12:" + std::to_string(i % 60) + "] <" + a + "> " + pick(texts);
        } else if (form < 50) {
            log += "* " + a + " " + pick(texts);
        } else if (form < 58) {
            log += "-!- " + a + " is now known as " + b;
        } else if (form < 64) {
            log += "[12:34:56] * " + a + " is now known as " + b;
        } else if (form < 68) {
            log += "*** " + a +
                   " is now known as \x03"
                   "03" +
                   b;
        } else if (form < 72) {
            log += "2026-12-22 12:34:56\t--\t" + a + " is now known as " + b;
        } else if (form < 76) {
            // The text drops the CR, and a client's form lets a code stand
            // before each of its bytes: a change all the same.
            static const std::string kBetween[] = {" is now\r known as ", " is now\r\r known as ",
                                                   " is now\x1D known as ",
                                                   " is\x02 now known as "};
            log += "-!- " + a + pick(kBetween) + b;
        } else if (form < 78 || i == 0) {
            // Around the end of what the start of a line is read for.
            const std::size_t codes = std::uniform_int_distribution<std::size_t>(470, 520)(rng);
            log += "-!- " + std::string(codes, '\x02') + a + " is now known as " + b +
                   (percent(rng) < 50 ? " (again)" : "");
        } else if (form < 81) {
            log += "<" + a + "> " +
                   std::string(std::uniform_int_distribution<std::size_t>(400, 9000)(rng), 'w');
        } else if (form < 84) {
            log += "\r-!- " + a + " is now known as " + b;
        } else {
            log += pick(texts);
        }
        if (percent(rng) == 0 && percent(rng) < 20) {
            log += '\x1A';
        }
        log += percent(rng) < 50 ? "\r\n" : "\n";
    }
    if (percent(rng) < 30) {
        log += "-!- " + pick(nicks) + " is now known as";
    }
    return log;
}

// The reader page's nick colours go on from line to line: a block's
// translator must start from the changes in every block before it.
TEST(Pipeline, ReaderPagesKeepTheNickColoursOfTheRunsOwnThread) {
    PageOptions mirc;
    mirc.page = PageKind::Reader;
    mirc.charset = "utf-8";
    mirc.codes = CodeSet::Mirc;
    PageOptions classic;
    classic.page = PageKind::Reader;
    std::mt19937 rng(17);
    for (int round = 0; round < 24; ++round) {
        const std::string log = randomChat(rng);
        for (const PageOptions& options : {mirc, classic}) {
            SCOPED_TRACE(nameOf(options) + ", reader page, round " + std::to_string(round));
            expectTheRunsOwnThread(log, options, {round % 8 == 0 ? 1u : 2u, 5u, 64u, 600u, 4096u},
                                   {1, 3}, rng);
            if (HasFatalFailure()) {
                return;
            }
        }
    }
}

// Marks are counted per 100th line of the whole log, wherever the blocks cut
// it: a marked line that is cut across blocks, or is the open last line,
// counts whole.
TEST(Pipeline, MarksFollowTheLinesAcrossBlocks) {
    struct Case {
        const char* name;
        std::string log;
    } cases[] = {
        {"short lines",
         [] {
             std::string s;
             for (int i = 0; i < 1000; ++i) {
                 s += std::string(static_cast<std::size_t>(i % 13), 'x') + "\r\n";
             }
             return s;
         }()},
        {"marked lines longer than a block",
         [] {
             std::string s;
             for (int i = 1; i <= 300; ++i) {
                 s += std::string(i % 100 == 0 ? 5000 : 3, 'y') + "\r\r\n";
             }
             return s;
         }()},
        {"the open last line is marked", std::string(99, '\n') + std::string(3000, 'z')},
        {"a Ctrl-Z in a marked line", std::string(99, '\n') +
                                          "ab\x1A"
                                          "cd\n" +
                                          std::string(500, '\n')},
        {"no line end at all", std::string(100000, 'q')},
    };
    for (const auto& c : cases) {
        MemorySource serialSource(c.log);
        MemorySink serialSink;
        const MemoryRun want = convert(serialSource, serialSink, streamsOf(kStreamBlock, 0), {});
        for (std::size_t block : {3u, 100u, 1024u}) {
            MemorySource source(c.log, 77);
            MemorySink sink;
            const MemoryRun got = convert(source, sink, streamsOf(block, 2), {});
            EXPECT_EQ(got.out, want.out) << c.name << ", blocks of " << block;
            EXPECT_EQ(got.page, want.page) << c.name << ", blocks of " << block;
        }
    }
}

// A failed read and a failed write end the run as they end it on one
// thread, the same lines counted before a failed read, on both pages; no
// thread is left. After a failed write the run reads no further than the
// blocks it has in hand, and the count tells the lines translated by the
// time it learned of the failure: at least those the page holds, and on a
// path that learns of it sooner, fewer than on another.
TEST(Pipeline, FailuresStopEveryThread) {
    constexpr int kLines = 20000;
    std::string log;
    for (int i = 0; i < kLines; ++i) {
        log += "line \x02" + std::to_string(i) + "\x02 <x>\r\n";
    }
    // A run first, for the threads of a sanitizer's runtime, which it starts
    // with the first thread of the process and keeps.
    {
        MemorySource source(log);
        MemorySink sink;
        ASSERT_EQ(convert(source, sink, streamsOf(4096, 2), {}).status, 0);
    }
    const std::size_t threadsBefore = threadCount();
    PageOptions reader;
    reader.page = PageKind::Reader;
    for (const PageOptions& options : {PageOptions{}, reader}) {
        SCOPED_TRACE(options.page == PageKind::Reader ? "reader page" : "classic page");
        // The read that fails after a Ctrl-Z is one that only reading ahead
        // makes: the text has ended before it.
        const std::string ended = "a\r\nb\x1A" + log;
        for (const auto& [text, failAt] :
             {std::pair{log, std::size_t{0}}, std::pair{log, std::size_t{1}},
              std::pair{log, std::size_t{5000}}, std::pair{log, log.size() - 3},
              std::pair{ended, std::size_t{4000}}}) {
            MemorySource serialSource(text, 100);
            serialSource.failAfter(failAt, EIO);
            MemorySink serialSink;
            const MemoryRun want = convert(serialSource, serialSink, streamsOf(4096, 0), options);
            for (int threads : {1, 2, 3}) {
                MemorySource source(text, 100);
                source.failAfter(failAt, EIO);
                MemorySink sink;
                const MemoryRun got = convert(source, sink, streamsOf(4096, threads), options);
                EXPECT_EQ(got.status, want.status) << "read failing at " << failAt;
                EXPECT_EQ(got.out, want.out) << "read failing at " << failAt;
                EXPECT_EQ(got.err, want.err) << "read failing at " << failAt;
                EXPECT_EQ(threadCountOnceJoined(threadsBefore), threadsBefore);
            }
        }
        // A line whose page is whole: the classic page ends each with <br>,
        // the reader page opens each with its own anchor.
        const std::string lineOnPage = options.page == PageKind::Reader ? "</div>\r\n" : "<br>\r\n";
        for (std::size_t call : {0u, 1u, 2u, 10u, 30u, 200u}) {
            for (int err : {ENOSPC, 0}) {
                SCOPED_TRACE("write failing from call " + std::to_string(call));
                MemorySource serialSource(log);
                MemorySink serialSink(1000);
                serialSink.failFromCall(call, err);
                const MemoryRun want =
                    convert(serialSource, serialSink, streamsOf(4096, 0), options);
                ASSERT_EQ(want.status, 1);
                constexpr int kThreads = 3;
                MemorySource source(log, 1000);
                SinkWatchingTheLog sink(source, 1000);
                sink.failFromCall(call, err);
                const MemoryRun got = convert(source, sink, streamsOf(4096, kThreads), options);
                EXPECT_EQ(got.status, 1);
                EXPECT_EQ(got.err, want.err);
                EXPECT_NE(got.out.find("Can't write out.html ."), std::string::npos) << got.out;
                // What its slots hold, one for each translator, one spare,
                // and the block the turn to read may be reading.
                ASSERT_NE(sink.servedAtFailure, std::string::npos);
                EXPECT_LE(source.served() - sink.servedAtFailure, (kThreads + 3) * 4096u);
                for (const MemoryRun* run : {&want, &got}) {
                    const long count = linesConverted(run->out);
                    EXPECT_GE(count, static_cast<long>(occurrences(run->page, lineOnPage)))
                        << run->out;
                    EXPECT_LE(count, kLines) << run->out;
                }
                EXPECT_EQ(threadCountOnceJoined(threadsBefore), threadsBefore);
            }
        }
    }
}

// Only a big enough log, on more than one processor, takes threads: fewer
// than the processors, the run's own thread translating too, and no more
// than keep up with the page's writes.
TEST(Pipeline, ThreadsOnlyWhereTheyGain) {
    const std::uint64_t big = 64 * 1024 * 1024;
    EXPECT_EQ(translatingThreads(Translators({}), 2048), 0u);
    EXPECT_EQ(translatingThreads(Translators({}), 0), 0u);
    EXPECT_EQ(translatingThreads(Translators({"iso-2022-jp", CodeSet::Classic}), big), 0u);
    // More where the page is allocated ahead, its writes then cheaper. The
    // rows are told their processors, so that every one runs on any machine.
    const struct {
        std::size_t processors;
        bool allocatedAhead;
        std::size_t plain, both, reader;
    } cases[] = {{1, false, 0, 0, 0}, {2, false, 1, 1, 1}, {3, false, 2, 2, 2},
                 {4, false, 2, 3, 3}, {8, false, 2, 3, 4}, {1, true, 0, 0, 0},
                 {4, true, 3, 3, 3},  {6, true, 4, 5, 5},  {8, true, 4, 5, 6}};
    PageOptions readerPage;
    readerPage.page = PageKind::Reader;
    const Translators reader(readerPage);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.processors) + " processors" +
                     (c.allocatedAhead ? ", allocated ahead" : ""));
        EXPECT_EQ(threadsFor(Translators({}), big, c.allocatedAhead, c.processors), c.plain);
        EXPECT_EQ(
            threadsFor(Translators({"utf-8", CodeSet::Mirc}), big, c.allocatedAhead, c.processors),
            c.both);
        EXPECT_EQ(threadsFor(reader, big, c.allocatedAhead, c.processors), c.reader);
    }
    // The run's count is that of the processors it may use.
    cpu_set_t saved;
    ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &saved)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(translatingThreads(reader, big, true), 0u);
    ASSERT_EQ(::sched_setaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(translatingThreads(reader, big, true),
              threadsFor(reader, big, true, static_cast<std::size_t>(CPU_COUNT(&saved))));
}

// A stop signal in the middle of the run, with the threads at work, leaves
// the old page and no temporary file: the run's thread alone takes signals.
TEST(Pipeline, AStopSignalLeavesTheOldPage) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        TempDir dir;
        const std::string fifo = dir / "chat.log";
        const std::string pageName = dir / "chat.html";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        test::writeFile(pageName, "the old page");
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            Streams streams;
            streams.translators = 3;
            streams.readBlock = 4096;
            PageOptions options;
            options.quiet = true;
            const RunResult result = convertLog(fifo.c_str(), pageName.c_str(),
                                                Console{stdout, stderr}, {}, options, streams);
            ::_exit(result.outcome == Outcome::Converted ? 2 : 3);
        }
        const int w = ::open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(w, 0);
        const std::string lines(64 * 1024, '\n');
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(::write(w, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
        }
        // The blocks so far are translated and written while the run waits
        // for more of the log.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::kill(pid, sig);
        const int wstatus = test::waitForChild(pid);
        ::close(w);
        EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == sig) << wstatus;
        EXPECT_EQ(test::readFile(pageName), "the old page");
        // Every name, the hidden ones too: a temporary page's name starts
        // with a dot.
        std::set<std::string> entries;
        if (DIR* d = ::opendir(dir.path().c_str())) {
            while (const dirent* e = ::readdir(d)) {
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
                    entries.insert(e->d_name);
                }
            }
            ::closedir(d);
        }
        EXPECT_EQ(entries, (std::set<std::string>{"chat.log", "chat.html"}));
    }
}

}  // namespace
}  // namespace korvane
