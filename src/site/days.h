// The days of a log that holds many: a client that keeps one file per
// channel for years writes the date on every line, or a line where each
// day or session starts. The site gives each day a page of its own, in the
// channel's calendar, under a name that stays as the log grows.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "archive.h"

namespace korvane::site {

// One day of a log: its bytes [from, to), and a sum of them that tells
// whether they changed.
struct LogDay {
    Date date;
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    std::uint64_t sum = 0;
};

// The date a line tells, or a Date of year 0 for none: a full date that
// starts it ("2026-12-22 09:01:22", "2026-12-22T09:01:22",
// "[2026-12-22T09:01:22.000Z]"), or the date of a line that starts a day
// or a session ("--- Day changed Tue Dec 22 2026", "--- Log opened Tue Dec
// 22 09:00:00 2026", "Session Start: Tue Dec 22 09:00:00 2026", and the
// "Session Time:" line mIRC writes at midnight).
Date dateOfLine(std::string_view line);

// The days of `log`, in the order of its bytes. A day starts at the first
// line that tells a later date than the day before; the lines before the
// first date belong to the first day, and a line that tells an earlier
// date to the day it stands in, so that no date has two parts. A log that
// tells no date has none.
std::vector<LogDay> daysOf(std::string_view log);

// The same from the file at `path`, read in blocks: 0, or the errno of the
// failure. A file that is no regular one has none.
int readDays(const std::string& path, std::vector<LogDay>& days);

// Replaces each log of `logs` with no date in its name that holds days by
// one LogFile for each day: its page "NAME.YYYY-MM-DD.html" beside the
// log's own, dated by the day, in the same channel. A log that `unchanged`
// says was one page last time and has not changed since is not read.
// `fault(path, reason)` is told of a log that cannot be read; it is left
// out.
void splitDays(const std::string& logDir, std::vector<LogFile>& logs,
               const std::function<bool(const LogFile&)>& unchanged,
               const std::function<void(const std::string&, const char*)>& fault);

// How many files `logs` are, the days of a log counted as one.
std::size_t logFiles(const std::vector<LogFile>& logs);

// What a page is recorded under in the state: the log's path from LOGDIR,
// with ".YYYY-MM-DD" after it for a day; the page is it with ".html".
std::string pageKey(const LogFile& log);

// Whether `key` is the record of a day of the log at `rel`.
bool isDayOf(std::string_view key, std::string_view rel);

}  // namespace korvane::site
