/*
 * Runs logs through the converter and compares the page, the console output, the status and the
 * closing of both ends with exact expectations. Most cases go through in-memory sources and sinks,
 * which can cut the input into small reads or fail at a chosen byte, write call or close. The last
 * two tests instead look at the returned result with no console given, one of them starting from
 * real file names in a temporary directory. Expected bodies are written with bare LF and wrapped
 * by the shared page helper, while expected console text is built from the line count. A source or
 * sink must be told how to fail before it is handed to a conversion.
 */
#include "run/convert.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "test_util.h"

namespace korvane {
namespace {

using test::bytes;
using test::MemorySink;
using test::MemorySource;
using test::page;

using test::MemoryRun;

MemoryRun convert(MemorySource& source, MemorySink& sink, const Streams& streams = {},
                  const PageOptions& options = {}) {
    return test::convertInMemory(source, sink, streams, options);
}

// For tests that need no failure and no options. The default read size of 1 MiB lets a short log
// arrive in one read; a small value splits it.
MemoryRun convert(const std::string& log, std::size_t chunk = 1 << 20) {
    MemorySource source(log, chunk);
    MemorySink sink;
    return convert(source, sink);
}

// The two leading newlines belong to the message, so progress marks can be put straight in front
// of it. The noun never changes, so a single line gives "1 lines converted".
std::string counted(long long lines) {
    return "\n\n" + std::to_string(lines) + " lines converted\n";
}

// The counts show what makes a line: text after the last line end counts as one even without its
// own end, but a lone CR there does not, so "a\rb\r\r\n\r" is 1 line.
TEST(Convert, SmallLogsGiveTheirPagesWhateverTheReads) {
    const std::string s317(317, 'a'), s318(318, 'b'), s400(400, 'c');
    struct Case {
        const char* name;
        std::string log;
        std::string body;  // what stands between page head and tail, with LF
        long long lines;
    } cases[] = {
        {"empty log", "", "", 0},
        {"crlf line ends", "\x02hi\x02\r\nyo\r\n", "<b>hi</b><br>\nyo<br>\n", 2},
        {"lf line ends", "\x02hi\x02\nyo\n", "<b>hi</b><br>\nyo<br>\n", 2},
        {"lone crs vanish", "a\rb\r\r\n\r", "ab<br>\n", 1},
        {"ctrl-z ends the log",
         "a\r\nb\x1A"
         "c\r\n",
         "a<br>\nb", 2},
        {"last line without line end keeps its style open", "x\n\x16y", "x<br>\n<u>y", 2},
        {"317 characters", s317 + "\r\n", s317 + "<br>\n", 1},
        {"318 characters count as one line", s318 + "\r\n", s318 + "<br>\n", 1},
        {"400 characters keep their style across the pieces", "\x1F" + s400 + "\r\n",
         "<font color=#FF0000>" + s400 + "</font><br>\n", 1},
        {"zero byte is kept with the rest of its line",
         bytes("\x02"
               "a\0b\r\nc"),
         bytes("<b>a\0b</b><br>\nc"), 2},
        {"every code in one line", "<a>\t\x07&\x02\x16\x1F\r\n",
         "&lt;a&gt; ^ \n[*bell*]\n&<b><u><font color=#FF0000></b></u></font><br>\n", 1},
    };
    for (const auto& c : cases) {
        // Reads of three bytes part bytes that belong together. The CRLF case arrives as 02 h i,
        // 02 CR LF, y o CR, LF, so the second line's CR and LF come in different reads and must
        // still give one line end.
        for (std::size_t chunk : {std::size_t{1} << 20, std::size_t{3}}) {
            MemoryRun r = convert(c.log, chunk);
            EXPECT_EQ(r.status, 0) << c.name;
            EXPECT_EQ(r.page, page(c.body)) << c.name << ", reads of " << chunk;
            EXPECT_EQ(r.out, counted(c.lines)) << c.name;
            EXPECT_EQ(r.err, "") << c.name;
            EXPECT_TRUE(r.inClosed && r.outClosed) << c.name;
        }
    }
}

// The log holds each byte at the index equal to its value, so one run covers 00 to 1A and a second
// run, cut from the same string, covers the rest.
TEST(Convert, EveryByteValueBecomesItsMarkupUpToTheCtrlZ) {
    std::string log;
    for (int b = 0; b < 256; ++b) {
        log += static_cast<char>(b);
    }
    // The bold opened by 02 is closed at the LF, 0A. The underline opened by 16 stays open,
    // because the Ctrl-Z at 1A ends the log in the middle of a line.
    MemoryRun r = convert(log);
    // Bytes after the Ctrl-Z are gone; the CR is dropped.
    const std::string want = bytes(
        "\0\x01<b>\x03\x04\x05\x06\n[*bell*]\n\x08 ^ </b><br>\n"
        "\x0B\x0C\x0E\x0F\x10\x11\x12\x13\x14\x15<u>\x17\x18\x19");
    EXPECT_EQ(r.page, page(want));
    // The LF ends the first line, and the bytes 0B to 19 make a second one without an end.
    EXPECT_EQ(r.out, counted(2));

    // And the bytes after it, on their own.
    r = convert(log.substr(0x1B));
    std::string rest;
    for (int b = 0x1B; b < 256; ++b) {
        // Only three of these bytes turn into markup. An ampersand passes unchanged, and so do the
        // bytes from 80 up, since no charset is asked for.
        switch (b) {
            case 0x1F:
                rest += "<font color=#FF0000>";
                break;
            case '<':
                rest += "&lt;";
                break;
            case '>':
                rest += "&gt;";
                break;
            default:
                rest += static_cast<char>(b);
        }
    }
    EXPECT_EQ(r.page, page(rest));
}

// Numbering starts at 1, so in a log that begins with these lines the text of a line tells its
// place in the count.
std::string numberedLines(int n, const std::string& end = "\r\n") {
    std::string log;
    for (int i = 1; i <= n; ++i) {
        log += "line " + std::to_string(i) + end;
    }
    return log;
}

TEST(Convert, ProgressMarksForEveryHundredthLine) {
    // "line 100\n" and "line 200\n" hold 9 characters each: the CRs are gone.
    MemoryRun r = convert(numberedLines(250));
    EXPECT_EQ(r.out, std::string(9, '#') + std::string(9, '#') + counted(250));
    // One line short of a hundred gives no mark at all.
    EXPECT_EQ(convert(numberedLines(99)).out, counted(99));
}

TEST(Convert, MarksCoverEveryPieceOfALongLine) {
    // The long line comes after 99 others and so is the hundredth. Its 1000 characters and the LF
    // give 1001 marks, and the short line after it brings the count to 101.
    std::string log = numberedLines(99) + std::string(1000, 'x') + "\r\nafter\r\n";
    MemoryRun r = convert(log);
    EXPECT_EQ(r.out, std::string(1001, '#') + counted(101));
}

TEST(Convert, CountsBeyondSixteenBits) {
    // 70000 is above 65535, so a 16-bit counter would wrap to 4464.
    MemoryRun r = convert(std::string(70000, '\n'));
    EXPECT_EQ(r.status, 0);
    // Only the tail is compared, since the marks of the hundredth lines stand before it.
    EXPECT_EQ(r.out.substr(r.out.size() - counted(70000).size()), counted(70000));
}

TEST(Convert, FailedReadIsReportedAndThePageFinished) {
    MemorySource source("one\r\ntwo\r\nthr", 4);
    // The first ten bytes are exactly the two whole lines, so "thr" never reaches the page and the
    // count stays at 2.
    source.failAfter(10, EIO);
    MemorySink sink;
    MemoryRun r = convert(source, sink);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.page, page("one<br>\ntwo<br>\n"));
    EXPECT_EQ(r.out, counted(2) + "Can't read in.log .\n");
    EXPECT_EQ(r.err, "korvane: in.log: Input/output error\n");
    EXPECT_TRUE(r.inClosed && r.outClosed);
}

TEST(Convert, ReadFailingAnywhereKeepsWhatCameBefore) {
    // Three blocks long, so that a failure after two blocks still falls inside the line.
    const std::string longLine(3 * kStreamBlock, 'x');
    struct Case {
        const char* name;
        std::string log;
        // Number of bytes delivered before the failure. With 12, "one\r\ntwo\r\nth" gets through:
        // the cut line is counted as the third but gets no <br>. In the long case one of the
        // delivered bytes is the bold code, which leaves 2 * kStreamBlock - 1 letters.
        std::size_t failAt;
        std::string body;
        long long lines;
    } cases[] = {
        {"at the first read", "one\r\n", 0, "", 0},
        {"in the middle of a line", "one\r\ntwo\r\nthree\r\n", 12, "one<br>\ntwo<br>\nth", 3},
        {"two blocks into a long line", "\x02" + longLine + "\r\n", 2 * kStreamBlock,
         "<b>" + longLine.substr(0, 2 * kStreamBlock - 1), 1},
    };
    for (const auto& c : cases) {
        for (std::size_t chunk : {std::size_t{1} << 20, std::size_t{5}}) {
            MemorySource source(c.log, chunk);
            source.failAfter(c.failAt, EIO);
            MemorySink sink;
            MemoryRun r = convert(source, sink);
            EXPECT_EQ(r.status, 1) << c.name;
            EXPECT_EQ(r.page, page(c.body)) << c.name;
            EXPECT_EQ(r.out, counted(c.lines) + "Can't read in.log .\n") << c.name;
            EXPECT_EQ(r.err, "korvane: in.log: Input/output error\n") << c.name;
            EXPECT_TRUE(r.inClosed && r.outClosed) << c.name;
        }
    }
}

TEST(Convert, FailedWriteIsReported) {
    // Each one-byte line grows to a <br> with its line end, so the page is several times the size
    // of the log and needs enough writes for a failure at call 3 to happen.
    const std::string log(2 * kStreamBlock, '\n');
    std::string body;
    for (std::size_t i = 0; i < log.size(); ++i) {
        body += "<br>\n";
    }
    const std::string whole = page(body);
    // Calls are numbered from 0, so the number is also how many writes succeed before the failure.
    const std::size_t calls[] = {0, 1, 3};
    // A sink that fails, and one that takes nothing, which must not be
    // asked again for ever.
    for (int err : {ENOSPC, 0}) {
        for (std::size_t call : calls) {
            MemorySource source(log);
            MemorySink sink;
            sink.failFromCall(call, err);
            MemoryRun r = convert(source, sink);
            EXPECT_EQ(r.status, 1) << "call " << call;
            EXPECT_NE(r.out.find("Can't write out.html .\n"), std::string::npos) << r.out;
            // A sink that takes nothing sets no error of its own, and the report then gives the
            // input/output error.
            EXPECT_EQ(r.err, std::string("korvane: out.html: ") +
                                 (err != 0 ? "No space left on device" : "Input/output error") +
                                 "\n");
            // The page holds the blocks written before the failure, intact.
            EXPECT_TRUE(whole.compare(0, r.page.size(), r.page) == 0) << "call " << call;
            EXPECT_EQ(r.page.empty(), call == 0) << "call " << call;
            // The successful calls plus the one that failed: after a failure the sink is not
            // written to again.
            EXPECT_EQ(sink.calls(), call + 1) << "call " << call;
            EXPECT_TRUE(r.outClosed);
        }
    }
}

TEST(Convert, AFailedCloseIsReportedAndThePageStillFinished) {
    {
        MemorySource source("a\n");
        MemorySink sink;
        // Reading succeeds here and only the close fails, so the line is counted and the page
        // complete, yet the status is 1.
        source.failClose(EIO);
        MemoryRun r = convert(source, sink);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, counted(1) + "Can't close in.log .\n");
        EXPECT_EQ(r.err, "korvane: in.log: Input/output error\n");
        // The page is still finished and closed.
        EXPECT_EQ(r.page, page("a<br>\n"));
        EXPECT_TRUE(r.outClosed);
    }
    {
        MemorySource source("a\n");
        MemorySink sink;
        sink.failClose(EIO);
        MemoryRun r = convert(source, sink);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, counted(1) + "Can't close out.html .\n");
        EXPECT_EQ(r.err, "korvane: out.html: Input/output error\n");
    }
}

// ---- Options ---------------------------------------------------------------

const PageOptions kUtf8{"utf-8", CodeSet::Classic};
// An empty charset adds no meta line to the head and leaves the bytes unrepaired.
const PageOptions kMirc{"", CodeSet::Mirc};
const PageOptions kMircUtf8{"utf-8", CodeSet::Mirc};

// A few lines of mixed UTF-8 and Latin-1, coloured, with sequences that CRs,
// codes and line ends stand in.
const std::string kMixedLog =
    "\x03"
    "04,12He\xE2\x80\x99s\x03 caf\xE9\r\n"
    "\x02\xE2\r\x80\x99\x02 \xC3\x03"
    "3\xA9\x0F \xF0\x9F\x98\x80\r\n"
    "\x1D\xE2\x80\r\n\x04"
    "FF8000,000080x\x16y\x1F\xF0\x9F";

// The console says the same whatever the options: the line count and the
// marks come from the raw bytes, not from what the page makes of them.
TEST(Convert, OptionsChangeThePageAlone) {
    const std::string log = numberedLines(150) + kMixedLog + numberedLines(120);
    const MemoryRun plain = convert(log);
    ASSERT_EQ(plain.out.substr(plain.out.size() - counted(273).size()), counted(273));
    const struct {
        const char* name;
        PageOptions options;
        std::string meta;
    } cases[] = {
        {"utf-8", kUtf8, "\t<meta charset=utf-8>\r\n"},
        {"windows-1252", {"windows-1252", CodeSet::Classic}, "\t<meta charset=windows-1252>\r\n"},
        {"mirc", kMirc, ""},
        {"mirc and utf-8", kMircUtf8, "\t<meta charset=utf-8>\r\n"},
        {"classic stated", {"", CodeSet::Classic}, ""},
    };
    for (const auto& c : cases) {
        for (std::size_t chunk : {std::size_t{1} << 20, std::size_t{7}}) {
            MemorySource source(log, chunk);
            MemorySink sink;
            const MemoryRun r = convert(source, sink, Streams{}, c.options);
            EXPECT_EQ(r.status, 0) << c.name;
            EXPECT_EQ(r.out, plain.out) << c.name;
            // Searching backwards from position 0 can match only at the very start, so this tests
            // a prefix: the meta line must stand between the head tag and the title, or be absent.
            EXPECT_EQ(
                r.page.rfind("<html>\r\n<head>\r\n" + c.meta + "\t<title>Untitled</title>", 0), 0u)
                << c.name;
        }
    }
    // Another charset declares itself and leaves the bytes alone.
    MemorySource source(log);
    MemorySink sink;
    const MemoryRun latin = convert(source, sink, Streams{}, {"windows-1252", CodeSet::Classic});
    const std::string meta = "\t<meta charset=windows-1252>\r\n";
    std::string withoutMeta = latin.page;
    // If the meta line were missing, find would give npos and erase would throw, so the test
    // cannot pass by comparing two pages that both lack it.
    withoutMeta.erase(withoutMeta.find(meta), meta.size());
    EXPECT_EQ(withoutMeta, plain.page);
}

// Reads and blocks may end anywhere, inside a sequence or a colour code:
// with the repair, the mIRC codes or both, the page stays the same.
TEST(Convert, RepairAndMircPagesDoNotDependOnReadsOrBlocks) {
    for (const PageOptions& options : {kUtf8, kMirc, kMircUtf8}) {
        MemorySource wholeSource(kMixedLog);
        MemorySink wholeSink;
        const MemoryRun whole = convert(wholeSource, wholeSink, Streams{}, options);
        // Checks the reference page itself first; otherwise pages that were all broken in the same
        // way would agree with each other.
        ASSERT_NE(whole.page.find("He\xE2\x80\x99s"), std::string::npos);
        for (std::size_t block :
             {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, std::size_t{4096}}) {
            // Going up to the size of the log puts the end of the first read after each byte in
            // turn, so every sequence and colour code gets split at each of its places.
            for (std::size_t chunk = 1; chunk <= kMixedLog.size(); ++chunk) {
                MemorySource source(kMixedLog, chunk);
                MemorySink sink(3);
                const MemoryRun r =
                    convert(source, sink, Streams{block, kMinTextBlock, false}, options);
                ASSERT_EQ(r.page, whole.page)
                    << options.charset << (options.codes == CodeSet::Mirc ? " mirc" : "")
                    << ", blocks of " << block << ", reads of " << chunk;
                ASSERT_EQ(r.out, whole.out);
            }
        }
    }
    // The repair did its work: the Latin-1 byte and the sequences cut short
    // (by a line end, by the end of the log) are UTF-8 now, the whole
    // sequence split by a CR among them.
    MemorySource source(kMixedLog);
    MemorySink sink;
    const MemoryRun r = convert(source, sink, Streams{}, kMircUtf8);
    // A lone E9 is no valid UTF-8, so it is read as Latin-1 and becomes C3 A9.
    EXPECT_NE(r.page.find("caf\xC3\xA9"), std::string::npos);
    // The CR between E2 and 80 99 is dropped before the sequence is judged, so the three bytes
    // count as whole and are not repaired one by one.
    EXPECT_NE(r.page.find("font-weight:bold\">\xE2\x80\x99</span>"), std::string::npos) << r.page;
    // E2 80 is cut short by the line end, so each byte is taken as Windows-1252: E2 becomes C3 A2
    // and 80, the euro sign, becomes E2 82 AC.
    EXPECT_NE(r.page.find("\xC3\xA2\xE2\x82\xAC</span><br>\r\n"), std::string::npos) << r.page;
    // The same at the end of the log: F0 becomes C3 B0 and 9F becomes C5 B8.
    EXPECT_NE(r.page.find("\xC3\xB0\xC5\xB8</span></p>\r\n"), std::string::npos) << r.page;
}

// The result tells what the console tells, to a caller that gives no console.
TEST(Convert, TheResultHoldsTheCountAndEveryFailureUnheard) {
    const std::vector<Failure> none;
    // Both failures concern the log and have the same reason, so the list has two equal entries:
    // the failed read and the failed close are each recorded and not merged.
    const std::vector<Failure> readAndClose = {{"in.log", "Input/output error"},
                                               {"in.log", "Input/output error"}};
    const std::vector<Failure> pageWrite = {{"out.html", "No space left on device"}};
    struct Case {
        const char* name;
        bool failRead;
        bool failClose;
        bool failWrite;
        Outcome outcome;
        // The read failure comes after ten bytes, that is after two whole lines, which gives 2. A
        // failed page write does not lower the count, so that case still expects 3.
        std::int64_t lines;
        // A reference, so the lists have to be declared before the table and outlive it.
        const std::vector<Failure>& failures;
    } cases[] = {
        {"clean", false, false, false, Outcome::Converted, 3, none},
        {"read and close fail", true, true, false, Outcome::Failed, 2, readAndClose},
        {"page fails", false, false, true, Outcome::Failed, 3, pageWrite},
    };
    for (const Case& c : cases) {
        MemorySource source("one\r\ntwo\r\nthree", 4);
        MemorySink sink;
        if (c.failRead) {
            source.failAfter(10, EIO);
        }
        if (c.failClose) {
            source.failClose(EIO);
        }
        if (c.failWrite) {
            sink.failFromCall(0, ENOSPC);
        }
        const RunResult r =
            convertOpened("in.log", source, "out.html", sink, Console{nullptr, nullptr});
        EXPECT_EQ(r.outcome, c.outcome) << c.name;
        EXPECT_EQ(r.lines, c.lines) << c.name;
        // Must stop the test on a mismatch, since the loop below indexes both lists by the same
        // number.
        ASSERT_EQ(r.failures.size(), c.failures.size()) << c.name;
        for (std::size_t i = 0; i < r.failures.size(); ++i) {
            EXPECT_EQ(r.failures[i].file, c.failures[i].file) << c.name;
            EXPECT_EQ(r.failures[i].reason, c.failures[i].reason) << c.name;
        }
    }
}

// From the names on, a refusal and a failure are told apart, each naming
// its file, and neither counts a line.
TEST(Convert, ARunFromTheNamesTellsARefusalFromAFailure) {
    test::TempDir dir;
    test::writeFile(dir / "chat.log", "hi\n");
    const std::string log = dir / "chat.log";
    struct Case {
        const char* name;
        std::string log;
        std::string page;
        Outcome outcome;
        // -1 stands for a run that never got as far as counting, which keeps it apart from a count
        // of 0.
        std::int64_t lines;
        Failure failure;  // the file empty where there is none
    } cases[] = {
        {"converted", log, dir / "chat.html", Outcome::Converted, 1, {}},
        {"a page under a log's name",
         log,
         dir / "page.log",
         Outcome::Refused,
         -1,
         {dir / "page.log", "A page is never written under a .log name"}},
        {"the page is the log",
         log,
         log,
         Outcome::Refused,
         -1,
         {log, "Page and log are the same file"}},
        {"no log",
         dir / "none.log",
         dir / "none.html",
         Outcome::Failed,
         -1,
         {dir / "none.log", "No such file or directory"}},
    };
    for (const Case& c : cases) {
        // When page and log are the same file, the name also ends in .log, so both refusals would
        // fit; the expected reason shows that the same-file one is given.
        const RunResult r = convertLog(c.log.c_str(), c.page.c_str(), Console{nullptr, nullptr});
        EXPECT_EQ(r.outcome, c.outcome) << c.name;
        EXPECT_EQ(r.lines, c.lines) << c.name;
        // An empty file name in the table means that no failure is expected; otherwise there must
        // be exactly one.
        ASSERT_EQ(r.failures.size(), c.failure.file.empty() ? 0u : 1u) << c.name;
        if (!r.failures.empty()) {
            EXPECT_EQ(r.failures[0].file, c.failure.file) << c.name;
            EXPECT_EQ(r.failures[0].reason, c.failure.reason) << c.name;
        }
    }
    // Read after the whole table has run, so it also shows that the refused and failed runs left
    // the page of the first case as it was.
    EXPECT_EQ(test::readFile(dir / "chat.html"), page("hi<br>\n"));
}

}  // namespace
}  // namespace korvane
