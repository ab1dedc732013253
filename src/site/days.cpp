#include "days.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

namespace korvane::site {

namespace {

using namespace std::string_view_literals;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// "YYYY-MM-DD" at `at`, a date that exists, followed by a blank or the 'T'
// of ISO 8601.
Date fullDateAt(std::string_view line, std::size_t at) {
    if (line.size() < at + 11) {
        return {};
    }
    const char after = line[at + 10];
    if (after != ' ' && after != '\t' && after != 'T') {
        return {};
    }
    const DateInName found = findDate(line.substr(at, 10));
    return found.found && found.pos == 0 && found.size == 10 ? found.date : Date{};
}

// "Tue Dec 22 2026" or "Tue Dec 22 09:00:00 2026": the weekday, the month
// in English, the day, maybe a time, the year.
Date writtenDate(std::string_view text) {
    const auto word = [&text]() {
        while (!text.empty() && text.front() == ' ') {
            text.remove_prefix(1);
        }
        const std::size_t end = std::min(text.find(' '), text.size());
        const std::string_view w = text.substr(0, end);
        text.remove_prefix(end);
        return w;
    };
    word();  // the weekday
    const std::string_view month = word();
    const std::string_view day = word();
    std::string_view year = word();
    if (year.find(':') != std::string_view::npos) {
        year = word();
    }
    if (month.size() != 3 || day.empty() || day.size() > 2 || year.size() != 4 ||
        !isDigit(day[0]) || !isDigit(day.back())) {
        return {};
    }
    // As a name would write it: findDate() knows the months and which days
    // they have.
    std::string compact = day.size() == 1 ? "0" : "";
    compact.append(day);
    compact.append(month);
    compact.append(year);
    const DateInName found = findDate(compact);
    return found.found && found.pos == 0 && found.size == compact.size() ? found.date : Date{};
}

// A sum of the bytes, eight at a time: what tells a day that changed.
std::uint64_t sumOf(std::string_view bytes) {
    constexpr std::uint64_t kPrime = 0x100000001B3ull;
    std::uint64_t sum = 0xCBF29CE484222325ull ^ bytes.size();
    std::size_t k = 0;
    for (; k + 8 <= bytes.size(); k += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + k, 8);
        sum = (sum ^ word) * kPrime;
        sum ^= sum >> 29;
    }
    for (; k < bytes.size(); ++k) {
        sum = (sum ^ static_cast<unsigned char>(bytes[k])) * kPrime;
    }
    return sum;
}

std::string dayName(const Date& date) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
    return text;
}

}  // namespace

Date dateOfLine(std::string_view line) {
    while (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    if (const Date full = fullDateAt(line, !line.empty() && line[0] == '[' ? 1 : 0);
        full.year != 0) {
        return full;
    }
    for (const std::string_view start :
         {"--- Day changed "sv, "--- Log opened "sv, "Session Start: "sv}) {
        if (line.substr(0, start.size()) == start) {
            return writtenDate(line.substr(start.size()));
        }
    }
    return {};
}

std::vector<LogDay> daysOf(std::string_view log) {
    std::vector<LogDay> days;
    for (std::size_t at = 0; at < log.size();) {
        const std::size_t end = std::min(log.find('\n', at), log.size());
        // A date stands near the start of its line.
        const Date date = dateOfLine(log.substr(at, std::min<std::size_t>(end - at, 80)));
        if (date.year != 0 && (days.empty() || date.key() > days.back().date.key())) {
            if (!days.empty()) {
                days.back().to = at;
            }
            days.push_back({date, days.empty() ? 0 : at, 0, 0});
        }
        at = end + 1;
    }
    if (!days.empty()) {
        days.back().to = log.size();
    }
    for (LogDay& day : days) {
        day.sum = sumOf(log.substr(day.from, day.to - day.from));
    }
    return days;
}

int readDays(const std::string& path, std::vector<LogDay>& days) {
    days.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return errno;
    }
    struct stat st;
    int err = ::fstat(fd, &st) != 0 ? errno : 0;
    // A FIFO or an empty file holds no days to look for.
    if (err == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        const auto size = static_cast<std::size_t>(st.st_size);
        void* const map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map == MAP_FAILED) {
            err = errno;
        } else {
            ::madvise(map, size, MADV_SEQUENTIAL);
            days = daysOf(std::string_view(static_cast<const char*>(map), size));
            ::munmap(map, size);
        }
    }
    ::close(fd);
    return err;
}

void splitDays(const std::string& logDir, std::vector<LogFile>& logs,
               const std::function<void(const std::string&, const char*)>& fault) {
    std::set<std::string> pages;
    for (const LogFile& log : logs) {
        pages.insert(pageOf(log));
    }
    std::vector<LogFile> split;
    split.reserve(logs.size());
    for (LogFile& log : logs) {
        if (log.date.found || !log.day.empty()) {
            split.push_back(std::move(log));
            continue;
        }
        std::vector<LogDay> days;
        if (const int err = readDays(logDir + "/" + log.rel, days); err != 0) {
            fault(logDir + "/" + log.rel, std::strerror(err));
            continue;
        }
        std::vector<LogFile> parts;
        for (const LogDay& day : days) {
            LogFile part = log;
            part.day = dayName(day.date);
            part.date = {true, 0, 0, day.date};
            part.from = day.from;
            part.size = day.to - day.from;
            part.sum = day.sum;
            parts.push_back(std::move(part));
        }
        // A day whose page another log has already keeps the log whole.
        const bool clash = std::any_of(parts.begin(), parts.end(), [&pages](const LogFile& p) {
            return pages.count(pageOf(p)) != 0;
        });
        if (parts.empty() || clash) {
            split.push_back(std::move(log));
            continue;
        }
        for (LogFile& part : parts) {
            split.push_back(std::move(part));
        }
    }
    logs = std::move(split);
}

std::string pageKey(const LogFile& log) {
    return log.day.empty() ? log.rel : log.rel + "." + log.day;
}

bool isDayOf(std::string_view key, std::string_view rel) {
    constexpr std::size_t kDay = 11;  // ".YYYY-MM-DD"
    if (key.size() != rel.size() + kDay || key.substr(0, rel.size()) != rel ||
        key[rel.size()] != '.') {
        return false;
    }
    const std::string_view day = key.substr(rel.size() + 1);
    for (std::size_t k = 0; k < day.size(); ++k) {
        if (k == 4 || k == 7 ? day[k] != '-' : !isDigit(day[k])) {
            return false;
        }
    }
    return true;
}

}  // namespace korvane::site
