#include "page/links.h"

#include <cstring>

#include "page/lines.h"
#include "text/ascii.h"
#include "text/host.h"

namespace korvane {

using namespace std::string_view_literals;

namespace {

// The bytes that may start an address: the first of every prefix, in
// either case.
constexpr std::array<bool, 256> makeLinkStarts() {
    std::array<bool, 256> starts{};
    for (const std::string_view prefix : kLinkPrefixes) {
        const auto c = static_cast<unsigned char>(prefix[0]);
        starts[c] = true;
        starts[c - 'a' + 'A'] = true;
    }
    return starts;
}
constexpr std::array<bool, 256> kLinkStarts = makeLinkStarts();

bool continuesWord(unsigned char c) {
    return isAsciiDigit(c) || isAsciiAlpha(c) || c >= 0x80 || std::strchr("_-.@/:", c) != nullptr;
}

// Whether a formatting code with its colours ends right before text[i]:
// "\x03" "04http://..." starts an address, though a digit precedes it.
bool afterCode(std::string_view text, std::size_t i) {
    // The longest colours: "\x04" "RRGGBB,RRGGBB".
    constexpr std::size_t kLongestColours = 13;
    for (std::size_t k = i; k > 0 && i - k <= kLongestColours; --k) {
        const char c = text[k - 1];
        if (isFormattingCode(c)) {
            return skipFormatting(text, k - 1) == i;
        }
        if (!isHexDigit(c) && c != ',') {
            return false;
        }
    }
    return false;
}

bool endsLink(unsigned char c) {
    return c <= 0x20 || c == 0x7F || c == '<' || c == '>' || c == '"';
}

// Whether the address's authority, from `begin` to the first '/', '?' or
// '#', is a valid host and a port up to 65535. Anything else would put a
// broken URL in the page.
bool validHost(std::string_view text, std::size_t begin, std::size_t end) {
    std::size_t hostEnd = begin;
    while (hostEnd < end && std::strchr("/?#", text[hostEnd]) == nullptr) {
        ++hostEnd;
    }
    const std::string_view authority = text.substr(begin, hostEnd - begin);
    const std::size_t colon =
        authority.find(':', authority.empty() || authority[0] != '[' ? 0 : authority.find(']'));
    if (!isValidHost(authority.substr(0, colon))) {
        return false;
    }
    if (colon == std::string_view::npos) {
        return true;
    }
    const std::string_view port = authority.substr(colon + 1);
    unsigned long value = 0;
    for (const char c : port) {
        if (!isAsciiDigit(c) || port.size() > 5) {
            return false;
        }
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    return value <= 65535;
}

// How much of `prefix` the text from `pos` matches, in any case.
std::size_t prefixMatch(std::string_view text, std::size_t pos, std::string_view prefix) {
    std::size_t k = 0;
    while (k < prefix.size() && pos + k < text.size() && asciiLower(text[pos + k]) == prefix[k]) {
        ++k;
    }
    return k;
}

// Where the address [begin, end) ends once trailing punctuation and closing
// brackets that nothing in it opened are left out.
std::size_t trimLink(std::string_view text, std::size_t begin, std::size_t end) {
    while (end > begin) {
        const char last = text[end - 1];
        if (std::strchr(".,;:!?'", last) != nullptr) {
            --end;
            continue;
        }
        const char open = last == ')' ? '(' : last == ']' ? '[' : last == '}' ? '{' : '\0';
        if (open == '\0') {
            break;
        }
        std::ptrdiff_t balance = 0;
        for (std::size_t k = begin; k < end; ++k) {
            balance += text[k] == open ? 1 : text[k] == last ? -1 : 0;
        }
        if (balance >= 0) {
            break;
        }
        --end;
    }
    return end;
}

}  // namespace

LinkSpan findLink(std::string_view text, std::size_t from, bool wordBefore, bool complete) {
    using Kind = LinkSpan::Kind;
    const std::size_t size = text.size();
    for (std::size_t i = from; i < size; ++i) {
        if (!kLinkStarts[static_cast<unsigned char>(text[i])]) {
            continue;
        }
        if (i == 0
                ? wordBefore
                : continuesWord(static_cast<unsigned char>(text[i - 1])) && !afterCode(text, i)) {
            continue;
        }
        std::size_t prefixLength = 0;
        bool cut = false;
        for (const std::string_view prefix : kLinkPrefixes) {
            const std::size_t matched = prefixMatch(text, i, prefix);
            if (matched == prefix.size()) {
                prefixLength = matched;
                break;
            }
            cut = cut || i + matched == size;
        }
        if (prefixLength == 0) {
            if (cut && !complete) {
                return {Kind::NeedMore, i, size, false};
            }
            continue;
        }
        std::size_t end = i + prefixLength;
        while (end < size && end - i <= kMaxLinkLength &&
               !endsLink(static_cast<unsigned char>(text[end]))) {
            ++end;
        }
        if (end - i > kMaxLinkLength) {
            continue;
        }
        if (end == size && !complete) {
            return {Kind::NeedMore, i, size, false};
        }
        end = trimLink(text, i, end);
        const bool www = prefixLength == "www."sv.size() && asciiLower(text[i]) == 'w';
        if (end <= i + prefixLength || !validHost(text, www ? i : i + prefixLength, end)) {
            continue;
        }
        return {Kind::Link, i, end, www};
    }
    return {Kind::None, size, size, false};
}

}  // namespace korvane
