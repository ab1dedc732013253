#include "days.h"

#include <fcntl.h>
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

// Adds `bytes` to a sum, eight at a time: what tells a day that changed.
std::uint64_t summed(std::uint64_t sum, const char* bytes, std::size_t size) {
    constexpr std::uint64_t kPrime = 0x100000001B3ull;
    sum ^= size;
    std::size_t k = 0;
    for (; k + 8 <= size; k += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + k, 8);
        sum = (sum ^ word) * kPrime;
        sum ^= sum >> 29;
    }
    for (; k < size; ++k) {
        sum = (sum ^ static_cast<unsigned char>(bytes[k])) * kPrime;
    }
    return sum;
}

constexpr std::uint64_t kSumStart = 0xCBF29CE484222325ull;

// How far into a line its date may stand.
constexpr std::size_t kDateHead = 80;

// The days of a log given block by block. A line's date is told once its
// first kDateHead bytes or its end have come; its bytes are summed into
// the day it belongs to from then on. The sums depend on where the blocks
// fall as well as on the bytes: the same bytes read the same way sum the
// same.
class DayScan {
  public:
    void feed(const char* data, std::size_t size, std::uint64_t at) {
        std::size_t p = 0;
        while (p < size) {
            if (!inLine_) {
                inLine_ = true;
                told_ = false;
                lineStart_ = at + p;
                head_.clear();
            }
            const void* const lf = std::memchr(data + p, '\n', size - p);
            const std::size_t end =
                lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) + 1
                              : size;
            std::size_t from = p;
            if (!told_) {
                const std::size_t take = std::min(kDateHead - head_.size(), end - p);
                head_.append(data + p, take);
                from = p + take;
                if (head_.size() == kDateHead || lf != nullptr) {
                    tell();
                }
            }
            if (told_) {
                add(data + from, end - from);
            }
            inLine_ = lf == nullptr;
            p = end;
        }
    }

    std::vector<LogDay> finish(std::uint64_t size) {
        if (inLine_ && !told_) {
            tell();
        }
        if (!days_.empty()) {
            days_.back().to = size;
        }
        return std::move(days_);
    }

  private:
    // The line's date is known from its head: the head goes into its day.
    void tell() {
        std::string_view line(head_);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.remove_suffix(1);
        }
        const Date date = dateOfLine(line);
        if (date.year != 0 && (days_.empty() || date.key() > days_.back().date.key())) {
            if (!days_.empty()) {
                days_.back().to = lineStart_;
            }
            // The lines before the first date are the first day's.
            days_.push_back(
                {date, days_.empty() ? 0 : lineStart_, 0, days_.empty() ? beforeSum_ : kSumStart});
        }
        told_ = true;
        add(head_.data(), head_.size());
    }

    void add(const char* data, std::size_t size) {
        if (size == 0) {
            return;
        }
        if (days_.empty()) {
            beforeSum_ = summed(beforeSum_, data, size);
        } else {
            days_.back().sum = summed(days_.back().sum, data, size);
        }
    }

    std::vector<LogDay> days_;
    std::string head_;
    std::uint64_t lineStart_ = 0;
    bool inLine_ = false;
    bool told_ = false;
    std::uint64_t beforeSum_ = kSumStart;  // of the bytes before the first date
};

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
         {"--- Day changed "sv, "--- Log opened "sv, "Session Start: "sv, "Session Time: "sv}) {
        if (line.substr(0, start.size()) == start) {
            return writtenDate(line.substr(start.size()));
        }
    }
    return {};
}

std::vector<LogDay> daysOf(std::string_view log) {
    DayScan scan;
    scan.feed(log.data(), log.size(), 0);
    return scan.finish(log.size());
}

int readDays(const std::string& path, std::vector<LogDay>& days) {
    days.clear();
    // A FIFO has no days to look for, and opening it would meet its writer.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        return errno;
    }
    if (!S_ISREG(st.st_mode)) {
        return 0;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // Another process holds a lease on it while it writes: the run does
        // not wait for it here, and the log is one page this time, which
        // its worker waits to read.
        return errno == EWOULDBLOCK ? 0 : errno;
    }
    // Read rather than mapped: a log cut short while it is read, as a
    // rotation may, ends the scan where a mapping would fault.
    constexpr std::size_t kBlock = 1 << 20;
    std::vector<char> block(kBlock);
    DayScan scan;
    std::uint64_t at = 0;
    int err = 0;
    for (;;) {
        const ssize_t n = ::read(fd, block.data(), block.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            err = errno;
            break;
        }
        if (n == 0) {
            break;
        }
        scan.feed(block.data(), static_cast<std::size_t>(n), at);
        at += static_cast<std::uint64_t>(n);
    }
    ::close(fd);
    if (err == 0) {
        days = scan.finish(at);
    }
    return err;
}

void splitDays(const std::string& logDir, std::vector<LogFile>& logs,
               const std::function<bool(const LogFile&)>& unchanged,
               const std::function<void(const std::string&, const char*)>& fault) {
    std::set<std::string> pages;
    for (const LogFile& log : logs) {
        pages.insert(pageOf(log));
    }
    std::vector<LogFile> split;
    split.reserve(logs.size());
    for (LogFile& log : logs) {
        if (log.date.found || !log.day.empty() || unchanged(log)) {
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

std::size_t logFiles(const std::vector<LogFile>& logs) {
    std::set<std::string_view> files;
    for (const LogFile& log : logs) {
        files.insert(log.rel);
    }
    return files.size();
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
