// Big and odd logs through the built program: the page must be right however
// long the lines and however many of them. The logs are made in a temporary
// folder at test time. Their memory is bench/run.sh's to measure.

#include <gtest/gtest.h>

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

struct BigRun {
    int status;
    std::string console;  // after "converting ...:\n"
};

// Converts `log`, checks the page against `body` (LF line ends), and frees
// both before the next case.
BigRun convertFile(const std::string& log, const std::string& body) {
    TempDir dir;
    writeFile(dir / "big.log", log);
    const auto r = runKorvane({"big"}, dir.path(), RunOptions{});
    EXPECT_EQ(readFile(dir / "big.html"), page(body));
    const std::string announced = "converting big.log to big.html:\n";
    const std::size_t at = r.out.find(announced);
    return {r.status, at == std::string::npos ? r.out : r.out.substr(at + announced.size())};
}

TEST(BigInput, HugeLinesAndFloodsOfLineEndsGiveTheirPages) {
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
    }
}

}  // namespace
}  // namespace korvane
