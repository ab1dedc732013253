// The days that a log of many holds, as korvane-site splits it.
#include "site/days.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane::site {
namespace {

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

TEST(Days, ADayStartsWhereALaterDateDoesAndHoldsEveryLineUpToTheNext) {
    const std::string log =
        "header line\n"  // before any date: the first day's
        "2026-12-20 09:00:00\ta\tone\n"
        "2026-12-20 10:00:00\ta\tone more\n"
        "2026-12-21 09:00:00\ta\ttwo\n"
        "2026-12-19 09:00:00\ta\tout of order\n"  // stays in the 21st
        "2026-12-23 09:00:00\ta\tthree";          // no line end
    const std::vector<LogDay> days = daysOf(log);
    ASSERT_EQ(days.size(), 3u);
    const std::size_t second = log.find("2026-12-21");
    const std::size_t third = log.find("2026-12-23");
    EXPECT_EQ(days[0].date.key(), 20261220);
    EXPECT_EQ(days[0].from, 0u);
    EXPECT_EQ(days[0].to, second);
    EXPECT_EQ(days[1].date.key(), 20261221);
    EXPECT_EQ(days[1].from, second);
    EXPECT_EQ(days[1].to, third);
    EXPECT_EQ(days[2].date.key(), 20261223);
    EXPECT_EQ(days[2].to, log.size());
    // A day's sum follows its bytes alone.
    const std::vector<LogDay> grown = daysOf(log + "\n2026-12-24 09:00:00\ta\tfour\n");
    ASSERT_EQ(grown.size(), 4u);
    EXPECT_EQ(grown[0].sum, days[0].sum);
    EXPECT_EQ(grown[1].sum, days[1].sum);
    EXPECT_NE(grown[2].sum, days[2].sum);
    EXPECT_TRUE(daysOf("[09:00] <a> no dates\n[09:01] <b> at all\n").empty());
}

TEST(Days, ADaysKeyIsToldFromThatOfAnotherLog) {
    EXPECT_TRUE(isDayOf("#k.log.2026-12-22", "#k.log"));
    EXPECT_FALSE(isDayOf("#k.log.old", "#k.log"));
    EXPECT_FALSE(isDayOf("#k.log.2026-12-2x", "#k.log"));
    EXPECT_FALSE(isDayOf("#k.log", "#k.log"));
}

}  // namespace
}  // namespace korvane::site
