#include "search_shown.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "search_text.h"

namespace korvane::site {

namespace {

using namespace std::string_view_literals;

// Character references as the pages write them, and the numeric ones.
void appendReference(std::string& out, std::string_view name) {
    if (name == "lt"sv) {
        out += '<';
    } else if (name == "gt"sv) {
        out += '>';
    } else if (name == "amp"sv) {
        out += '&';
    } else if (name == "quot"sv) {
        out += '"';
    } else if (name == "apos"sv) {
        out += '\'';
    } else if (name.size() > 1 && name[0] == '#') {
        const bool hexadecimal = name[1] == 'x' || name[1] == 'X';
        const std::string digits(name.substr(hexadecimal ? 2 : 1));
        const unsigned long c = std::strtoul(digits.c_str(), nullptr, hexadecimal ? 16 : 10);
        appendUtf8(out, c > 0 && c <= 0x10FFFF ? static_cast<char32_t>(c) : 0xFFFD);
    } else {
        out += '&';
        out.append(name);
        out += ';';
    }
}

// Whether `tag` is `literal`, or starts with it: a compare of a length
// known beforehand, which the compiler makes a word's compare or two.
template <std::size_t N>
bool startsWith(std::string_view tag, const char (&literal)[N]) {
    return tag.size() >= N - 1 && std::memcmp(tag.data(), literal, N - 1) == 0;
}
template <std::size_t N>
bool is(std::string_view tag, const char (&literal)[N]) {
    return tag.size() == N - 1 && std::memcmp(tag.data(), literal, N - 1) == 0;
}

// A span the page opens around a part of the line: the timestamp's, or
// the nick's colour (c0 to c15, which only a nick takes). The spans of the
// formatting codes may open within it, so its end is found by depth.
struct Marked {
    std::size_t depth = 0;
    std::size_t begin = std::string::npos;
    std::size_t end = std::string::npos;

    bool done() const { return end != std::string::npos; }
    // Whether `tag` is taken as this span's part; `opens` says whether it
    // is this span's own opening tag.
    bool take(std::string_view tag, bool opens, std::size_t at) {
        if (depth == 0) {
            if (!opens || done() || begin != std::string::npos) {
                return false;
            }
            depth = 1;
            begin = at;
            return true;
        }
        if (startsWith(tag, "<span")) {
            ++depth;
        } else if (is(tag, "</span>") && --depth == 0) {
            end = at;
        }
        return true;
    }
};

// Where the text from `p` on reaches a tag, a reference or a line end:
// sixteen bytes at a time where the processor compares them so.
std::size_t plainUntil(const char* data, std::size_t p, std::size_t size) {
#if defined(__SSE2__)
    const __m128i lt = _mm_set1_epi8('<');
    const __m128i amp = _mm_set1_epi8('&');
    const __m128i nl = _mm_set1_epi8('\n');
    for (; p + 16 <= size; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p));
        const __m128i hit = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, amp)), _mm_cmpeq_epi8(v, nl));
        if (const int mask = _mm_movemask_epi8(hit); mask != 0) {
            return p + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        }
    }
#endif
    while (p < size && data[p] != '<' && data[p] != '&' && data[p] != '\n') {
        ++p;
    }
    return p;
}

}  // namespace

bool ShownLines::next(ShownLine& line) {
    constexpr std::string_view kStart = "<div id=\"L";
    const std::size_t at = html_.find(kStart, at_);
    if (at == std::string_view::npos) {
        return false;
    }
    const std::size_t open = html_.find('>', at);
    if (open == std::string_view::npos) {
        at_ = html_.size();
        return false;
    }
    // One pass over the line up to its </div>, which its text cannot hold:
    // the pages escape every < of it.
    const char* const data = html_.data();
    const std::size_t size = html_.size();
    std::size_t p = open + 1;
    // The line number, a link of its own; the text follows it at once.
    if (html_.compare(p, 11, "<a class=\"n"sv) == 0) {
        const std::size_t end = html_.find("</a>"sv, p);
        p = end == std::string_view::npos ? size : end + 4;
    }
    line.text.clear();
    Marked time;
    Marked nick;
    for (;;) {
        // The text up to the next tag, reference or line end, at once.
        const std::size_t end = plainUntil(data, p, size);
        line.text.append(data + p, end - p);
        p = end;
        if (p == size) {
            at_ = size;
            return false;
        }
        if (data[p] == '<') {
            // Tags are short: their end is looked for here, not by a call.
            std::size_t close = p + 1;
            while (close < size && data[close] != '>') {
                ++close;
            }
            const std::string_view tag(data + p, std::min(close + 1, size) - p);
            if (is(tag, "</div>")) {
                at_ = close + 1;
                break;
            }
            if (!time.take(tag, is(tag, "<span class=\"t\">"), line.text.size())) {
                nick.take(tag, startsWith(tag, "<span class=\"c"), line.text.size());
            }
            p = std::min(close + 1, size);
        } else if (data[p] == '&') {
            // A reference ends within ten bytes of its &, before any tag.
            std::size_t semi = p + 1;
            while (semi < size && semi - p <= 10 && data[semi] != ';' && data[semi] != '<') {
                ++semi;
            }
            if (semi == size || semi - p > 10 || data[semi] != ';') {
                line.text += '&';
                ++p;
            } else {
                appendReference(line.text, html_.substr(p + 1, semi - p - 1));
                p = semi + 1;
            }
        } else {
            line.text += ' ';
            ++p;
        }
    }
    line.textStart =
        time.done() ? std::min(line.text.find_first_not_of(" \t", time.end), line.text.size()) : 0;
    line.nickBegin = nick.done() ? nick.begin : 0;
    line.nickEnd = nick.done() ? nick.end : 0;
    return true;
}

std::vector<ShownLine> pageLines(std::string_view html) {
    std::vector<ShownLine> lines;
    ShownLines reader(html);
    for (ShownLine line; reader.next(line);) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace korvane::site
