#include "io/blockio.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "test_util.h"

namespace korvane {
namespace {

using test::MemorySink;
using test::MemorySource;

// Every byte of `in`, through a reader of the given block size.
std::string readAll(const std::string& in, std::size_t chunk, std::size_t blockSize) {
    MemorySource source(in, chunk);
    BlockReader reader(source, blockSize);
    std::string got;
    for (std::string_view block; !(block = reader.read()).empty();) {
        EXPECT_LE(block.size(), blockSize);
        got += block;
    }
    EXPECT_FALSE(reader.failed());
    return got;
}

TEST(BlockReader, DeliversEveryByteAsItStands) {
    std::string in;
    for (int i = 0; i < 40000; ++i) {
        in += "line " + std::to_string(i) + "\r\n\x1A\0";
    }
    for (std::size_t chunk : {std::size_t{1} << 20, std::size_t{4093}, std::size_t{1}}) {
        for (std::size_t blockSize : {kStreamBlock, std::size_t{7}}) {
            if (chunk == 1 && blockSize == kStreamBlock) {
                continue;  // slow, and says nothing the others do not
            }
            EXPECT_EQ(readAll(in, chunk, blockSize), in) << chunk << ", " << blockSize;
        }
    }
    EXPECT_EQ(readAll("", 1, kStreamBlock), "");
}

TEST(BlockReader, FailureComesAfterTheBytesBeforeIt) {
    MemorySource source("ab\ncd", 2);
    source.failAfter(4, EIO);
    BlockReader reader(source);
    EXPECT_EQ(reader.read(), "ab");
    EXPECT_EQ(reader.read(), "\nc");
    EXPECT_FALSE(reader.failed());
    EXPECT_EQ(reader.read(), "");
    EXPECT_TRUE(reader.failed());
    EXPECT_EQ(reader.error(), EIO);
    EXPECT_EQ(reader.read(), "");  // and it stays failed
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
    out.write(std::string(kStreamBlock + 1, 'b'));
    EXPECT_TRUE(out.failed());
    EXPECT_FALSE(out.flush());
    EXPECT_EQ(out.error(), ENOSPC);
    EXPECT_EQ(sink.calls(), 2u);  // nothing more was tried after the failure
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// The same writer with a thread of its own: the same bytes in the same
// order, however little the sink takes a call, and the first failure still
// ends all writing.
TEST(TextWriter, WriterThreadKeepsOrderAndRetriesShortWrites) {
    std::string big;
    for (int i = 0; big.size() < 5 * kMinTextBlock; ++i) {
        big += "piece " + std::to_string(i) + "\n";
    }
    for (std::size_t chunk : {std::size_t{1} << 20, std::size_t{61}}) {
        MemorySink sink(chunk);
        {
            TextWriter out(sink, kMinTextBlock, Overlap::Thread);
            for (std::size_t at = 0; at < big.size(); at += 1000) {
                out.write(std::string_view(big).substr(at, 1000));
            }
            ASSERT_TRUE(out.flush());
            out.write("tail");
            ASSERT_TRUE(out.flush());
        }
        EXPECT_EQ(sink.text(), test::dos(big) + "tail") << "chunk " << chunk;
    }
}

TEST(TextWriter, WriterThreadStopsAtTheFirstFailure) {
    for (int err : {ENOSPC, 0}) {
        MemorySink sink;
        sink.failFromCall(2, err);
        TextWriter out(sink, kMinTextBlock, Overlap::Thread);
        for (int i = 0; i < 50; ++i) {
            out.write(std::string(kMinTextBlock / 2, 'x'));
        }
        EXPECT_FALSE(out.flush());
        EXPECT_TRUE(out.failed());
        EXPECT_EQ(out.error(), err != 0 ? err : EIO);
        EXPECT_EQ(sink.calls(), 3u);  // nothing more was tried after the failure
        EXPECT_EQ(sink.text(), std::string(2 * kMinTextBlock, 'x'));
    }
}

TEST(TextWriter, WriterThreadEndsWithTheWriterUnflushed) {
    MemorySink sink;
    {
        TextWriter out(sink, kMinTextBlock, Overlap::Thread);
        out.write(std::string(3 * kMinTextBlock + 5, 'y'));
    }
    // The full blocks were handed over; the rest was never flushed.
    EXPECT_EQ(sink.text(), std::string(3 * kMinTextBlock, 'y'));
}

}  // namespace
}  // namespace korvane
