// Big and odd logs through the built program: the page must be right and the
// memory flat, however long the lines and however many of them. The logs are
// made in a temporary folder at test time.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "test_util.h"

namespace korvane {
namespace {

using test::page;
using test::readFile;
using test::runKorvane;
using test::RunOptions;
using test::TempDir;
using test::writeFile;

constexpr std::size_t kMiB = 1 << 20;

std::string repeat(const std::string& unit, std::size_t times) {
    std::string s;
    s.reserve(unit.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        s += unit;
    }
    return s;
}

std::string counted(long long lines) {
    return "\n\n" + std::to_string(lines) + " lines converted\n";
}

// The peak memory of one run varies by a few hundred KiB from run to run, as
// the kernel maps pages of the libraries and the file cache; the lowest and
// highest of a few runs are compared instead.
constexpr int kMeasuredRuns = 3;

struct BigRun {
    int status;
    std::string console;  // after "converting ...:\n"
    long lowestRssKiB;
    long highestRssKiB;
};

// Converts `log` a few times, checks the page against `body` (LF line ends)
// once, and frees both before the next case.
BigRun convertFile(const std::string& log, const std::string& body) {
    TempDir dir;
    writeFile(dir / "big.log", log);
    RunOptions options;
    options.measureMemory = true;
    auto r = runKorvane({"big"}, dir.path(), options);
    EXPECT_EQ(readFile(dir / "big.html"), page(body));
    const std::string announced = "converting big.log to big.html:\n";
    const std::size_t at = r.out.find(announced);
    BigRun run{r.status, at == std::string::npos ? r.out : r.out.substr(at + announced.size()),
               r.maxRssKiB, r.maxRssKiB};
    for (int i = 1; i < kMeasuredRuns; ++i) {
        r = runKorvane({"big"}, dir.path(), options);
        EXPECT_EQ(r.status, run.status);
        run.lowestRssKiB = std::min(run.lowestRssKiB, r.maxRssKiB);
        run.highestRssKiB = std::max(run.highestRssKiB, r.maxRssKiB);
    }
    return run;
}

TEST(BigInput, PagesAreRightAndMemoryStaysFlat) {
    // A 1 MiB log of ordinary lines: the memory the others are held to.
    const std::string chatLine = "[12:34] <someone> \x02said\x02 something <here>\r\n";
    const std::size_t chatLines = kMiB / chatLine.size();
    const BigRun baseline = convertFile(
        repeat(chatLine, chatLines),
        repeat("[12:34] &lt;someone&gt; <b>said</b> something &lt;here&gt;<br>\n", chatLines));
    ASSERT_EQ(baseline.status, 0);
    const std::string total = counted(static_cast<long long>(chatLines));
    ASSERT_GE(baseline.console.size(), total.size());
    EXPECT_EQ(baseline.console.substr(baseline.console.size() - total.size()), total);

    const std::size_t manyLines = 4 * kMiB;
    struct Case {
        const char* name;
        std::string log;
        std::string body;
        std::string console;
    } cases[] = {
        {"one line of 64 MiB", "\x1F" + repeat("word <x>\t", 64 * kMiB / 9),
         "<font color=#FF0000>" + repeat("word &lt;x&gt; ^ ", 64 * kMiB / 9), counted(1)},
        {"millions of line ends only", std::string(manyLines, '\n'), repeat("<br>\n", manyLines),
         std::string(manyLines / 100, '#') + counted(static_cast<long long>(manyLines))},
        {"only carriage returns", std::string(16 * kMiB, '\r'), "", counted(0)},
        {"only zero bytes", std::string(16 * kMiB, '\0'), std::string(16 * kMiB, '\0'), counted(1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const BigRun r = convertFile(c.log, c.body);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.console, c.console);
        std::printf("[ MEMORY   ] %s: peak %ld to %ld KiB; 1 MiB log: %ld to %ld KiB\n", c.name,
                    r.lowestRssKiB, r.highestRssKiB, baseline.lowestRssKiB, baseline.highestRssKiB);
#ifndef KORVANE_SANITIZED
        EXPECT_LE(r.lowestRssKiB, baseline.highestRssKiB + 128);
#endif
    }
}

}  // namespace
}  // namespace korvane
