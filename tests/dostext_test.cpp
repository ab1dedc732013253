/*
 * Checks a line reader and a text writer against in-memory sources and sinks whose chunk sizes and
 * failures the tests choose. Reading mostly goes through one helper that collects lines until the
 * reader reports the end, so the same input can be replayed in other chunk sizes and must give the
 * same lines. The writer tests flush, then look at the bytes, the error and the number of calls
 * the sink saw.
 */
#include "dostext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.h"

namespace korvane {
namespace {

using test::MemorySink;
using test::MemorySource;

// Every read of `in`, with the given read limit, as the strings delivered.
std::vector<std::string> readAll(const std::string& in, std::size_t chunk = 1 << 20,
                                 std::size_t limit = 319) {
    MemorySource source(in, chunk);
    TextReader reader(source);
    std::vector<std::string> lines;
    // A piece is at most limit - 1 characters and its NUL: with 319 the terminator sits at index
    // 318 or before.
    std::vector<char> buf(limit + 1);
    for (;;) {
        TextReader::Result r = reader.readLine(buf.data(), limit);
        if (r.status != TextReader::Status::Line) {
            // An error also ends the loop, but fails here, so it can't pass for a short input.
            EXPECT_EQ(r.status, TextReader::Status::End);
            break;
        }
        EXPECT_EQ(buf[r.length], '\0');
        // Built from the length and not up to the NUL, so that a zero byte within a line survives.
        lines.emplace_back(buf.data(), r.length);
    }
    return lines;
}

using Lines = std::vector<std::string>;

TEST(TextReader, LineEndsAndCarriageReturns) {
    struct Case {
        const char* name;
        std::string in;
        Lines want;
    } cases[] = {
        {"empty", "", {}},
        {"crlf", "a\r\nb\r\n", {"a\n", "b\n"}},
        {"lf only", "a\nb\n", {"a\n", "b\n"}},
        {"lone cr is dropped", "a\rb\n", {"ab\n"}},
        {"only crs", "\r\r\r", {}},
        {"cr lf cr", "\r\n\r", {"\n"}},
        {"no final line end", "a\nlast", {"a\n", "last"}},
        {"ctrl-z ends the input",
         "a\nb\x1A"
         "c\nd\n",
         {"a\n", "b"}},
        {"ctrl-z at once",
         "\x1A"
         "a\n",
         {}},
        {"zero byte is kept", std::string("a\0b\n", 4), {std::string("a\0b\n", 4)}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readAll(c.in), c.want) << c.name;
        // Single-byte reads part each CR from its LF, so state must carry over between reads.
        EXPECT_EQ(readAll(c.in, 1), c.want) << c.name << ", one byte a read";
    }
}

TEST(TextReader, LongLinesComeInPiecesOfLimitLessOne) {
    // With a limit of 319 a piece has room for 318 characters: 317 and the LF just fit, 318 push
    // the LF into a piece of its own, and 400 split into 318 and 82 plus LF.
    const std::string s317(317, 'x'), s318(318, 'y'), s400(400, 'z');
    EXPECT_EQ(readAll(s317 + "\n"), Lines{s317 + "\n"});
    EXPECT_EQ(readAll(s318 + "\n"), (Lines{s318, "\n"}));
    EXPECT_EQ(readAll(s400 + "\r\n"), (Lines{s400.substr(0, 318), s400.substr(318) + "\n"}));
    // Dropped CRs take no room in the line.
    EXPECT_EQ(readAll(std::string(500, '\r') + s317 + "\r\n", 7), Lines{s317 + "\n"});
}

TEST(TextReader, LinesSpanningBlocks) {
    std::string in;
    for (int i = 0; i < 40000; ++i) {
        in += "line " + std::to_string(i) + "\r\n";
    }
    Lines lines = readAll(in);
    ASSERT_EQ(lines.size(), 40000u);
    EXPECT_EQ(lines[39999], "line 39999\n");
    EXPECT_EQ(readAll(in, 4093), lines);
}

TEST(TextReader, FailureComesAfterTheCharactersBeforeIt) {
    MemorySource source("ab\ncd", 1);
    // The four bytes before the failure are "ab\nc", so the d never arrives and the unfinished "c"
    // must still come out as a line before the error.
    source.failAfter(4, EIO);
    TextReader reader(source);
    char buf[320];
    TextReader::Result r = reader.readLine(buf, 319);
    EXPECT_EQ(std::string(buf, r.length), "ab\n");
    r = reader.readLine(buf, 319);
    ASSERT_EQ(r.status, TextReader::Status::Line);
    EXPECT_EQ(std::string(buf, r.length), "c");
    r = reader.readLine(buf, 319);
    EXPECT_EQ(r.status, TextReader::Status::Error);
    EXPECT_EQ(reader.error(), EIO);
}

TEST(TextWriter, EveryLineEndBecomesCrLf) {
    MemorySink sink;
    TextWriter out(sink);
    out.write("a\nb\n\nc");
    out.write("\n");
    out.write("d");
    out.write("e");
    ASSERT_TRUE(out.flush());
    EXPECT_EQ(sink.text(), "a\r\nb\r\n\r\nc\r\nde");
}

TEST(TextWriter, PartialWritesAreRetried) {
    MemorySink sink(7);
    TextWriter out(sink);
    const std::string big(3 * kStreamBlock + 5, 'q');
    out.write(big);
    ASSERT_TRUE(out.flush());
    EXPECT_EQ(sink.text(), big);
}

TEST(TextWriter, FirstFailureSticks) {
    MemorySink sink;
    sink.failFromCall(1, ENOSPC);
    TextWriter out(sink);
    out.write(std::string(kStreamBlock, 'a'));  // fills the block: written by call 0
    // One byte more than a block forces call 1, the failing one; the flush below must not make a
    // third.
    out.write(std::string(kStreamBlock + 1, 'b'));
    EXPECT_TRUE(out.failed());
    EXPECT_FALSE(out.flush());
    EXPECT_EQ(out.error(), ENOSPC);
    EXPECT_EQ(sink.calls(), 2u);  // nothing more was tried after the failure
}

}  // namespace
}  // namespace korvane
