// The days that a log of many holds, as korvane-site splits it.
#include "site/days.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.h"

namespace korvane::site {
namespace {

// Each line is dated on its own and its date compared as one number, so Dec 1 2026 must give
// 20261201. A clock without a date, an impossible date, or a date anywhere but where a client puts
// it must give 0.
TEST(Days, ALineTellsItsDateInEachClientsWords) {
    struct Case {
        const char* name;
        const char* line;
        int want;  // YYYYMMDD, 0 for none
    };
    const Case cases[] = {
        {"weechat", "2026-12-22 09:01:22\tmira\thi", 20261222},
        {"limnoria", "2026-12-22T09:01:22  <mira> hi", 20261222},
        {"lounge", "[2026-12-22T09:01:22.000Z] <mira> hi", 20261222},
        {"irssi's day change", "--- Day changed Wed Dec 23 2026", 20261223},
        {"irssi's log opened", "--- Log opened Tue Dec 22 09:00:00 2026", 20261222},
        {"a session's start", "Session Start: Tue Dec 1 09:00:00 2026\r", 20261201},
        {"midnight in a session", "Session Time: Wed Dec 23 00:00:00 2026", 20261223},
        {"a clock alone", "[09:01:22] <mira> hi", 0},
        {"a date that does not exist", "2026-02-30 09:01:22\tmira\thi", 0},
        {"a date in the text", "<mira> 2026-12-22 is the day", 0},
        {"a date run on into digits", "2026-12-220 x", 0},
        {"a month no one writes", "--- Day changed Wed Dex 23 2026", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dateOfLine(c.line).key(), c.want) << c.name;
    }
}

// Days are byte ranges that leave out their end: each `to` is the next `from`, the first starts at
// 0 and the last ends at the log's size, so no byte is lost or held twice.
TEST(Days, ADayStartsWhereALaterDateDoesAndHoldsEveryLineUpToTheNext) {
    const std::string log =
        "header line\n"  // before any date: the first day's
        "2026-12-20 09:00:00\ta\tone\n"
        "2026-12-20 10:00:00\ta\tone more\n"
        "2026-12-21 09:00:00\ta\ttwo\n"
        "2026-12-19 09:00:00\ta\tout of order\n"  // stays in the 21st
        "2026-12-23 09:00:00\ta\tthree";          // no line end
    const std::vector<LogDay> days = daysOf(log);
    // The count is asserted, not just expected, because the lines below index into the vector.
    ASSERT_EQ(days.size(), 3u);
    const std::size_t second = log.find("2026-12-21");
    const std::size_t third = log.find("2026-12-23");
    EXPECT_EQ(days[0].date.key(), 20261220);
    EXPECT_EQ(days[0].from, 0u);
    EXPECT_EQ(days[0].to, second);
    EXPECT_EQ(days[1].date.key(), 20261221);
    EXPECT_EQ(days[1].from, second);
    // The line of the 19th opens no day, since its date is earlier than the 21st, so the second
    // day runs on to the 23rd.
    EXPECT_EQ(days[1].to, third);
    EXPECT_EQ(days[2].date.key(), 20261223);
    EXPECT_EQ(days[2].to, log.size());
    // A day's sum follows its bytes alone.
    const std::vector<LogDay> grown = daysOf(log + "\n2026-12-24 09:00:00\ta\tfour\n");
    ASSERT_EQ(grown.size(), 4u);
    EXPECT_EQ(grown[0].sum, days[0].sum);
    EXPECT_EQ(grown[1].sum, days[1].sum);
    // The newline put before the 24th ends the line that the log left open, so the 23rd gains a
    // byte and its sum must change.
    EXPECT_NE(grown[2].sum, days[2].sum);
    EXPECT_TRUE(daysOf("[09:00] <a> no dates\n[09:01] <b> at all\n").empty());
}

// Read from a file, in blocks whose edges fall inside a day's first line
// and inside its date, the days are those of the bytes in one piece.
TEST(Days, AFilesDaysAreThoseOfItsBytesWhereverItsBlocksEnd) {
    constexpr std::size_t kBlock = 1 << 20;
    std::string log = "2026-12-20 09:00:00\ta\tfirst\n";
    // The first line is 28 bytes, so the log is now kBlock - 4 long: the edge cuts the next date
    // into "2026" and "-12-21".
    log += std::string(kBlock - log.size() - 5, 'x') + "\n";  // to 4 bytes before an edge
    log += "2026-12-21 09:00:00\ta\tits date across the edge\n";
    // The 22nd then starts at 2 * kBlock + 14, so the second edge falls among the y's that end the
    // 21st.
    log += std::string(kBlock - 30, 'y') + "\n";
    log += "2026-12-22 09:00:00\ta\t" + std::string(200, 'z') + "\n";
    test::TempDir dir;
    test::writeFile(dir / "many.log", log);
    std::vector<LogDay> read;
    ASSERT_EQ(readDays(dir / "many.log", read), 0);
    const std::vector<LogDay> whole = daysOf(log);
    ASSERT_EQ(read.size(), 3u);
    ASSERT_EQ(whole.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(read[k].date.key(), whole[k].date.key()) << k;
        EXPECT_EQ(read[k].from, whole[k].from) << k;
        EXPECT_EQ(read[k].to, whole[k].to) << k;
    }
    // Checked against the text itself, as both readings could be wrong alike.
    EXPECT_EQ(read[1].from, log.find("2026-12-21"));
    std::vector<LogDay> none;
    EXPECT_EQ(readDays(dir / "missing.log", none), ENOENT);
}

TEST(Days, ADaysKeyIsToldFromThatOfAnotherLog) {
    EXPECT_TRUE(isDayOf("#k.log.2026-12-22", "#k.log"));
    EXPECT_FALSE(isDayOf("#k.log.old", "#k.log"));
    // What follows the log's name and a dot must be a whole date; one wrong character is enough to
    // refuse it.
    EXPECT_FALSE(isDayOf("#k.log.2026-12-2x", "#k.log"));
    EXPECT_FALSE(isDayOf("#k.log", "#k.log"));
}

}  // namespace
}  // namespace korvane::site
