#include "page/page.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "codes/colours.h"
#include "text/ascii.h"
#include "text/charset.h"
#include "text/host.h"
#include "text/htmlescape.h"

namespace korvane {

namespace {

using namespace std::string_view_literals;

// ---- Escaping ---------------------------------------------------------------

// Which escapings take a byte for special: one bit for each pair of
// context (element text or attribute value) and form of the text.
enum Special : std::uint8_t {
    kTextBytes = 1,
    kAttributeBytes = 2,
    kTextUtf8 = 4,
    kAttributeUtf8 = 8,
    kEverywhere = 15,
};

// Built from the list of what HTML needs escaped, rather than typed as 256
// numbers.
constexpr std::array<std::uint8_t, 256> makeSpecials() {
    std::array<std::uint8_t, 256> specials{};
    for (const char c : {'&', '<', '>'}) {
        specials[static_cast<unsigned char>(c)] = kEverywhere;
    }
    specials['"'] = kAttributeBytes | kAttributeUtf8;
    // The C0 controls and DEL: only TAB stays as it is.
    for (unsigned c = 0; c < 0x20; ++c) {
        specials[c] = kEverywhere;
    }
    specials['\t'] = 0;
    specials[0x7F] = kEverywhere;
    // The lead bytes of UTF-8 forms that may be C1 controls (C2 80 to C2
    // 9F) or noncharacters (U+FDD0 to U+FDEF, and U+xFFFE, U+xFFFF of every
    // plane).
    for (unsigned c : {0xC2u, 0xEFu, 0xF0u, 0xF1u, 0xF2u, 0xF3u, 0xF4u}) {
        specials[c] = kTextUtf8 | kAttributeUtf8;
    }
    return specials;
}
constexpr std::array<std::uint8_t, 256> kSpecials = makeSpecials();

static_assert(kSpecials['\t'] == 0 && kSpecials['\n'] == kEverywhere && kSpecials['a'] == 0 &&
                  kSpecials[0x80] == 0 && kSpecials['"'] == (kAttributeBytes | kAttributeUtf8),
              "the special bytes are the ones listed");

unsigned char byteAt(std::string_view s, std::size_t k) {
    return k < s.size() ? static_cast<unsigned char>(s[k]) : 0;
}

}  // namespace

std::size_t forbiddenSequence(std::string_view text, std::size_t k) {
    const unsigned char lead = byteAt(text, k);
    const unsigned char b1 = byteAt(text, k + 1);
    const unsigned char b2 = byteAt(text, k + 2);
    if (lead == 0xC2) {
        return b1 >= 0x80 && b1 <= 0x9F ? 2 : 0;
    }
    if (lead == 0xEF) {
        const bool fdd0 = b1 == 0xB7 && b2 >= 0x90 && b2 <= 0xAF;
        const bool fffe = b1 == 0xBF && (b2 == 0xBE || b2 == 0xBF);
        return fdd0 || fffe ? 3 : 0;
    }
    if (lead < 0xF0 || lead > 0xF4) {
        return 0;
    }
    const unsigned char b3 = byteAt(text, k + 3);
    return (b1 & 0x0F) == 0x0F && b2 == 0xBF && (b3 == 0xBE || b3 == 0xBF) ? 4 : 0;
}

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// The most one byte of text becomes: a control's picture, "&#x2400;".
constexpr std::size_t kEscapeGrowth = 8;

// Escapes all of `text` into `out`, which has room for kEscapeGrowth bytes
// for each of its bytes.
char* escapeInto(std::string_view text, char* out, std::uint8_t mask) {
    const auto put = [&out](std::string_view s) {
        std::memcpy(out, s.data(), s.size());
        out += s.size();
    };
    const HtmlEscapes& escapes =
        (mask & (kAttributeBytes | kAttributeUtf8)) != 0 ? kAttributeEscapes : kTextEscapes;
    std::size_t k = 0;
    while (k < text.size()) {
        const auto c = static_cast<unsigned char>(text[k]);
        if ((kSpecials[c] & mask) == 0) {
            *out++ = static_cast<char>(c);
            ++k;
            continue;
        }
        if (c < 0x80) {
            put(escapes[c].view());
            ++k;
            continue;
        }
        const std::size_t forbidden = forbiddenSequence(text, k);
        if (forbidden == 0) {
            *out++ = static_cast<char>(c);
            ++k;
        } else {
            put("&#xFFFD;"sv);
            k += forbidden;
        }
    }
    return out;
}

// In pieces that fit any writer's block, each ending before a byte that no
// sequence continues with, so that no sequence the escaping must see is cut.
void escape(std::string_view text, TextWriter& out, std::uint8_t mask) {
    constexpr std::size_t kPiece = 256;
    constexpr std::size_t kLongestSequence = 4;
    static_assert(kEscapeGrowth * (kPiece + kLongestSequence) <= kMinTextBlock);
    while (!text.empty()) {
        std::size_t n = std::min(text.size(), kPiece);
        while (n < text.size() && n < kPiece + kLongestSequence - 1 &&
               (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) {
            ++n;
        }
        char* room = out.reserve(kEscapeGrowth * n);
        out.commit(escapeInto(text.substr(0, n), room, mask));
        text.remove_prefix(n);
    }
}

// ---- The classic page -------------------------------------------------------

// The classic page's head, cut where a declared charset and the title go.
constexpr std::string_view kClassicHeadOpen = "<html>\n<head>\n"sv;
constexpr std::string_view kClassicTitleOpen = "\t<title>"sv;
constexpr std::string_view kClassicHeadRest =
    "</title>\n"
    "\t<meta name=GENERATOR content=Zuda Korvane 1.0>\n</head>\n\n<body>\n\n<p>\n"sv;
constexpr std::string_view kClassicTail = "</p>\n\n</body>\n\n</html>\n\n"sv;

// ---- The reader page --------------------------------------------------------

constexpr std::string_view kReaderHeadOpen =
    "<!DOCTYPE html>\n"
    "<html>\n"
    "<head>\n"sv;
constexpr std::string_view kViewport =
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"sv;

// Kept short, with no script: a monospace font for the aligned columns and
// ASCII art of logs; lines that wrap anywhere rather than scroll sideways,
// what wraps indented past the line numbers; the linked line highlighted;
// events quieter than the talk, and hidden with the joins, parts, quits and
// nick changes while the box is ticked; actions apart; the log's sessions
// parted by a rule; a dark scheme where the reader's system asks for one;
// the navigation and the box left out of print. The colours are checked for
// contrast in the tests.
constexpr std::string_view kStyle =
    "<style>\n"
    ":root{color-scheme:light dark}\n"
    "body{margin:0 auto;max-width:72rem;padding:0 .75rem;background:#fff;color:#1a1a1a;"
    "font:.95rem/1.45 ui-monospace,\"DejaVu Sans Mono\",Menlo,Consolas,monospace}\n"
    "h1{font:bold 1.25rem/1.3 system-ui,sans-serif;margin:1rem 0 .5rem;overflow-wrap:anywhere}\n"
    "nav,.quiet{font-family:system-ui,sans-serif;margin:.5rem 0}\n"
    "nav a{margin-right:1.25rem}\n"
    "main{margin:.5rem 0}\n"
    "main>div{white-space:pre-wrap;overflow-wrap:anywhere;tab-size:8;padding-left:5ch;"
    "text-indent:-5ch}\n"
    "main>div:target{background:#fff3b0}\n"
    "a{color:#0645ad}\n"
    ".n{display:inline-block;min-width:4ch;margin-right:1ch;text-indent:0;text-align:right;"
    "color:#6b6b6b;text-decoration:none;user-select:none}\n"
    ".n:hover{text-decoration:underline}\n"
    ".e{color:#6b6b6b}\n"
    ".act{font-style:italic}\n"
    ".status{border-top:1px solid;margin-top:.5rem}\n"
    "body:has(#quiet:checked) :is(.join,.part,.quit,.nick){display:none}\n"sv;
constexpr std::string_view kStyleEnd =
    "@media (prefers-color-scheme:dark){body{background:#17191c;color:#e3e3e3}"
    "main>div:target{background:#3d3508}a{color:#8ab4f8}.n,.e{color:#9ba1a8}}\n"
    "@media print{body{max-width:none;font-size:9pt}nav,.quiet{display:none}"
    "main>div{break-inside:avoid}main>div:target{background:none}a{color:inherit}}\n"
    "</style>\n"sv;

static_assert(kPageBackground == 0xFFFFFF && kTargetBackground == 0xFFF3B0 &&
                  kLightBackground == kPageBackground && kDarkBackground == 0x17191C &&
                  kLightText == 0x1A1A1A && kDarkText == 0xE3E3E3,
              "the stylesheet's backgrounds are the ones the palettes are checked against");

// The nick colours on the dark page: each lightened, as the codes' colours
// are, as far as body text needs.
constexpr std::array<std::uint32_t, kNickColours> makeDarkNickPalette() {
    std::array<std::uint32_t, kNickColours> out{};
    for (std::size_t k = 0; k < kNickColours; ++k) {
        out[k] = towardContrast(kNickPalette[k], kDarkBackground, kTextContrast, true);
    }
    return out;
}

}  // namespace

const std::array<std::uint32_t, kNickColours> kDarkNickPalette = makeDarkNickPalette();

namespace {

void writeHexColour(TextWriter& out, std::uint32_t rgb) {
    const char text[] = {'#',
                         kHex[(rgb >> 20) & 15],
                         kHex[(rgb >> 16) & 15],
                         kHex[(rgb >> 12) & 15],
                         kHex[(rgb >> 8) & 15],
                         kHex[(rgb >> 4) & 15],
                         kHex[rgb & 15]};
    out.writePlain(std::string_view(text, sizeof text));
}

void writeStyle(TextWriter& out) {
    out.write(kStyle);
    for (std::size_t k = 0; k < kNickColours; ++k) {
        char number[4];
        const auto printed = std::to_chars(number, number + sizeof number, k);
        out.writePlain(".c"sv);
        out.writePlain(std::string_view(number, static_cast<std::size_t>(printed.ptr - number)));
        out.writePlain("{color:light-dark("sv);
        writeHexColour(out, kNickPalette[k]);
        out.writePlain(","sv);
        writeHexColour(out, kDarkNickPalette[k]);
        out.write(")}\n"sv);
    }
    out.write(kStyleEnd);
}

// The box that hides the comings and goings, which the style sheet reads;
// a page with a style sheet of its own gets it too, for that one to read.
constexpr std::string_view kQuietControl =
    "<p class=\"quiet\"><input type=\"checkbox\" id=\"quiet\"> <label for=\"quiet\">Hide "
    "joins, parts, quits and nick changes</label></p>\n"sv;

// Text in UTF-8 on a page of another charset: its ASCII as it is, every
// other character as a reference, and what is no UTF-8 or no text as U+FFFD.
void writeAsReferences(TextWriter& out, std::string_view text) {
    for (std::size_t k = 0; k < text.size();) {
        std::size_t ascii = k;
        while (ascii < text.size() && static_cast<unsigned char>(text[ascii]) < 0x80) {
            ++ascii;
        }
        escapeText(text.substr(k, ascii - k), out, TextForm::Bytes);
        if (ascii == text.size()) {
            break;
        }
        const utf8::Char c = utf8::decodeAt(text, ascii);
        const bool shown = c.length != 0 && forbiddenSequence(text, ascii) == 0;
        char reference[16];
        const int n = std::snprintf(reference, sizeof reference, "&#x%X;",
                                    shown ? static_cast<unsigned>(c.code) : 0xFFFDu);
        out.write(std::string_view(reference, static_cast<std::size_t>(n)));
        k = ascii + (c.length != 0 ? c.length : 1);
    }
}

// The title, repaired as the log is where the page is UTF-8.
void writeTitle(TextWriter& out, const PageOptions& options, std::string_view title) {
    if (!options.repairUtf8()) {
        if (options.textIsUtf8) {
            writeAsReferences(out, title);
        } else {
            escapeText(title, out, TextForm::Bytes);
        }
        return;
    }
    constexpr std::size_t kPiece = 256;
    Utf8Repair repair;
    char repaired[Utf8Repair::kGrowth * (kPiece + 3) + Utf8Repair::kMaxInterrupt];
    for (std::size_t k = 0; k < title.size(); k += kPiece) {
        const std::string_view piece = title.substr(k, kPiece);
        char* end = repair.repair(piece.data(), piece.size(), repaired);
        if (k + kPiece >= title.size()) {
            end = repair.interrupt(end);
        }
        escapeText(std::string_view(repaired, static_cast<std::size_t>(end - repaired)), out,
                   TextForm::Utf8);
    }
}

// The links to the log before, the index and the log after; nothing where
// none is given.
void writeNavigation(TextWriter& out, const PageOptions& options) {
    if (options.prev.empty() && options.index.empty() && options.next.empty()) {
        return;
    }
    out.writePlain("<nav>"sv);
    const struct {
        std::string_view href;
        std::string_view open;
        std::string_view before;
        std::string_view label;
        std::string_view after;
        std::string_view fallback;
    } links[] = {
        {options.prev, "<a rel=\"prev\" href=\""sv, "&laquo; "sv, options.prevLabel, ""sv,
         "&larr; previous"sv},
        {options.index, "<a href=\""sv, ""sv, options.indexLabel, ""sv, "index"sv},
        {options.next, "<a rel=\"next\" href=\""sv, ""sv, options.nextLabel, " &raquo;"sv,
         "next &rarr;"sv},
    };
    bool first = true;
    for (const auto& link : links) {
        if (link.href.empty()) {
            continue;
        }
        if (!first) {
            out.writePlain(" "sv);
        }
        first = false;
        out.writePlain(link.open);
        escapeAttribute(link.href, out);
        out.writePlain("\">"sv);
        if (link.label.empty()) {
            out.writePlain(link.fallback);
        } else {
            out.writePlain(link.before);
            writeTitle(out, options, link.label);
            out.writePlain(link.after);
        }
        out.writePlain("</a>"sv);
    }
    out.write("</nav>\n"sv);
}

// Every byte of the address that is no URL code point, percent-encoded:
// the href then parses the same in a page of any charset, and holds
// nothing that the URL rules forbid. The host, which findLink() checked,
// goes in its ASCII form and keeps its brackets; a second '#' and a '%'
// without two hex digits are encoded too.
void writeHref(TextWriter& out, std::string_view address, bool addScheme) {
    static constexpr std::string_view kKept = "-._~!$'()*+,;=:@/?"sv;
    bool inHost = true;
    bool fragment = false;
    // Past "scheme://", where the host starts; a "www." address is all host
    // up to its first '/', '?' or '#'.
    const std::size_t scheme = address.find("://"sv);
    const std::size_t hostStart = addScheme || scheme == std::string_view::npos ? 0 : scheme + 3;
    for (std::size_t k = 0; k < address.size(); ++k) {
        if (k == hostStart && address[k] != '[') {
            // A Unicode name percent-encoded would be no valid host: its
            // labels go in their ASCII form, which every browser reads alike.
            const std::size_t end = std::min(address.find_first_of(":/?#"sv, k), address.size());
            char ascii[kMaxAsciiHost];
            if (const std::size_t size = asciiHost(address.substr(k, end - k), ascii); size != 0) {
                out.writePlain(std::string_view(ascii, size));
                k = end - 1;
                continue;
            }
        }
        const char c = address[k];
        const auto byte = static_cast<unsigned char>(c);
        if (k >= hostStart && (c == '/' || c == '?' || c == '#')) {
            inHost = false;
        }
        const bool alnum = isAsciiDigit(c) || isAsciiAlpha(c);
        bool keep = alnum || (byte < 0x80 && kKept.find(c) != std::string_view::npos);
        if (c == '&') {
            out.writePlain(kAttributeEscapes['&'].view());
            continue;
        }
        if ((c == '[' || c == ']') && inHost && k >= hostStart) {
            keep = true;
        }
        if (c == '#' && !fragment) {
            fragment = true;
            keep = true;
        }
        if (c == '%' && isHexDigit(byteAt(address, k + 1)) && isHexDigit(byteAt(address, k + 2))) {
            keep = true;
        }
        if (keep) {
            out.writePlain(address.substr(k, 1));
        } else {
            const char encoded[] = {'%', kHex[byte >> 4], kHex[byte & 15]};
            out.writePlain(std::string_view(encoded, sizeof encoded));
        }
    }
}

}  // namespace

void escapeText(std::string_view text, TextWriter& out, TextForm form) {
    escape(text, out, form == TextForm::Utf8 ? kTextUtf8 : kTextBytes);
}

void escapeAttribute(std::string_view text, TextWriter& out, TextForm form) {
    escape(text, out, form == TextForm::Utf8 ? kAttributeUtf8 : kAttributeBytes);
}

void writeHead(TextWriter& out, const PageOptions& options, std::string_view defaultTitle) {
    if (options.page == PageKind::Classic) {
        out.write(kClassicHeadOpen);
        if (!options.charset.empty()) {
            out.write("\t<meta charset="sv);
            out.write(options.charset);
            out.write(">\n"sv);
        }
        out.write(kClassicTitleOpen);
        if (options.title.empty()) {
            out.write("Untitled"sv);
        } else {
            writeTitle(out, options, options.title);
        }
        out.write(kClassicHeadRest);
        return;
    }
    const std::string_view title = options.title.empty() ? defaultTitle : options.title;
    out.write(kReaderHeadOpen);
    if (!options.charset.empty()) {
        out.writePlain("<meta charset=\""sv);
        out.writePlain(options.charset);
        out.write("\">\n"sv);
    }
    out.write(kViewport);
    out.writePlain("<title>"sv);
    writeTitle(out, options, title);
    out.write("</title>\n"sv);
    if (options.stylesheet.empty()) {
        writeStyle(out);
    } else {
        out.writePlain("<link rel=\"stylesheet\" href=\""sv);
        escapeAttribute(options.stylesheet, out);
        out.write("\">\n"sv);
    }
    out.write("</head>\n<body>\n<h1>"sv);
    writeTitle(out, options, title);
    out.write("</h1>\n"sv);
    writeNavigation(out, options);
    out.write(kQuietControl);
    out.write("<main>\n"sv);
}

void writeTail(TextWriter& out, const PageOptions& options) {
    if (options.page == PageKind::Classic) {
        out.write(kClassicTail);
        return;
    }
    out.write("</main>\n"sv);
    writeNavigation(out, options);
    out.write("</body>\n</html>\n"sv);
}

char* formatLineStart(char* out, std::uint64_t number, LineKind kind) {
    char digits[20];
    const auto printed = std::to_chars(digits, digits + sizeof digits, number);
    const std::string_view n(digits, static_cast<std::size_t>(printed.ptr - digits));
    const auto put = [&out](std::string_view text) {
        std::memcpy(out, text.data(), text.size());
        out += text.size();
    };
    put("<div id=\"L"sv);
    put(n);
    put(lineClassAttribute(kind));
    put("<a class=\"n\" href=\"#L"sv);
    put(n);
    put("\">"sv);
    put(n);
    // No blank after the number: a copied line starts with its own text.
    put("</a>"sv);
    return out;
}

void writeLineStart(TextWriter& out, std::uint64_t number, LineKind kind) {
    char* start = out.reserve(kMaxLineStart);
    out.commit(formatLineStart(start, number, kind));
}

char* formatNickStart(char* out, unsigned colour) {
    const std::string_view open = "<span class=\"c"sv;
    std::memcpy(out, open.data(), open.size());
    out += open.size();
    out = std::to_chars(out, out + 4, colour % kNickColours).ptr;
    std::memcpy(out, "\">", 2);
    return out + 2;
}

void writeLinkStart(TextWriter& out, std::string_view address, bool addScheme) {
    out.writePlain("<a href=\""sv);
    if (addScheme) {
        out.writePlain("http://"sv);
    }
    writeHref(out, address, addScheme);
    out.writePlain("\" rel=\"nofollow noopener\">"sv);
}

}  // namespace korvane
