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

#include "codes/translator.h"
#include "io/blockio.h"
#include "loggen.h"
#include "run/convert.h"

namespace {

using korvane::ByteSink;
using korvane::ByteSource;

constexpr std::uint64_t kLogBytes = 16 << 20;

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

// A log with the given line length (0: chat lines of about 60 bytes).
const std::string& fixture(std::uint64_t lineBytes) {
    static std::string chat;
    static std::string longLines;
    std::string& log = lineBytes == 0 ? chat : longLines;
    if (log.empty()) {
        korvane::bench::LogOptions options;
        options.seed = 1;
        options.size = kLogBytes;
        options.lineBytes = lineBytes;
        log = korvane::bench::generateLogString(options);
    }
    return log;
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
    const std::string& log = fixture(lineBytesOf(state));
    MemorySource source(log);
    CopySink sink;
    std::vector<char> block(korvane::kStreamBlock);
    for (auto _ : state) {
        source.rewind();
        long n;
        while ((n = source.readSome(block.data(), block.size())) > 0) {
            sink.writeSome(block.data(), static_cast<std::size_t>(n));
        }
    }
    setRate(state, log.size());
}

// Translating and writing alone, block by block as the run reads them, in
// steps of 100 lines as the run takes them for the progress marks, with
// each kernel (range 1) that the machine has; the classic codes (range 2
// 0) or the mIRC ones (1); without the UTF-8 repair (range 3 0) or with it.
void BM_TranslateText(benchmark::State& state) {
    const std::string& log = fixture(lineBytesOf(state));
    const auto kernel = static_cast<korvane::Kernel>(state.range(1));
    const auto codes = static_cast<korvane::CodeSet>(state.range(2));
    const bool repair = state.range(3) != 0;
    if (!korvane::kernelAvailable(kernel)) {
        state.SkipWithError("not available on this machine");
        return;
    }
    CopySink sink;
    for (auto _ : state) {
        korvane::TextWriter page(sink);
        const auto translator = korvane::makeTranslator(codes, repair, page, kernel);
        for (std::size_t i = 0; i < log.size(); i += korvane::kStreamBlock) {
            std::string_view block(log.data() + i, std::min(korvane::kStreamBlock, log.size() - i));
            while (!block.empty()) {
                block.remove_prefix(translator->translate(block, 100).used);
            }
        }
        translator->finish();
        page.flush();
    }
    setRate(state, log.size());
    state.counters["page/log"] =
        static_cast<double>(sink.written()) /
        (static_cast<double>(state.iterations()) * static_cast<double>(log.size()));
}

// The whole run, progress marks included, as korvane does it on files.
void BM_Convert(benchmark::State& state) {
    const std::string& log = fixture(lineBytesOf(state));
    MemorySource source(log);
    CopySink sink;
    std::FILE* devNull = std::fopen("/dev/null", "w");
    if (devNull == nullptr) {
        state.SkipWithError("cannot open /dev/null");
        return;
    }
    for (auto _ : state) {
        source.rewind();
        const korvane::RunResult result =
            korvane::convertOpened("log", source, "page", sink, korvane::Console{devNull, devNull});
        benchmark::DoNotOptimize(result.lines);
    }
    std::fclose(devNull);
    setRate(state, log.size());
}

// The whole run with the options (range 1): 0 none, 1 --charset=utf-8,
// 2 --codes=mirc, 3 both; 60-byte lines.
void BM_ConvertWithOptions(benchmark::State& state) {
    const std::string& log = fixture(0);
    const korvane::PageOptions kOptions[] = {
        {"", korvane::CodeSet::Classic},
        {"utf-8", korvane::CodeSet::Classic},
        {"", korvane::CodeSet::Mirc},
        {"utf-8", korvane::CodeSet::Mirc},
    };
    const korvane::PageOptions& options = kOptions[state.range(0)];
    MemorySource source(log);
    CopySink sink;
    std::FILE* devNull = std::fopen("/dev/null", "w");
    if (devNull == nullptr) {
        state.SkipWithError("cannot open /dev/null");
        return;
    }
    for (auto _ : state) {
        source.rewind();
        const korvane::RunResult result = korvane::convertOpened(
            "log", source, "page", sink, korvane::Console{devNull, devNull}, {}, options);
        benchmark::DoNotOptimize(result.lines);
    }
    std::fclose(devNull);
    setRate(state, log.size());
}

// 0: chat lines of about 60 bytes; 1 MiB: the same chat in 1 MiB lines.
void lineLengths(benchmark::internal::Benchmark* b) {
    b->ArgName("line_bytes")->Arg(0)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
}

// The same, with the kernels (0 portable, 1 SSE2, 2 AVX2), code sets and
// the repair.
void lineLengthsKernelsAndCodes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"line_bytes", "kernel", "mirc", "utf8"})->Unit(benchmark::kMillisecond);
    for (int repair = 0; repair <= 1; ++repair) {
        for (int codes = 0; codes <= 1; ++codes) {
            for (int kernel = 0; kernel <= 2; ++kernel) {
                b->Args({0, kernel, codes, repair})->Args({1 << 20, kernel, codes, repair});
            }
        }
    }
}

BENCHMARK(BM_Copy)->Apply(lineLengths);
BENCHMARK(BM_TranslateText)->Apply(lineLengthsKernelsAndCodes);
BENCHMARK(BM_Convert)->Apply(lineLengths);
BENCHMARK(BM_ConvertWithOptions)
    ->ArgName("options")
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
