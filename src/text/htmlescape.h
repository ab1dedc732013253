// The one table of what an ASCII byte of text becomes in HTML, in the form
// for element text and the one for a double-quoted attribute value: '&',
// '<' and '>' as references ('"' too in an attribute), the C0 controls but
// TAB and DEL as their Control Pictures (U+2400 on, U+2421 for DEL), which
// a page may not hold as they are, and every other byte as itself.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace korvane {

// What one byte becomes, in a fixed room of eight bytes, so that a scan may
// copy the room whole and move on by `size`.
struct HtmlEscape {
    char text[8];
    std::size_t size;

    constexpr std::string_view view() const { return {text, size}; }
};

using HtmlEscapes = std::array<HtmlEscape, 128>;

constexpr HtmlEscapes makeHtmlEscapes(bool attribute) {
    HtmlEscapes escapes{};
    constexpr char kHex[] = "0123456789ABCDEF";
    const auto set = [&escapes](unsigned c, std::string_view ref) {
        HtmlEscape& e = escapes[c];
        for (std::size_t k = 0; k < ref.size(); ++k) {
            e.text[k] = ref[k];
        }
        e.size = ref.size();
    };
    for (unsigned c = 0; c < 128; ++c) {
        escapes[c].text[0] = static_cast<char>(c);
        escapes[c].size = 1;
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
            const unsigned picture = c == 0x7F ? 0x21 : c;
            const char ref[] = {'&', '#', 'x', '2', '4', kHex[picture >> 4], kHex[picture & 15],
                                ';'};
            set(c, std::string_view(ref, sizeof ref));
        }
    }
    set('&', "&amp;");
    set('<', "&lt;");
    set('>', "&gt;");
    if (attribute) {
        set('"', "&quot;");
    }
    return escapes;
}

inline constexpr HtmlEscapes kTextEscapes = makeHtmlEscapes(false);
inline constexpr HtmlEscapes kAttributeEscapes = makeHtmlEscapes(true);

static_assert(kTextEscapes['"'].view() == "\"" && kAttributeEscapes['"'].view() == "&quot;" &&
                  kTextEscapes['\t'].view() == "\t" && kTextEscapes[0x7F].view() == "&#x2421;",
              "the escapes are the ones listed");

}  // namespace korvane
