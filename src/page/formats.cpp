#include "page/formats.h"

#include <cstring>

#include "page/clientforms.h"

namespace korvane {

namespace {

using namespace std::string_view_literals;

using namespace clientforms;

// The shapes of timestamp, as detection tells them apart: each client
// writes its own by default.
enum Stamp : std::uint8_t {
    kNoStamp = 1,       // header lines: "Session Start:", "--- Log opened"
    kClock = 2,         // 09:01, 09:01:22
    kBracketClock = 4,  // [09:01], [09:01:22]
    kBracketIso = 8,    // [2026-12-22T09:01:22.000Z]
    kIso = 16,          // 2026-12-22T09:01:22
    kDateTime = 32,     // 2026-12-22 09:01:22
    kMonth = 64,        // Dec 22 09:01:22
};

struct FormatRules {
    std::uint8_t stamps;
    const Form* forms;
    std::size_t count;
};

template <std::size_t N>
constexpr FormatRules rules(std::uint8_t stamps, const Form (&forms)[N]) {
    return {static_cast<std::uint8_t>(stamps | kNoStamp), forms, N};
}

// For each byte that a line may start with after its timestamp, the forms
// that may read it, a bit each in the order of `forms`: those that start
// with that byte or with a placeholder. A control byte may be a code before
// any form's first byte, and has them all. Apart from the rules, which
// hold addresses, so that it is data the program only reads and a run that
// never reads a line's form never maps.
using FirstBytes = std::array<std::uint64_t, 256>;

template <std::size_t N>
constexpr FirstBytes firstBytes(const Form (&forms)[N]) {
    static_assert(N <= 64, "a bit for each form");
    FirstBytes mayRead{};
    for (std::size_t c = 0; c < 256; ++c) {
        for (std::size_t k = 0; k < N; ++k) {
            const std::string_view literal = forms[k].literal;
            if (c < 0x20 || literal.empty() || static_cast<unsigned char>(literal[0]) == c) {
                mayRead[c] |= std::uint64_t{1} << k;
            }
        }
    }
    return mayRead;
}

// In the order of LogFormat, Generic first with none of its own.
constexpr std::array<FormatRules, kLogFormats> kRules = {{
    {0, nullptr, 0},
    rules(kBracketClock | kBracketIso, kPlainForms),
    rules(kClock | kBracketClock, kIrssiForms),
    rules(kDateTime, kWeechatForms),
    rules(kBracketClock, kZncForms),
    rules(kMonth | kClock, kHexchatForms),
    rules(kBracketClock, kMircForms),
    rules(kBracketClock | kBracketIso, kTextualForms),
    rules(kBracketIso, kLoungeForms),
    rules(kBracketClock, kEggdropForms),
    rules(kBracketClock, kZncForms),
    rules(kIso, kLimnoriaForms),
}};

// In the same order.
constexpr std::array<FirstBytes, kLogFormats> kFirstBytes = {{
    {},
    firstBytes(kPlainForms),
    firstBytes(kIrssiForms),
    firstBytes(kWeechatForms),
    firstBytes(kZncForms),
    firstBytes(kHexchatForms),
    firstBytes(kMircForms),
    firstBytes(kTextualForms),
    firstBytes(kLoungeForms),
    firstBytes(kEggdropForms),
    firstBytes(kZncForms),
    firstBytes(kLimnoriaForms),
}};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

Stamp stampOf(std::string_view s, ByteRange stamp) {
    if (stamp.empty()) {
        return kNoStamp;
    }
    const std::string_view text = stamp.of(s);
    const bool dated = text.find('-') != std::string_view::npos;
    if (text[0] == '[') {
        return dated ? kBracketIso : kBracketClock;
    }
    if (!isDigit(text[0])) {
        return kMonth;
    }
    if (text.find('T') != std::string_view::npos) {
        return kIso;
    }
    return dated ? kDateTime : kClock;
}

// The bytes a nick is made of: no blank, no control byte, none of the
// bytes that frame a nick in some client's lines. Codes are skipped apart.
constexpr std::array<bool, 256> makeNickBytes() {
    std::array<bool, 256> bytes{};
    for (unsigned c = 0x21; c < 256; ++c) {
        bytes[c] = c != 0x7F;
    }
    for (const char c : std::string_view("!@()<>:,./'\"*")) {
        bytes[static_cast<unsigned char>(c)] = false;
    }
    return bytes;
}
constexpr std::array<bool, 256> kNickBytes = makeNickBytes();

bool isModePrefix(char c) {
    return c == '@' || c == '+' || c == '%' || c == '~' || c == '&';
}

struct Captured {
    ByteRange nick;
    ByteRange newNick;
    ByteRange host;
    bool codes = false;
};

// Past the formatting codes at `pos`: every code is a control byte, so
// most bytes are told to be none without a call.
std::size_t pastCodes(std::string_view s, std::size_t pos) {
    return pos < s.size() && static_cast<unsigned char>(s[pos]) < 0x20 ? skipFormatting(s, pos)
                                                                       : pos;
}

class Matcher {
  public:
    explicit Matcher(std::string_view s) : s_(s) {}
    // Whether `form` matches the line from s[at] on, where its literal
    // start is known to stand at s[at] with no code within it.
    bool matchAfterLiteral(const Form& form, std::size_t at, Captured& got) {
        return step(form.text, form.literal.size(), at + form.literal.size(), got);
    }
    bool match(const Form& form, std::size_t at, Captured& got) {
        return step(form.text, 0, at, got);
    }

  private:
    // Whether form[f..] matches the line from s[at] on to its end.
    bool step(std::string_view form, std::size_t f, std::size_t at, Captured& got) const;
    bool nick(std::string_view form, std::size_t f, std::size_t at, bool second,
              Captured& got) const;
    bool host(std::string_view form, std::size_t f, std::size_t at, Captured& got) const;
    // The ends a nick that starts at s[at] may have, after each of its
    // bytes, and whether codes stand in it. Every form that has a nick
    // where another had one finds it here: one look at its bytes a line.
    struct NickEnds {
        std::size_t at = std::string_view::npos;
        std::size_t begin = 0;
        std::size_t count = 0;
        bool codes = false;
        std::array<std::uint16_t, kMaxNickLength> ends;
    };
    static_assert(kLineLookahead <= 0xFFFF, "a nick's ends fit in 16 bits");
    // The nick and the other nick of a form each have their own.
    const NickEnds& nickEnds(std::size_t at, bool second) const;
    mutable std::array<NickEnds, 2> nickEnds_;

    // Whether what form[f..] starts with may stand at s[at]: a look at one
    // byte that spares trying the rest of the form at most places.
    bool mayStart(std::string_view form, std::size_t f, std::size_t at) const;

    std::string_view s_;
};

bool Matcher::step(std::string_view form, std::size_t f, std::size_t at, Captured& got) const {
    while (f < form.size()) {
        if (form[f] == '{') {
            const char what = form[f + 1];
            const std::size_t next = f + 3;
            switch (what) {
                case 'n':
                case 'm':
                    return nick(form, next, at, what == 'm', got);
                case 'h':
                    return host(form, next, at, got);
                case '*':
                    if (next == form.size()) {
                        return true;
                    }
                    for (std::size_t k = at; k <= s_.size(); ++k) {
                        if (mayStart(form, next, k) && step(form, next, k, got)) {
                            return true;
                        }
                    }
                    return false;
                default:  // 'w'
                    for (std::size_t k = at; k < s_.size() && s_[k] != ' ' && s_[k] != '\t';) {
                        ++k;
                        if (mayStart(form, next, k) && step(form, next, k, got)) {
                            return true;
                        }
                    }
                    return false;
            }
        }
        at = pastCodes(s_, at);
        if (at >= s_.size() || s_[at] != form[f]) {
            return false;
        }
        ++at;
        ++f;
    }
    return pastCodes(s_, at) == s_.size();
}

bool Matcher::mayStart(std::string_view form, std::size_t f, std::size_t at) const {
    if (f == form.size()) {
        return pastCodes(s_, at) == s_.size();
    }
    if (form[f] != '{') {
        at = pastCodes(s_, at);
        return at < s_.size() && s_[at] == form[f];
    }
    // A host starts with its blank; a word or any text may start anywhere.
    return form[f + 1] != 'h' || (at < s_.size() && s_[at] == ' ');
}

const Matcher::NickEnds& Matcher::nickEnds(std::size_t at, bool second) const {
    NickEnds& nick = nickEnds_[second ? 1 : 0];
    if (nick.at == at) {
        return nick;
    }
    nick.at = at;
    nick.count = 0;
    nick.codes = false;
    std::size_t p = pastCodes(s_, at);
    // A mode prefix, or the blank some clients write in its place.
    if (p + 1 < s_.size() && (isModePrefix(s_[p]) || (s_[p] == ' ' && p > 0 && s_[p - 1] == '<')) &&
        kNickBytes[static_cast<unsigned char>(s_[p + 1])]) {
        ++p;
    }
    nick.begin = p;
    // No nick starts with a digit or '-': "--- Log opened" holds none.
    if (p < s_.size() && (s_[p] == '-' || isDigit(s_[p]))) {
        return nick;
    }
    while (p < s_.size() && nick.count < kMaxNickLength) {
        const std::size_t past = pastCodes(s_, p);
        if (past != p) {
            nick.codes = true;
            p = past;
            continue;
        }
        if (!kNickBytes[static_cast<unsigned char>(s_[p])]) {
            break;
        }
        nick.ends[nick.count++] = static_cast<std::uint16_t>(++p);
    }
    return nick;
}

bool Matcher::nick(std::string_view form, std::size_t f, std::size_t at, bool second,
                   Captured& got) const {
    const NickEnds& nick = nickEnds(at, second);
    const std::size_t begin = nick.begin;
    const bool codes = nick.codes;
    // Longest first. Where no code stands in the nick and what follows it
    // starts with a byte no nick holds, such as a blank, the longest is
    // the one end it may have.
    const bool after =
        f < form.size() && form[f] != '{' && !kNickBytes[static_cast<unsigned char>(form[f])];
    const bool host = f + 1 < form.size() && form[f] == '{' && form[f + 1] == 'h';
    const std::size_t shortest =
        nick.count > 0 && !nick.codes && (after || host) ? nick.count - 1 : 0;
    for (std::size_t k = nick.count; k > shortest; --k) {
        const std::size_t end = nick.ends[k - 1];
        if ((end >= s_.size() || s_[end] != '!') && !mayStart(form, f, end)) {
            continue;
        }
        const Captured before = got;
        if (second) {
            got.newNick = {begin, end};
        } else {
            got.nick = {begin, end};
            got.codes = codes && pastCodes(s_, begin) == begin;
        }
        // "nick!user@host": the address as much as lets the rest match.
        if (end < s_.size() && s_[end] == '!') {
            std::size_t last = end + 1;
            while (last < s_.size() && s_[last] != ' ' && s_[last] != '\t') {
                ++last;
            }
            const std::size_t sign = s_.find('@', end);
            for (std::size_t h = last; sign < h && h > sign + 1; --h) {
                got.host = {end, h};
                if (step(form, f, h, got)) {
                    return true;
                }
            }
            got.host = before.host;
        }
        if (step(form, f, end, got)) {
            return true;
        }
        got = before;
    }
    return false;
}

bool Matcher::host(std::string_view form, std::size_t f, std::size_t at, Captured& got) const {
    if (at + 2 >= s_.size() || s_[at] != ' ') {
        return false;
    }
    const char open = s_[at + 1];
    const char close = open == '(' ? ')' : open == '[' ? ']' : open == '<' ? '>' : '\0';
    if (close == '\0') {
        return false;
    }
    bool address = false;
    for (std::size_t p = at + 2; p < s_.size() && s_[p] != ' ' && s_[p] != '\t'; ++p) {
        if (s_[p] == close) {
            if (!address) {
                return false;
            }
            const Captured before = got;
            got.host = {at, p + 1};
            if (step(form, f, p + 1, got)) {
                return true;
            }
            got = before;
            return false;
        }
        address = address || s_[p] == '@';
    }
    return false;
}

// The line read with `rules`, and the weight of the form it fits; the kind
// Text and weight 0 where it fits none.
// Where a line's forms start: past its timestamp, the blanks after it and
// any codes.
struct LineHead {
    ByteRange time;
    std::size_t forms = 0;
};

LineHead headOf(std::string_view s) {
    LineHead head;
    bool tab = false;
    std::size_t p = skipTimestamp(s, skipFormatting(s, 0), head.time, tab);
    // WeeChat writes its prefix column right-aligned.
    while (p < s.size() && s[p] == ' ') {
        ++p;
    }
    head.forms = skipFormatting(s, p);
    return head;
}

// The line `matcher` reads, whose head is `head`, read with `rules`. One
// line read with many rules, as detection reads it, shares its head and
// the nicks its matcher found.
LineStart matchForms(Matcher& matcher, std::string_view s, const LineHead& head, std::size_t format,
                     std::uint8_t& weight) {
    const FormatRules& rules = kRules[format];
    LineStart line;
    line.time = head.time;
    const std::size_t p = head.forms;
    const std::string_view rest = s.substr(p);
    const std::uint64_t all =
        rules.count == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << rules.count) - 1;
    for (std::uint64_t left =
             rest.empty() ? all : kFirstBytes[format][static_cast<unsigned char>(rest[0])];
         left != 0; left &= left - 1) {
        const Form& form = rules.forms[static_cast<std::size_t>(__builtin_ctzll(left))];
        // Most forms are told apart from the line by their first bytes: a
        // look at those, and the matcher where they agree or a code
        // stands in them.
        const std::string_view literal = form.literal;
        std::size_t same = 0;
        while (same < literal.size() && same < rest.size() && rest[same] == literal[same]) {
            ++same;
        }
        Captured got;
        bool matched = false;
        if (same == literal.size()) {
            matched = matcher.matchAfterLiteral(form, p, got);
        } else if (same < rest.size() && static_cast<unsigned char>(rest[same]) < 0x20) {
            matched = matcher.match(form, p, got);
        }
        if (matched) {
            line.kind = form.kind;
            line.nick = got.nick;
            line.newNick = got.newNick;
            line.host = got.host;
            line.nickHasCodes = got.codes;
            weight = form.weight;
            return line;
        }
    }
    weight = 0;
    return line;
}

}  // namespace

const std::array<std::string_view, kLogFormats> kLogFormatNames = {
    "generic", "plain",   "irssi",  "weechat", "znc",        "hexchat",
    "mirc",    "textual", "lounge", "eggdrop", "energymech", "limnoria",
};

std::optional<LogFormat> logFormatNamed(std::string_view name, bool& known) {
    const auto same = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size()) {
            return false;
        }
        for (std::size_t k = 0; k < a.size(); ++k) {
            const char c = a[k] >= 'A' && a[k] <= 'Z' ? static_cast<char>(a[k] + 32) : a[k];
            if (c != b[k]) {
                return false;
            }
        }
        return true;
    };
    known = true;
    if (same(name, "auto"sv)) {
        return std::nullopt;
    }
    for (std::size_t k = 0; k < kLogFormats; ++k) {
        if (same(name, kLogFormatNames[k])) {
            return static_cast<LogFormat>(k);
        }
    }
    known = false;
    return std::nullopt;
}

std::string_view logFormatList() {
    return "auto, generic, plain, irssi, weechat, znc, hexchat, mirc, textual, lounge, eggdrop, "
           "energymech, limnoria"sv;
}

LogFormat detectFormat(std::string_view sample) {
    sample = sample.substr(0, kDetectBytes);
    if (sample.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        sample.remove_prefix(kByteOrderMark.size());
    }
    // For each format, the lines it reads, and the weight of those that
    // are its own alone and how many they are.
    std::array<std::uint64_t, kLogFormats> read{};
    std::array<std::uint64_t, kLogFormats> own{};
    std::array<std::uint64_t, kLogFormats> owned{};
    std::size_t lines = 0;
    while (!sample.empty() && lines < kDetectLines) {
        std::size_t end = sample.find('\n');
        // A line cut short by the end of the sample is left out.
        if (end == std::string_view::npos) {
            break;
        }
        std::string_view line = sample.substr(0, std::min(end, kLineLookahead));
        sample.remove_prefix(end + 1);
        ++lines;
        while (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        const LineHead head = headOf(line);
        const Stamp shape = stampOf(line, head.time);
        Matcher matcher(line);
        for (std::size_t f = 1; f < kLogFormats; ++f) {
            if ((kRules[f].stamps & shape) == 0) {
                continue;
            }
            std::uint8_t weight = 0;
            matchForms(matcher, line, head, f, weight);
            read[f] += weight == kShared ? 1 : 0;
            if (weight == kOwn) {
                own[f] += weight;
                ++owned[f];
            }
        }
    }
    // The format that reads the most lines; of those that read as many, the
    // one with the most lines of its own, where there are at least two: a
    // line pasted from another client is one. Ties go to the format listed
    // first, the plainest reading of the lines.
    std::size_t best = 0;
    std::array<std::uint64_t, kLogFormats> scores{};
    for (std::size_t f = 1; f < kLogFormats; ++f) {
        const bool hasOwn = owned[f] >= 2;
        scores[f] =
            (read[f] + (hasOwn ? owned[f] : 0)) * (kOwn * kDetectLines + 1) + (hasOwn ? own[f] : 0);
        if (scores[f] > scores[best]) {
            best = f;
        }
    }
    return static_cast<LogFormat>(best);
}

LineStart analyzeLine(std::string_view head, bool complete, LogFormat format) {
    if (format == LogFormat::Generic) {
        return analyzeLine(head, complete);
    }
    head = head.substr(0, kLineLookahead);
    // The commonest line of most logs, told from its first bytes; the two
    // clients that write a TAB after the nick write no such line.
    if (format != LogFormat::Weechat && format != LogFormat::Hexchat) {
        if (const LineStart message = plainMessage(head); message.kind == LineKind::Message) {
            return message;
        }
    }
    if (!complete && head.size() < kLineLookahead) {
        return {LineKind::NeedMore, {}, {}, false, {}, {}};
    }
    std::uint8_t weight = 0;
    Matcher matcher(head);
    return matchForms(matcher, head, headOf(head), static_cast<std::size_t>(format), weight);
}

std::string_view nickChangeWords(LogFormat format) {
    switch (format) {
        case LogFormat::Lounge:
            return " changed nick to "sv;
        case LogFormat::Eggdrop:
            return "Nick change: "sv;
        default:
            return kNickChangePhrase;
    }
}

}  // namespace korvane
