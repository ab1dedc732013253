#include "text/host.h"

#include <algorithm>
#include <cstdint>

#include "text/ascii.h"
#include "text/charset.h"

namespace korvane {

namespace {

using namespace std::string_view_literals;

constexpr std::size_t kMaxLabel = 63;
constexpr std::size_t kMaxDomain = 253;
constexpr std::string_view kAcePrefix = "xn--"sv;

// A letter, digit or hyphen of ASCII, in lower case.
bool isAsciiLabelChar(char32_t c) {
    return (c >= 'a' && c <= 'z') || isAsciiDigit(c) || c == '-';
}

// The letters beyond ASCII that a label takes: each stands as it is after
// IDNA's mapping and normalization, needs no context and sets no direction,
// so no table of Unicode is needed to know that a label of them converts.
bool isPlainLetter(char32_t c) {
    if (c >= 0x00DF && c <= 0x00FF) {
        return c != 0x00F7;  // the division sign
    }
    if (c >= 0x0100 && c <= 0x017F) {
        // Capitals and small letters alternate, odd or even as they turn at
        // U+0138 and U+0149; these few map to other letters.
        if (c == 0x0133 || c == 0x0140 || c == 0x0149 || c == 0x017F) {
            return false;
        }
        if (c == 0x0131 || c == 0x0138) {
            return true;
        }
        const bool odd = (c & 1) != 0;
        return c < 0x0138 ? odd : c < 0x0149 ? !odd : c < 0x0178 ? odd : c > 0x0178 && !odd;
    }
    return (c >= 0x03AC && c <= 0x03CE) ||                                  // Greek
           (c >= 0x0430 && c <= 0x045F) ||                                  // Cyrillic
           (c >= 0x3041 && c <= 0x3096) || c == 0x309D || c == 0x309E ||    // hiragana
           (c >= 0x30A1 && c <= 0x30FA) || (c >= 0x30FC && c <= 0x30FE) ||  // katakana
           (c >= 0x4E00 && c <= 0x9FA5) ||                                  // CJK ideographs
           (c >= 0xAC00 && c <= 0xD7A3);                                    // Hangul syllables
}

// A label's code points, ASCII in lower case.
struct Label {
    char32_t code[kMaxLabel];
    std::size_t size = 0;
};

// Whether the code points make a Unicode label: one of ASCII alone is
// another label, and one that starts "xn--" could be read twice.
bool isUnicodeLabel(const Label& label) {
    bool wide = false;
    for (std::size_t k = 0; k < label.size; ++k) {
        const char32_t c = label.code[k];
        if (!isAsciiLabelChar(c) && !isPlainLetter(c)) {
            return false;
        }
        wide = wide || c >= 0x80;
    }
    bool ace = label.size >= kAcePrefix.size();
    for (std::size_t k = 0; ace && k < kAcePrefix.size(); ++k) {
        ace = label.code[k] == static_cast<char32_t>(kAcePrefix[k]);
    }
    return wide && !ace;
}

// Punycode, as RFC 3492 defines it.
namespace punycode {

constexpr std::uint32_t kBase = 36;
constexpr std::uint32_t kTMin = 1;
constexpr std::uint32_t kTMax = 26;
constexpr std::uint32_t kSkew = 38;
constexpr std::uint32_t kDamp = 700;
constexpr std::uint32_t kInitialBias = 72;
constexpr std::uint32_t kInitialN = 0x80;
// Far beyond any code point a label of kMaxLabel could reach; a sum past
// it is no label, and no sum overflows.
constexpr std::uint64_t kLimit = std::uint64_t{0x110000} * (kMaxLabel + 1);

std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((kBase - kTMin) * kTMax) / 2) {
        delta /= kBase - kTMin;
        k += kBase;
    }
    return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
    return k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias;
}

char digitOf(std::uint32_t d) {
    return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26));
}

// The digit's value, or kBase where the byte is none.
std::uint32_t valueOf(char c) {
    const auto l = asciiLower(static_cast<unsigned char>(c));
    return l >= 'a' && l <= 'z' ? l - 'a' : isAsciiDigit(l) ? l - '0' + 26 : kBase;
}

// Writes the label's Punycode into out (room bytes); 0 where it needs
// more.
std::size_t encode(const Label& label, char* out, std::size_t room) {
    std::size_t size = 0;
    const auto put = [&](char c) {
        if (size < room) {
            out[size] = c;
        }
        ++size;
    };
    std::uint32_t basic = 0;
    for (std::size_t k = 0; k < label.size; ++k) {
        if (label.code[k] < 0x80) {
            put(static_cast<char>(label.code[k]));
            ++basic;
        }
    }
    if (basic > 0) {
        put('-');
    }
    std::uint32_t n = kInitialN;
    std::uint64_t delta = 0;
    std::uint32_t bias = kInitialBias;
    for (std::uint32_t done = basic; done < label.size; ++delta, ++n) {
        char32_t next = 0x10FFFF;
        for (std::size_t k = 0; k < label.size; ++k) {
            if (label.code[k] >= n && label.code[k] < next) {
                next = label.code[k];
            }
        }
        delta += std::uint64_t{next - n} * (done + 1);
        n = next;
        for (std::size_t k = 0; k < label.size; ++k) {
            if (label.code[k] < n) {
                ++delta;
            } else if (label.code[k] == n) {
                std::uint64_t q = delta;
                for (std::uint32_t d = kBase;; d += kBase) {
                    const std::uint32_t t = threshold(d, bias);
                    if (q < t) {
                        break;
                    }
                    put(digitOf(static_cast<std::uint32_t>(t + (q - t) % (kBase - t))));
                    q = (q - t) / (kBase - t);
                }
                put(digitOf(static_cast<std::uint32_t>(q)));
                bias = adapt(static_cast<std::uint32_t>(delta), done + 1, done == basic);
                delta = 0;
                ++done;
            }
        }
    }
    return size <= room ? size : 0;
}

// Reads the Punycode `text` into `label`; false where it is none, or
// decodes to more code points than a label holds.
bool decode(std::string_view text, Label& label) {
    const std::size_t delimiter = text.rfind('-');
    const std::size_t basic = delimiter == std::string_view::npos ? 0 : delimiter;
    if (basic > kMaxLabel) {
        return false;
    }
    label.size = 0;
    for (std::size_t k = 0; k < basic; ++k) {
        label.code[label.size++] = asciiLower(static_cast<unsigned char>(text[k]));
    }
    std::uint64_t n = kInitialN;
    std::uint64_t i = 0;
    std::uint32_t bias = kInitialBias;
    for (std::size_t at = basic > 0 ? basic + 1 : 0; at < text.size();) {
        const std::uint64_t before = i;
        std::uint64_t weight = 1;
        for (std::uint32_t d = kBase;; d += kBase) {
            if (at == text.size()) {
                return false;
            }
            const std::uint32_t digit = valueOf(text[at++]);
            if (digit == kBase) {
                return false;
            }
            i += digit * weight;
            if (i > kLimit) {
                return false;
            }
            const std::uint32_t t = threshold(d, bias);
            if (digit < t) {
                break;
            }
            weight *= kBase - t;
        }
        if (label.size == kMaxLabel) {
            return false;
        }
        const auto points = static_cast<std::uint32_t>(label.size + 1);
        bias = adapt(static_cast<std::uint32_t>(i - before), points, before == 0);
        n += i / points;
        i %= points;
        if (n >= 0x110000) {
            return false;
        }
        for (std::size_t k = label.size; k > i; --k) {
            label.code[k] = label.code[k - 1];
        }
        label.code[i++] = static_cast<char32_t>(n);
        ++label.size;
    }
    return true;
}

}  // namespace punycode

// Writes the ASCII form of one label into out (room bytes): an ASCII label
// as it stands, a Unicode one as "xn--" and its Punycode. 0 where it is no
// valid label or does not fit.
std::size_t asciiLabel(std::string_view text, char* out, std::size_t room) {
    Label label;
    bool ascii = true;
    for (std::size_t at = 0; at < text.size();) {
        const utf8::Char c = utf8::decodeAt(text, at);
        if (c.length == 0 || label.size == kMaxLabel) {
            return 0;
        }
        label.code[label.size++] = asciiLower(c.code);
        ascii = ascii && c.code < 0x80;
        at += c.length;
    }
    if (label.size == 0) {
        return 0;
    }
    if (ascii) {
        if (text.size() > std::min(room, kMaxLabel)) {
            return 0;
        }
        for (std::size_t k = 0; k < label.size; ++k) {
            if (!isAsciiLabelChar(label.code[k])) {
                return 0;
            }
        }
        const bool ace = label.size >= kAcePrefix.size() && label.code[0] == 'x' &&
                         label.code[1] == 'n' && label.code[2] == '-' && label.code[3] == '-';
        if (ace) {
            // It must be what the Unicode label it decodes to encodes to.
            Label decoded;
            char again[kMaxLabel];
            const std::string_view rest = text.substr(kAcePrefix.size());
            if (!punycode::decode(rest, decoded) || !isUnicodeLabel(decoded) ||
                punycode::encode(decoded, again, sizeof again) != rest.size()) {
                return 0;
            }
            for (std::size_t k = 0; k < rest.size(); ++k) {
                if (asciiLower(static_cast<unsigned char>(rest[k])) !=
                    static_cast<unsigned char>(again[k])) {
                    return 0;
                }
            }
        }
        return text.copy(out, text.size());
    }
    if (!isUnicodeLabel(label) || room < kAcePrefix.size()) {
        return 0;
    }
    kAcePrefix.copy(out, kAcePrefix.size());
    const std::size_t size = kAcePrefix.size() + punycode::encode(label, out + kAcePrefix.size(),
                                                                  room - kAcePrefix.size());
    return size > kAcePrefix.size() && size <= kMaxLabel ? size : 0;
}

// A decimal part of an IPv4 address: 0 to 255, no leading zero.
bool isOctet(std::string_view part) {
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) {
        return false;
    }
    unsigned value = 0;
    for (const char c : part) {
        if (!isAsciiDigit(static_cast<unsigned char>(c))) {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= 255;
}

bool isIpv4(std::string_view host) {
    for (int part = 0; part < 3; ++part) {
        const std::size_t dot = host.find('.');
        if (dot == std::string_view::npos || !isOctet(host.substr(0, dot))) {
            return false;
        }
        host.remove_prefix(dot + 1);
    }
    return isOctet(host);
}

// Counts the groups of one side of an IPv6 address's "::", or of the whole
// address where it has none; false where one is no group. Only the last
// group of the address may be an IPv4 address, which counts two.
bool countGroups(std::string_view side, bool last, std::size_t& groups) {
    while (!side.empty()) {
        const std::size_t colon = side.find(':');
        const std::string_view group = side.substr(0, colon);
        if (last && colon == std::string_view::npos && group.find('.') != std::string_view::npos) {
            if (!isIpv4(group)) {
                return false;
            }
            groups += 2;
            return true;
        }
        if (group.empty() || group.size() > 4) {
            return false;
        }
        for (const char c : group) {
            if (!isHexDigit(static_cast<unsigned char>(c))) {
                return false;
            }
        }
        ++groups;
        if (colon == std::string_view::npos) {
            return true;
        }
        side.remove_prefix(colon + 1);
        if (side.empty()) {
            return false;  // a ':' that ends the side
        }
    }
    return true;
}

// Eight groups, or fewer around one "::" that stands for at least one.
bool isIpv6(std::string_view address) {
    std::size_t groups = 0;
    const std::size_t gap = address.find("::"sv);
    if (gap == std::string_view::npos) {
        return countGroups(address, true, groups) && groups == 8;
    }
    if (address.find("::"sv, gap + 1) != std::string_view::npos) {
        return false;
    }
    return countGroups(address.substr(0, gap), false, groups) &&
           countGroups(address.substr(gap + 2), true, groups) && groups <= 7;
}

// Whether the host's last label, a final dot aside, is a number: the URL
// parser then reads the whole host as an IPv4 address.
bool endsInANumber(std::string_view host) {
    if (!host.empty() && host.back() == '.') {
        host.remove_suffix(1);
    }
    const std::size_t dot = host.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
    if (last.empty()) {
        return false;
    }
    std::size_t from = 0;
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
        from = 2;
    }
    for (std::size_t k = from; k < last.size(); ++k) {
        const auto c = static_cast<unsigned char>(last[k]);
        if (from == 0 ? !isAsciiDigit(c) : !isHexDigit(c)) {
            return false;
        }
    }
    return true;
}

// Writes the domain's ASCII form into out (kMaxAsciiHost bytes); 0 where it
// is no valid domain.
std::size_t asciiDomain(std::string_view host, char* out) {
    std::size_t size = 0;
    while (!host.empty()) {
        const std::size_t dot = host.find('.');
        const std::size_t room = size < kMaxDomain ? kMaxDomain - size : 0;
        const std::size_t label = asciiLabel(host.substr(0, dot), out + size, room);
        if (label == 0) {
            return 0;
        }
        size += label;
        if (dot == std::string_view::npos) {
            return size;
        }
        out[size++] = '.';
        host.remove_prefix(dot + 1);
    }
    // A final dot, after a label: the root's, which DNS does not count.
    return size;
}

}  // namespace

bool isValidHost(std::string_view host) {
    if (!host.empty() && host.front() == '[') {
        return host.size() >= 2 && host.back() == ']' && isIpv6(host.substr(1, host.size() - 2));
    }
    if (endsInANumber(host)) {
        return isIpv4(host);
    }
    char ascii[kMaxAsciiHost];
    return asciiDomain(host, ascii) != 0;
}

std::size_t asciiHost(std::string_view host, char* out) {
    if (!isValidHost(host)) {
        return 0;
    }
    if (host.front() == '[' || endsInANumber(host)) {
        return host.copy(out, host.size());
    }
    return asciiDomain(host, out);
}

}  // namespace korvane
