#include "page/lines.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "text/ascii.h"

namespace korvane {

namespace {

using namespace std::string_view_literals;

// Up to `most` bytes from `pos` on that `is` accepts.
template <typename Pred>
std::size_t skipUpTo(std::string_view s, std::size_t pos, std::size_t most, Pred is) {
    const std::size_t stop = pos + most < s.size() ? pos + most : s.size();
    while (pos < stop && is(s[pos])) {
        ++pos;
    }
    return pos;
}

// The codes from `pos` on, which skipCodes() skips.
std::size_t skipCodesFrom(std::string_view s, std::size_t pos) {
    while (pos < s.size() && isFormattingCode(s[pos])) {
        const char code = s[pos++];
        if (code == 0x03 || code == 0x04) {
            const std::size_t most = code == 0x03 ? 2 : 6;
            const auto digit = code == 0x03 ? isAsciiDigit<char> : isHexDigit<char>;
            const std::size_t fg = skipUpTo(s, pos, most, digit);
            if (fg > pos && fg + 1 < s.size() && s[fg] == ',' && digit(s[fg + 1])) {
                pos = skipUpTo(s, fg + 1, most, digit);
            } else {
                pos = fg;
            }
        }
    }
    return pos;
}

// Past the formatting codes at `pos`, with the colours they take: "\x03"
// with up to two digits and ",bg", "\x04" with six hex digits and ",bg".
// Most places have none, and are told so inline.
inline std::size_t skipCodes(std::string_view s, std::size_t pos) {
    if (pos >= s.size() || !isFormattingCode(s[pos])) {
        return pos;
    }
    return skipCodesFrom(s, pos);
}

// Byte by byte: the words are a few bytes long, shorter than a call to
// compare them would take.
bool has(std::string_view s, std::size_t pos, std::string_view word) {
    if (pos > s.size() || s.size() - pos < word.size()) {
        return false;
    }
    for (std::size_t k = 0; k < word.size(); ++k) {
        if (s[pos + k] != word[k]) {
            return false;
        }
    }
    return true;
}

// Digits from `pos`, between `least` and `most` of them; npos for fewer.
std::size_t digits(std::string_view s, std::size_t pos, std::size_t least, std::size_t most) {
    const std::size_t end = skipUpTo(s, pos, most, isAsciiDigit<char>);
    if (end - pos < least) {
        return std::string_view::npos;
    }
    return end;
}

// "HH:MM", "H:MM:SS", with a fraction and a zone after them.
std::size_t time(std::string_view s, std::size_t pos) {
    std::size_t p = digits(s, pos, 1, 2);
    if (p == std::string_view::npos || !has(s, p, ":")) {
        return std::string_view::npos;
    }
    p = digits(s, p + 1, 2, 2);
    if (p != std::string_view::npos && has(s, p, ":")) {
        p = digits(s, p + 1, 2, 2);
    }
    if (p == std::string_view::npos) {
        return p;
    }
    if (p < s.size() && s[p] == '.') {
        p = skipUpTo(s, p + 1, 9, isAsciiDigit<char>);
    }
    if (p < s.size() && s[p] == 'Z') {
        ++p;
    } else if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
        const std::size_t zone = skipUpTo(s, p + 1, 2, isAsciiDigit<char>);
        if (zone == p + 3) {
            p = zone < s.size() && s[zone] == ':' ? zone + 1 : zone;
            p = skipUpTo(s, p, 2, isAsciiDigit<char>);
        }
    }
    return p;
}

// A date before the time: "2026-12-22 " or "2026-12-22T", or "Dec 22 ".
std::size_t date(std::string_view s, std::size_t pos) {
    std::size_t p = skipUpTo(s, pos, 4, isAsciiDigit<char>);
    if (p == pos + 4) {
        if (!has(s, p, "-")) {
            return pos;
        }
        p = digits(s, p + 1, 2, 2);
        if (p == std::string_view::npos || !has(s, p, "-")) {
            return pos;
        }
        p = digits(s, p + 1, 2, 2);
        if (p == std::string_view::npos || p >= s.size() || (s[p] != ' ' && s[p] != 'T')) {
            return pos;
        }
        return p + 1;
    }
    p = skipUpTo(s, pos, 3, isAsciiAlpha<char>);
    if (p != pos + 3 || !has(s, p, " ")) {
        return pos;
    }
    p = skipUpTo(s, p + 1, 1, [](char c) { return c == ' '; });
    p = digits(s, p, 1, 2);
    if (p == std::string_view::npos || !has(s, p, " ")) {
        return pos;
    }
    return p + 1;
}

// Past a leading timestamp and the blank after it; `tab` tells that the
// blank is a TAB, as WeeChat writes. `pos` where there is none. Inline in
// the line analysis, which reads one on most lines.
[[gnu::always_inline]] inline std::size_t timestamp(std::string_view s, std::size_t pos, bool& tab,
                                                    ByteRange& stamp) {
    std::size_t p = pos;
    const bool bracket = has(s, p, "[");
    if (bracket) {
        // A client's theme may put its codes inside the brackets too:
        // "\x02[\x02" 09:08 "\x02]\x02".
        p = skipCodes(s, p + 1);
    }
    // The most common, "[HH:MM:SS]", told at once: no date, fraction or
    // zone can go with the ']' right after the seconds.
    const auto at = [&s, p](std::size_t k) { return s[p + k]; };
    if (bracket && s.size() - p >= 9 && isAsciiDigit(at(0)) && isAsciiDigit(at(1)) &&
        at(2) == ':' && isAsciiDigit(at(3)) && isAsciiDigit(at(4)) && at(5) == ':' &&
        isAsciiDigit(at(6)) && isAsciiDigit(at(7)) && at(8) == ']') {
        p += 8;
    } else {
        p = time(s, date(s, p));
    }
    if (p == std::string_view::npos) {
        return pos;
    }
    if (bracket) {
        p = skipCodes(s, p);
        if (!has(s, p, "]")) {
            return pos;
        }
        ++p;
    }
    const std::size_t stampEnd = p;
    p = skipCodes(s, p);
    if (p >= s.size() || (s[p] != ' ' && s[p] != '\t')) {
        return pos;
    }
    stamp = {pos, stampEnd};
    tab = s[p] == '\t';
    return tab ? p + 1 : skipUpTo(s, p, s.size(), [](char c) { return c == ' '; });
}

constexpr bool isNickEnd(char c) {
    return c == ' ' || c == '\t' || c == '<' || c == '>';
}

constexpr bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// What the bytes are to a nick that `Ends` ends: one of its own, its end,
// or a control byte, which is a code or makes it no nick.
enum NickByte : std::uint8_t { kInNick, kEndsNick, kControl };

template <bool (*Ends)(char)>
constexpr std::array<NickByte, 256> makeNickBytes() {
    std::array<NickByte, 256> bytes{};
    for (unsigned b = 0; b < 256; ++b) {
        const auto c = static_cast<char>(b);
        bytes[b] = Ends(c) ? kEndsNick : b < 0x20 || b == 0x7F ? kControl : kInNick;
    }
    return bytes;
}
template <bool (*Ends)(char)>
constexpr std::array<NickByte, 256> kNickBytes = makeNickBytes<Ends>();

// A nick from `pos` up to a byte that `Ends` or the end: codes skipped at
// both of its ends, not empty, at most kMaxNickLength. Where `pos` comes
// out, the nick's run ends.
template <bool (*Ends)(char)>
bool nickAt(std::string_view s, std::size_t& pos, ByteRange& nick, bool& hasCodes) {
    std::size_t p = skipCodes(s, pos);
    const std::size_t begin = p;
    const std::size_t size = s.size();
    const std::size_t limit = std::min(size, begin + kMaxNickLength + 1);
    // The runs of codes skipped, and where the last began: codes after the
    // last byte of the nick are none of it.
    std::size_t codeRuns = 0;
    std::size_t lastCodes = begin;
    bool endsInCodes = false;
    while (p < limit) {
        const NickByte kind = kNickBytes<Ends>[static_cast<unsigned char>(s[p])];
        if (kind == kInNick) {
            ++p;
            endsInCodes = false;
            continue;
        }
        if (kind == kEndsNick) {
            break;
        }
        if (!isFormattingCode(s[p])) {
            return false;
        }
        lastCodes = p;
        p = skipCodesFrom(s, p);
        ++codeRuns;
        endsInCodes = true;
    }
    const std::size_t end = endsInCodes ? lastCodes : p;
    // A run that goes on past the longest nick is none.
    if (end == begin || end - begin > kMaxNickLength || (p < size && !Ends(s[p]))) {
        return false;
    }
    hasCodes = codeRuns > (endsInCodes ? 1 : 0);
    nick = {begin, end};
    pos = p;
    return true;
}

// A mode prefix before a nick, or the blank some clients put in its place.
bool isModeOrBlank(char c) {
    switch (c) {
        case ' ':
        case '@':
        case '+':
        case '%':
        case '~':
        case '&':
        case '!':
            return true;
        default:
            return false;
    }
}

std::size_t skipBlanks(std::string_view s, std::size_t pos) {
    return skipUpTo(s, pos, s.size(), isBlank);
}

// "X is now known as Y" from `pos`, codes allowed around the nicks.
bool nickChange(std::string_view s, std::size_t pos, LineStart& line) {
    ByteRange from;
    ByteRange to;
    bool fromCodes = false;
    bool toCodes = false;
    std::size_t p = skipBlanks(s, pos);
    if (!nickAt<isBlank>(s, p, from, fromCodes) || !has(s, p, kNickChangePhrase)) {
        return false;
    }
    p += kNickChangePhrase.size();
    if (!nickAt<isBlank>(s, p, to, toCodes)) {
        return false;
    }
    line.kind = LineKind::NickChange;
    line.nick = from;
    line.newNick = to;
    line.nickHasCodes = fromCodes || toCodes;
    return true;
}

// What follows a nick in the events of mIRC and HexChat, after an optional
// "(host)" or "[host]".
constexpr std::string_view kEventPhrases[] = {
    "has joined",
    "has left",
    "has quit",
    "has parted",
    "Quit",
    "changes topic",
    "has changed the topic",
    "sets mode",
    "was kicked by",
};

// mIRC's older form and ZNC's: "Joins: nick (host)"; and the lines mIRC
// writes of the channel it enters.
constexpr std::string_view kEventWords[] = {
    "Joins:", "Parts:", "Quits:", "Now talking in ", "Topic is ", "Set by "};

// After "* ": an event of mIRC or HexChat, or else an action.
LineStart starLine(std::string_view s, std::size_t pos) {
    LineStart line;
    std::size_t p = skipBlanks(s, pos);
    for (const std::string_view word : kEventWords) {
        if (has(s, p, word)) {
            line.kind = LineKind::Event;
            return line;
        }
    }
    if (nickChange(s, p, line)) {
        return line;
    }
    if (!nickAt<isNickEnd>(s, p, line.nick, line.nickHasCodes)) {
        return {};
    }
    std::size_t after = skipBlanks(s, p);
    if (after < s.size() && (s[after] == '(' || s[after] == '[')) {
        const char close = s[after] == '(' ? ')' : ']';
        const std::size_t found = s.find(close, after);
        if (found != std::string_view::npos) {
            after = skipBlanks(s, found + 1);
        }
    }
    for (const std::string_view phrase : kEventPhrases) {
        // A whole word: "* bob Quite so" is an action.
        const std::size_t next = after + phrase.size();
        if (has(s, after, phrase) &&
            (next >= s.size() || !(isAsciiAlpha(s[next]) || isAsciiDigit(s[next])))) {
            return {LineKind::Event, {}, {}, false, {}, {}};
        }
    }
    line.kind = LineKind::Action;
    return line;
}

// After "<": "nick>", with a mode prefix or the blank some clients put in
// its place.
LineStart bracketLine(std::string_view s, std::size_t pos) {
    LineStart line;
    std::size_t p = skipCodes(s, pos);
    if (p < s.size() && isModeOrBlank(s[p])) {
        p = p + 1;
    }
    if (!nickAt<isNickEnd>(s, p, line.nick, line.nickHasCodes)) {
        return {};
    }
    p = skipCodes(s, p);
    if (!has(s, p, ">")) {
        return {};
    }
    line.kind = LineKind::Message;
    return line;
}

// WeeChat: the column before the TAB, then the message.
LineStart weechatLine(std::string_view s, std::size_t pos) {
    LineStart line;
    const std::size_t tab = s.find('\t', pos);
    if (tab == std::string_view::npos) {
        return line;
    }
    std::size_t p = skipCodes(s, skipBlanks(s, pos));
    std::size_t prefixEnd = tab;
    while (prefixEnd > p && (isFormattingCode(s[prefixEnd - 1]) || s[prefixEnd - 1] == ' ')) {
        --prefixEnd;
    }
    const std::string_view prefix = s.substr(p, prefixEnd - p);
    if (prefix == "-->"sv || prefix == "<--"sv || prefix == "=!="sv) {
        line.kind = LineKind::Event;
        return line;
    }
    if (prefix == "--"sv) {
        if (!nickChange(s, tab + 1, line)) {
            line.kind = LineKind::Event;
        }
        return line;
    }
    if (prefix == "*"sv) {
        std::size_t q = tab + 1;
        if (!nickAt<isBlank>(s, q, line.nick, line.nickHasCodes)) {
            return {};
        }
        line.kind = LineKind::Action;
        return line;
    }
    if (p < prefixEnd && s[p] != ' ' && isModeOrBlank(s[p])) {
        ++p;
    }
    if (!nickAt<isBlank>(s, p, line.nick, line.nickHasCodes) || p < prefixEnd) {
        return {};
    }
    line.kind = LineKind::Message;
    return line;
}

LineStart classifyAfterStamp(std::string_view s, std::size_t p, bool tab) {
    if (tab) {
        return weechatLine(s, p);
    }
    p = skipCodes(s, skipBlanks(s, p));
    LineStart line;
    if (p >= s.size()) {
        return line;
    }
    // Told by the byte each form starts with.
    switch (s[p]) {
        case '-':
            if (has(s, p, "-!- ")) {
                line.kind = LineKind::Event;
                nickChange(s, p + 4, line);
            } else if (has(s, p, "--> ")) {
                line.kind = LineKind::Event;
            }
            return line;
        case '*':
            if (has(s, p, "*** ")) {
                line.kind = LineKind::Event;
                nickChange(s, p + 4, line);
                return line;
            }
            if (has(s, p, "* ") || has(s, p, "*\t")) {
                return starLine(s, p + 2);
            }
            return line;
        case '<':
            if (has(s, p, "<-- ")) {
                line.kind = LineKind::Event;
                return line;
            }
            return bracketLine(s, p + 1);
        default:
            return line;
    }
}

LineStart classify(std::string_view s) {
    bool tab = false;
    ByteRange stamp;
    const std::size_t p = timestamp(s, skipCodes(s, 0), tab, stamp);
    LineStart line = classifyAfterStamp(s, p, tab);
    line.time = stamp;
    return line;
}

}  // namespace

LineStart plainMessage(std::string_view s) {
    constexpr std::size_t kNick = 12;  // after "[HH:MM:SS] <"
    const auto at = [&s](std::size_t k) { return s[k]; };
    if (s.size() <= kNick || at(0) != '[' || !isAsciiDigit(at(1)) || !isAsciiDigit(at(2)) ||
        at(3) != ':' || !isAsciiDigit(at(4)) || !isAsciiDigit(at(5)) || at(6) != ':' ||
        !isAsciiDigit(at(7)) || !isAsciiDigit(at(8)) || at(9) != ']' || at(10) != ' ' ||
        at(11) != '<' || at(kNick) == '-' || isModeOrBlank(at(kNick))) {
        return {};
    }
    const std::size_t limit = std::min(s.size(), kNick + kMaxNickLength + 1);
    std::size_t p = kNick;
    while (p < limit && kNickBytes<isNickEnd>[static_cast<unsigned char>(s[p])] == kInNick) {
        ++p;
    }
    if (p == kNick || p - kNick > kMaxNickLength || p == s.size() || s[p] != '>') {
        return {};
    }
    return {LineKind::Message, {kNick, p}, {}, false, {0, 10}, {}};
}

std::size_t skipFormatting(std::string_view s, std::size_t pos) {
    return skipCodes(s, pos);
}

std::size_t skipTimestamp(std::string_view s, std::size_t pos, ByteRange& stamp, bool& tab) {
    tab = false;
    return timestamp(s, pos, tab, stamp);
}

LineStart analyzeLine(std::string_view head, bool complete) {
    head = head.substr(0, kLineLookahead);
    if (const LineStart message = plainMessage(head); message.kind == LineKind::Message) {
        return message;
    }
    const LineStart line = classify(head);
    // A message is known once its nick is closed. Anything else may still
    // become more where the line goes on: a timestamp or a nick cut short,
    // an action that is an event, an event that is a nick change.
    if (!complete && head.size() < kLineLookahead && line.kind != LineKind::Message) {
        return {LineKind::NeedMore, {}, {}, false, {}, {}};
    }
    return line;
}

}  // namespace korvane
