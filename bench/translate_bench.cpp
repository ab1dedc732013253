// Where the time of a conversion goes, stage by stage, on logs held in
// memory: no files, no kernel. Each benchmark reports bytes of the log per
// second, so the stages compare directly with one another and with the copy
// that is the floor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "convert.h"
#include "dostext.h"
#include "loggen.h"
#include "translate.h"

namespace {

using korvane::ByteSink;
using korvane::ByteSource;

constexpr std::uint64_t kLogBytes = 16 << 20;
// convertOpened reads with this limit; a longer line comes in pieces.
constexpr std::size_t kLineLimit = 319;

// Serves the log the way read(2) serves a file from the page cache: by
// copying it out, as much as asked for.
class MemorySource final : public ByteSource {
  public:
    explicit MemorySource(std::string_view data) : data_(data) {}
    long readSome(char* data, std::size_t size) override {
        const std::size_t n = std::min(size, data_.size() - pos_);
        std::memcpy(data, data_.data() + pos_, n);
        pos_ += n;
        return static_cast<long>(n);
    }
    int close() override { return 0; }
    void rewind() { pos_ = 0; }

  private:
    std::string_view data_;
    std::size_t pos_ = 0;
};

// Takes the page the way write(2) takes it into the page cache: by copying
// it, here into one block that is used over and over.
class CopySink final : public ByteSink {
  public:
    long writeSome(const char* data, std::size_t size) override {
        const std::size_t n = std::min(size, block_.size());
        std::memcpy(block_.data(), data, n);
        benchmark::DoNotOptimize(block_.data());
        written_ += n;
        return static_cast<long>(n);
    }
    int close() override { return 0; }
    std::uint64_t written() const { return written_; }

  private:
    std::vector<char> block_ = std::vector<char>(korvane::kStreamBlock);
    std::uint64_t written_ = 0;
};

// A log with the given line length (0: chat lines of about 60 bytes), and
// the same log as the reader delivers it: CRs gone, cut into the pieces
// convertOpened translates one at a time.
struct Fixture {
    std::string log;
    std::string text;
    std::vector<std::size_t> pieces;
};

const Fixture& fixture(std::uint64_t lineBytes) {
    static Fixture chat;
    static Fixture longLines;
    Fixture& f = lineBytes == 0 ? chat : longLines;
    if (f.log.empty()) {
        korvane::bench::LogOptions options;
        options.seed = 1;
        options.size = kLogBytes;
        options.lineBytes = lineBytes;
        f.log = korvane::bench::generateLogString(options);
        MemorySource source(f.log);
        korvane::TextReader reader(source);
        std::vector<char> line(kLineLimit + 1);
        for (;;) {
            const auto read = reader.readLine(line.data(), kLineLimit);
            if (read.status != korvane::TextReader::Status::Line) {
                break;
            }
            f.text.append(line.data(), read.length);
            f.pieces.push_back(read.length);
        }
    }
    return f;
}

std::uint64_t lineBytesOf(const benchmark::State& state) {
    return static_cast<std::uint64_t>(state.range(0));
}

void setRate(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bytes));
}

// The floor: the log copied in and the same amount copied out, block by
// block, as dd does through the kernel.
void BM_Copy(benchmark::State& state) {
    const Fixture& f = fixture(lineBytesOf(state));
    MemorySource source(f.log);
    CopySink sink;
    std::vector<char> block(korvane::kStreamBlock);
    for (auto _ : state) {
        source.rewind();
        long n;
        while ((n = source.readSome(block.data(), block.size())) > 0) {
            sink.writeSome(block.data(), static_cast<std::size_t>(n));
        }
    }
    setRate(state, f.log.size());
}

// Reading alone: blocks in, CRs dropped, lines cut at LF or the limit.
void BM_ReadLines(benchmark::State& state) {
    const Fixture& f = fixture(lineBytesOf(state));
    MemorySource source(f.log);
    std::vector<char> line(kLineLimit + 1);
    for (auto _ : state) {
        source.rewind();
        korvane::TextReader reader(source);
        while (reader.readLine(line.data(), kLineLimit).status ==
               korvane::TextReader::Status::Line) {
            benchmark::DoNotOptimize(line.data());
        }
    }
    setRate(state, f.log.size());
}

// Translating and writing alone, one piece at a time as convertOpened does:
// each piece in a line buffer with slack, zero after it, as the reader
// leaves it (the copy into the buffer stands for the reader's).
void BM_TranslateLines(benchmark::State& state) {
    const Fixture& f = fixture(lineBytesOf(state));
    CopySink sink;
    std::vector<char> line(kLineLimit + korvane::kLineSlack, '\0');
    for (auto _ : state) {
        korvane::TextWriter page(sink);
        korvane::StyleState styles;
        const char* p = f.text.data();
        for (std::size_t length : f.pieces) {
            std::memcpy(line.data(), p, length);
            line[length] = '\0';
            korvane::translateLine(styles, line.data(), length, page);
            p += length;
        }
        page.flush();
    }
    setRate(state, f.log.size());
    state.counters["page/log"] =
        static_cast<double>(sink.written()) /
        (static_cast<double>(state.iterations()) * static_cast<double>(f.log.size()));
}

// The same text handed over in whole blocks: the difference from
// BM_TranslateLines is what the calls per line cost.
void BM_TranslateBlocks(benchmark::State& state) {
    const Fixture& f = fixture(lineBytesOf(state));
    CopySink sink;
    for (auto _ : state) {
        korvane::TextWriter page(sink);
        korvane::StyleState styles;
        for (std::size_t i = 0; i < f.text.size(); i += korvane::kStreamBlock) {
            const std::size_t n = std::min(korvane::kStreamBlock, f.text.size() - i);
            korvane::translateRun(styles, f.text.data() + i, n, page);
        }
        page.flush();
    }
    setRate(state, f.log.size());
}

// The whole run, progress marks included, as korvane does it on files.
void BM_Convert(benchmark::State& state) {
    const Fixture& f = fixture(lineBytesOf(state));
    MemorySource source(f.log);
    CopySink sink;
    std::FILE* devNull = std::fopen("/dev/null", "w");
    if (devNull == nullptr) {
        state.SkipWithError("cannot open /dev/null");
        return;
    }
    for (auto _ : state) {
        source.rewind();
        const int status =
            korvane::convertOpened("log", source, "page", sink, korvane::Console{devNull, devNull});
        benchmark::DoNotOptimize(status);
    }
    std::fclose(devNull);
    setRate(state, f.log.size());
}

// 0: chat lines of about 60 bytes; 1 MiB: the same chat in 1 MiB lines.
void lineLengths(benchmark::internal::Benchmark* b) {
    b->ArgName("line_bytes")->Arg(0)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Copy)->Apply(lineLengths);
BENCHMARK(BM_ReadLines)->Apply(lineLengths);
BENCHMARK(BM_TranslateLines)->Apply(lineLengths);
BENCHMARK(BM_TranslateBlocks)->Apply(lineLengths);
BENCHMARK(BM_Convert)->Apply(lineLengths);

}  // namespace

BENCHMARK_MAIN();
