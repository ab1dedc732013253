/*
 * Builds the HTML of the site's two kinds of index, a channel's calendar and the top table of
 * channels, with the labels and links they are made of. Each page grows in one string, from
 * appendHead() to the closing tags, and is returned; nothing here touches a file. On these pages,
 * names from the archive go through appendText() as text and through appendUrl() in links. Paths
 * count from the site's root, and relativeLink() turns them into links that hold from the page's
 * folder. No state is kept between calls, but the pages lean on the order of the logs they are
 * given.
 */
#include "html.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <map>

#include "page/page.h"
#include "text/charset.h"
#include "text/htmlescape.h"

namespace korvane::site {

namespace {

using namespace std::string_view_literals;

// Bytes a path segment holds as they are, as RFC 3986 lets it; ':' is left
// out too, so that "a:b.log.html" cannot read as a scheme, and '&' and '\''
// so that nothing in an attribute needs a second look.
constexpr std::array<bool, 256> makeUrlSafe() {
    std::array<bool, 256> safe{};
    for (int c = 'a'; c <= 'z'; ++c) {
        safe[static_cast<std::size_t>(c)] = true;
        safe[static_cast<std::size_t>(c - 'a' + 'A')] = true;
    }
    for (int c = '0'; c <= '9'; ++c) {
        safe[static_cast<std::size_t>(c)] = true;
    }
    for (const char c : "-._~!$()*+,;=@/") {
        safe[static_cast<unsigned char>(c)] = true;
    }
    // The loop over the literal takes in its terminating NUL too, so that byte has to be cleared
    // again or a zero byte would pass into a link as it is.
    safe[0] = false;
    return safe;
}
constexpr std::array<bool, 256> kUrlSafe = makeUrlSafe();

// Takes a whole path at once, since '/' passes unchanged. '%' is not in the table, so a name that
// already holds "%41" is written "%2541" and still leads to the file of that name.
void appendUrl(std::string& out, std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char c : path) {
        // A plain char may be signed: without the cast a byte from 0x80 up would index before the
        // table. 0xE9 gives kHex[14] and kHex[9], so "%E9".
        const auto u = static_cast<unsigned char>(c);
        if (kUrlSafe[u]) {
            out += c;
        } else {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
}

// The length of the valid UTF-8 sequence at s[i], or 0. An ASCII control
// counts as invalid: a file name may hold one, a page may not.
std::size_t utf8Length(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        // appendText() has dealt with 0x20 to 0x7E before it asks, so from there only controls
        // reach this line: a tab or a newline in a name gets 0 as well.
        return c >= 0x20 && c != 0x7F ? 1 : 0;
    }
    return utf8::decodeAt(s, i).length;
}

// Text and attribute values alike, in the attribute form of the escapes: a
// file name is shown as it is, and what of it is no text in a page, a byte
// that is no UTF-8, a control or a noncharacter, as U+FFFD, one for each.
void appendText(std::string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        std::size_t n = 1;
        if (byte >= 0x20 && byte < 0x7F) {
            out += kAttributeEscapes[byte].view();
        } else if (const std::size_t valid = utf8Length(text, i);
                   valid != 0 && forbiddenSequence(text, i) == 0) {
            out.append(text, i, valid);
            n = valid;
        } else {
            out += "\xEF\xBF\xBD"sv;
            // A well-formed sequence that a page may not hold is passed over whole and leaves one
            // U+FFFD; a malformed byte moves on by one, so three stray bytes leave three. The step
            // is never 0, which is what ends the loop.
            n = valid != 0 ? valid : 1;
        }
        i += n;
    }
}

void appendNumber(std::string& out, std::int64_t value) {
    // The longest value, -9223372036854775808, takes 20 characters, so to_chars() cannot run out
    // of room and its error needs no check.
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, static_cast<std::size_t>(r.ptr - digits));
}

std::string dateText(const Date& d) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
    return text;
}

// Monday 0 .. Sunday 6, from the days since 1970-01-01, a Thursday.
int weekday(const Date& d) {
    // The year is counted from March, so that a leap day comes last and shifts no other day. For
    // 2017-02-18, y is 2016, era 5, yoe 16, doy 354 and doe 6198, which makes 730485 + 6198 -
    // 719468 = 17215 days.
    const int y = d.month <= 2 ? d.year - 1 : d.year;
    const int era = y / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (d.month + (d.month > 2 ? -3 : 9)) + 2) / 5 + d.day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const long days = static_cast<long>(era) * 146097 + doe - 719468;
    // Day 0 is a Thursday, hence the 3. The 7 keeps the sum from going negative before 1970, where
    // % gives a negative remainder. 17215 % 7 is 2, and (2 + 7 + 3) % 7 is 5, a Saturday; day -1
    // gives 2, a Wednesday.
    return static_cast<int>(((days % 7) + 7 + 3) % 7);
}

int daysIn(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 2000 has a 29 February and 1900 has none. The month must be 1 to 12, as it indexes the table
    // unchecked.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// Narrow screens get tighter cells and names that break anywhere, so that
// nothing scrolls sideways on a phone; a dark scheme where the reader's
// system asks for one.
constexpr std::string_view kStyle =
    ":root{color-scheme:light dark}\n"
    "body{font-family:system-ui,sans-serif;max-width:60em;margin:1em auto;padding:0 1em;"
    "line-height:1.4}\n"
    "h1{overflow-wrap:anywhere}\n"
    "table{border-collapse:collapse;margin-bottom:1.5em}\n"
    "th,td{padding:.2em .5em;text-align:left;vertical-align:top}\n"
    "td{overflow-wrap:anywhere}\n"
    "td.n{text-align:right}\n"
    "td.n,td.d{overflow-wrap:normal}td.d{white-space:nowrap}\n"
    ".cal td{width:4.5em;height:2.6em;border:1px solid #ddd}\n"
    ".cal td.on{background:#eef4ff}\n"
    ".cal small{display:block;color:#555;white-space:nowrap}\n"
    "@media (max-width:40em){body{padding:0 .5em}table{font-size:.85em}th,td{padding:.2em .25em}"
    ".cal td{width:auto}.cal small{white-space:normal}}\n"
    "@media (prefers-color-scheme:dark){body{background:#17191c;color:#e3e3e3}"
    "a{color:#8ab4f8}.cal td{border-color:#444}.cal td.on{background:#1f2b3d}"
    ".cal small{color:#b0b0b0}}\n"
    "@media print{.cal td.on{background:none}}\n"sv;

// Leaves the body open: the caller adds its content and then the closing tags. The title is given
// raw and escaped here, once for the title element and once for the heading.
void appendHead(std::string& out, std::string_view title) {
    out +=
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>"sv;
    appendText(out, title);
    out += "</title>\n<style>\n"sv;
    out += kStyle;
    out += "</style>\n</head>\n<body>\n<h1>"sv;
    appendText(out, title);
    out += "</h1>\n"sv;
}

// `from` is the folder the page lies in, not the page itself, and `to` a path from the site's
// root; `text` is given raw.
void appendLink(std::string& out, std::string_view from, std::string_view to,
                std::string_view text) {
    out += "<a href=\""sv;
    // The link goes in without appendText(): it holds nothing but "../" and what appendUrl() let
    // through or percent-encoded, so no quote can end the attribute.
    out += relativeLink(from, to);
    out += "\">"sv;
    appendText(out, text);
    out += "</a>"sv;
}

// A day of a channel's index: a link to its page, or where it has none
// the text alone.
void appendDay(std::string& out, std::string_view from, const DayEntry& day,
               std::string_view text) {
    if (day.page.empty()) {
        appendText(out, text);
    } else {
        appendLink(out, from, day.page, text);
    }
}

// A negative count stands for a log without a page; 0 is a real count and reads "0 lines".
std::string linesText(std::int64_t lines) {
    return lines < 0 ? "no page" : counted(static_cast<std::uint64_t>(lines), "line", "lines");
}

constexpr const char* kMonthNames[] = {"January",   "February", "March",    "April",
                                       "May",       "June",     "July",     "August",
                                       "September", "October",  "November", "December"};

// In the order weekday() counts, Monday first: the two must change together, and the calendar's
// header row with them.
constexpr const char* kDayNames[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                     "Friday", "Saturday", "Sunday"};

// A day as its page and the links to it name it: "Saturday, 2017-02-18";
// an undated log by its name.
std::string dayLabel(const LogFile& log) {
    if (!log.date.found) {
        return log.name;
    }
    return std::string(kDayNames[weekday(log.date.date)]) + ", " + dateText(log.date.date);
}

}  // namespace

std::string counted(std::uint64_t n, std::string_view one, std::string_view many) {
    std::string text = std::to_string(n);
    text += ' ';
    text += n == 1 ? one : many;
    return text;
}

// The names are left unescaped in these texts. A null `prev` or `next`, at either end of a
// channel, leaves its text as DayPageText starts it.
DayPageText dayPageText(const Channel& channel, const LogFile& log, const LogFile* prev,
                        const LogFile* next) {
    DayPageText text;
    text.title = channel.title + " \xE2\x80\x94 " + dayLabel(log);
    if (prev != nullptr) {
        text.prev = dayLabel(*prev);
    }
    if (next != nullptr) {
        text.next = dayLabel(*next);
    }
    text.index = channel.title;
    return text;
}

std::string humanSize(double bytes) {
    static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    std::size_t unit = 0;
    // Stops at the last unit, so 2048 TiB stays "2048.0 TiB". Whole bytes are shown without a
    // fraction: 1023 is "1023 B" and 1536 is "1.5 KiB".
    while (bytes >= 1024 && unit + 1 < std::size(kUnits)) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
    return text;
}

// From "net/a" to "net/b/x.html" the folder "net" is shared and "a" must be left, which gives
// "../b/x.html". An empty `from` is the site's root, and the link is then all of `to`.
std::string relativeLink(std::string_view from, std::string_view to) {
    // The folders of `from` that `to` starts with.
    std::size_t shared = 0;  // bytes of both, up to and with the last '/'
    std::size_t up = 0;      // folders of `from` after those
    for (std::size_t pos = 0; pos < from.size();) {
        std::size_t end = from.find('/', pos);
        end = end == std::string_view::npos ? from.size() : end;
        const std::string_view part = from.substr(pos, end - pos);
        // Once one folder differs, later ones no longer count, even under equal names: from "a/x"
        // to "b/x/p.html" goes up twice. The size test must come first, since compare() throws
        // when `pos` is past the end and to[end] has to exist. The '/' test keeps "net" from
        // matching "network/x.html".
        if (up == 0 && to.size() > end && to.compare(pos, part.size(), part) == 0 &&
            to[end] == '/') {
            shared = end + 1;
        } else {
            ++up;
        }
        pos = end + 1;
    }
    std::string url;
    for (std::size_t i = 0; i < up; ++i) {
        url += "../"sv;
    }
    appendUrl(url, to.substr(shared));
    return url;
}

std::string channelIndexPage(const Channel& channel, const std::vector<DayEntry>& days,
                             bool search) {
    // Links are made as seen from this folder, so the page must be written there for them to hold;
    // "index.html" and "search.html" lie at the site's root.
    const std::string_view from = channel.folder;
    std::string out;
    appendHead(out, channel.folder.empty() || channel.stem.empty()
                        ? channel.title
                        : channel.title + " (" + channel.folder + ")");
    out += "<p>"sv;
    appendLink(out, from, "index.html", "All channels");
    // Searching from the end finds the latest day only if `days` is in date order. Days without a
    // page are passed over, so the link has a target; if none has one, it is left out.
    const auto latest = std::find_if(days.rbegin(), days.rend(), [](const DayEntry& d) {
        return d.log->date.found && !d.page.empty();
    });
    if (latest != days.rend()) {
        out += " · "sv;
        appendLink(out, from, latest->page, "Latest day: " + dateText(latest->log->date.date));
    }
    if (search) {
        out += " · "sv;
        appendLink(out, from, "search.html", "Search");
    }
    out += "</p>\n"sv;

    // The dated logs by month, as a calendar of weeks from Monday.
    std::map<int, std::vector<const DayEntry*>> byMonth;
    for (const DayEntry& d : days) {
        if (d.log->date.found) {
            // The key for February 2017 is 201702, so the map yields the months oldest first, and
            // entries keep their order from `days` within each. The pointers lead into `days`,
            // which must not change while they are in use.
            byMonth[d.log->date.date.year * 100 + d.log->date.date.month].push_back(&d);
        }
    }
    for (const auto& [key, entries] : byMonth) {
        const int year = key / 100;
        const int month = key % 100;
        out += "<h2>"sv;
        out += kMonthNames[month - 1];
        out += ' ';
        appendNumber(out, year);
        out +=
            "</h2>\n<table class=\"cal\">\n<thead><tr><th>Mon</th><th>Tue</th><th>Wed</th>"
            "<th>Thu</th><th>Fri</th><th>Sat</th><th>Sun</th></tr></thead>\n<tbody>\n<tr>"sv;
        // The empty cells before day 1 are as many as its weekday: 1 February 2017 is a Wednesday,
        // so two.
        const int first = weekday(Date{year, month, 1});
        for (int i = 0; i < first; ++i) {
            out += "<td></td>"sv;
        }
        // Walks the month's entries once, beside the days, and so needs them in the order of their
        // days: an entry whose day has already gone by would never match, and would keep those
        // after it out of the calendar.
        auto next = entries.begin();
        for (int day = 1; day <= daysIn(year, month); ++day) {
            const int column = (first + day - 1) % 7;
            // The first row is opened with the table, so a month that starts on a Monday must not
            // open another. In February 2017 day 6 is the first to land in column 0, as (2 + 6 -
            // 1) % 7.
            if (column == 0 && day != 1) {
                out += "</tr>\n<tr>"sv;
            }
            std::string number;
            appendNumber(number, day);
            if (next == entries.end() || (*next)->log->date.date.day != day) {
                out += "<td>"sv;
                out += number;
                out += "</td>"sv;
                continue;
            }
            out += "<td class=\"on\">"sv;
            // Several logs may share a date: the first is linked by the day's number, the next
            // ones as "(2)", "(3)", each with its own count of lines.
            for (int nth = 1; next != entries.end() && (*next)->log->date.date.day == day;
                 ++next, ++nth) {
                std::string text = number;
                if (nth > 1) {
                    text = "(" + std::to_string(nth) + ")";
                }
                appendDay(out, from, **next, text);
                out += "<small>"sv;
                out += linesText((*next)->lines);
                out += "</small>"sv;
            }
            out += "</td>"sv;
        }
        // The column after the last day, where 0 means the last week is full. February 2017 gives
        // (2 + 28) % 7 = 2, so five empty cells follow.
        const int after = (first + daysIn(year, month)) % 7;
        for (int column = after; after != 0 && column < 7; ++column) {
            out += "<td></td>"sv;
        }
        out += "</tr>\n</tbody>\n</table>\n"sv;
    }

    const bool undated =
        std::any_of(days.begin(), days.end(), [](const DayEntry& d) { return !d.log->date.found; });
    if (undated) {
        out += "<h2>Undated logs</h2>\n<ul>\n"sv;
        for (const DayEntry& d : days) {
            if (!d.log->date.found) {
                out += "<li>"sv;
                appendDay(out, from, d, d.log->name);
                out += " ("sv;
                out += linesText(d.lines);
                out += ")</li>\n"sv;
            }
        }
        out += "</ul>\n"sv;
    }
    out += "</body>\n</html>\n"sv;
    return out;
}

// The page belongs at the site's root, as its links are made from an empty folder. Each channel's
// `logs` holds indexes into `logs`, which must be the very list they were made for, in the same
// order.
std::string topIndexPage(std::string_view title, const std::vector<Channel>& channels,
                         const std::vector<LogFile>& logs, bool search) {
    std::string out;
    appendHead(out, title);
    if (search) {
        out += "<p>"sv;
        appendLink(out, "", "search.html", "Search the logs");
        out += "</p>\n"sv;
    }
    // A column that no channel fills is left out: a flat archive has no
    // folders.
    const bool folders = std::any_of(channels.begin(), channels.end(),
                                     [](const Channel& c) { return !c.folder.empty(); });
    const bool dated =
        std::any_of(logs.begin(), logs.end(), [](const LogFile& log) { return log.date.found; });
    if (channels.empty()) {
        out += "<p>No logs.</p>\n"sv;
    } else {
        out += "<table>\n<thead><tr><th>Channel</th>"sv;
        out += folders ? "<th>Folder</th>"sv : ""sv;
        out += dated ? "<th>First day</th><th>Last day</th>"sv : ""sv;
        out += "<th>Logs</th><th>Size</th></tr></thead>\n<tbody>\n"sv;
    }
    for (const Channel& channel : channels) {
        const LogFile* first = nullptr;
        const LogFile* last = nullptr;
        for (const std::size_t i : channel.logs) {
            if (logs[i].date.found) {
                // The first dated log is kept and the last one overwritten each time, so both are
                // right only if the channel lists its logs in date order. Undated logs are passed
                // over.
                first = first != nullptr ? first : &logs[i];
                last = &logs[i];
            }
        }
        out += "<tr><td>"sv;
        appendLink(out, "", channel.index, channel.title);
        // Each optional part closes the cell before it and leaves its own open, so a part can drop
        // out without unbalancing the row. The conditions must be those of the header, or cells
        // and headings no longer line up.
        if (folders) {
            out += "</td><td>"sv;
            appendText(out, channel.folder);
        }
        if (dated) {
            out += "</td><td class=\"d\">"sv;
            // A channel with no dated log still gets both cells, empty, when another channel has
            // dates.
            out += first != nullptr ? dateText(first->date.date) : "";
            out += "</td><td class=\"d\">"sv;
            out += last != nullptr ? dateText(last->date.date) : "";
        }
        out += "</td><td class=\"n\">"sv;
        // Counts entries, not files: a log that splitDays() has parted counts once for each day
        // here, where logFiles() counts it once.
        appendNumber(out, static_cast<std::int64_t>(channel.logs.size()));
        out += "</td><td class=\"n\">"sv;
        out += humanSize(static_cast<double>(channel.bytes));
        out += "</td></tr>\n"sv;
    }
    // With no channels the table was never opened, so there is none to close.
    if (!channels.empty()) {
        out += "</tbody>\n</table>\n"sv;
    }
    out += "</body>\n</html>\n"sv;
    return out;
}

}  // namespace korvane::site
