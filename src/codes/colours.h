// The colours of the codes and how readable they are: the mIRC palette, the
// contrast ratio of WCAG 2, and the readable stand-ins that the reader page
// shows in place of colours that would vanish into its background. All of it
// is constexpr, so that the stand-ins for the palette are worked out once,
// by the compiler.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace korvane {

// Colours 0 to 15, as the clients that brought these codes show them, then
// 16 to 98, the extended palette of the modern IRC formatting documentation:
// six rows of twelve hues, darkest first, then eleven greys. 99 is the
// default colour and has no value.
inline constexpr std::array<std::uint32_t, 99> kMircPalette = {
    0xFFFFFF, 0x000000, 0x00007F, 0x009300, 0xFF0000, 0x7F0000, 0x9C009C, 0xFC7F00,  // 0
    0xFFFF00, 0x00FC00, 0x009393, 0x00FFFF, 0x0000FC, 0xFF00FF, 0x7F7F7F, 0xD2D2D2,  // 8
    0x470000, 0x472100, 0x474700, 0x324700, 0x004700, 0x00472C,                      // 16
    0x004747, 0x002747, 0x000047, 0x2E0047, 0x470047, 0x47002A,                      //
    0x740000, 0x743A00, 0x747400, 0x517400, 0x007400, 0x007449,                      // 28
    0x007474, 0x004074, 0x000074, 0x4B0074, 0x740074, 0x740045,                      //
    0xB50000, 0xB56300, 0xB5B500, 0x7DB500, 0x00B500, 0x00B571,                      // 40
    0x00B5B5, 0x0063B5, 0x0000B5, 0x7500B5, 0xB500B5, 0xB5006B,                      //
    0xFF0000, 0xFF8C00, 0xFFFF00, 0xB2FF00, 0x00FF00, 0x00FFA0,                      // 52
    0x00FFFF, 0x008CFF, 0x0000FF, 0xA500FF, 0xFF00FF, 0xFF0098,                      //
    0xFF5959, 0xFFB459, 0xFFFF71, 0xCFFF60, 0x6FFF6F, 0x65FFC9,                      // 64
    0x6DFFFF, 0x59B4FF, 0x5959FF, 0xC459FF, 0xFF66FF, 0xFF59BC,                      //
    0xFF9C9C, 0xFFD39C, 0xFFFF9C, 0xE2FF9C, 0x9CFF9C, 0x9CFFDB,                      // 76
    0x9CFFFF, 0x9CD3FF, 0x9C9CFF, 0xDC9CFF, 0xFF9CFF, 0xFF94D3,                      //
    0x000000, 0x131313, 0x282828, 0x363636, 0x4D4D4D, 0x656565,                      // 88
    0x818181, 0x9F9F9F, 0xBCBCBC, 0xE2E2E2, 0xFFFFFF,
};

// The reader page's backgrounds in its two schemes, and its text on them.
inline constexpr std::uint32_t kLightBackground = 0xFFFFFF;
inline constexpr std::uint32_t kDarkBackground = 0x17191C;
inline constexpr std::uint32_t kLightText = 0x1A1A1A;
inline constexpr std::uint32_t kDarkText = 0xE3E3E3;

// What WCAG 2 asks of large text and of the parts of a page that are not
// text; a code's colour, shown over a word or two, gets at least this.
inline constexpr double kCodeContrast = 3.0;
// What it asks of body text: the nicks get this.
inline constexpr double kTextContrast = 4.5;

namespace colours {

constexpr double channel(std::uint32_t rgb, unsigned shift) {
    return static_cast<double>((rgb >> shift) & 0xFF) / 255.0;
}

// a^(1/5) for a in (0, 1], by Newton's steps down from 1.
constexpr double fifthRoot(double a) {
    double y = 1.0;
    for (int k = 0; k < 60; ++k) {
        const double y4 = y * y * y * y;
        y -= (y4 * y - a) / (5.0 * y4);
    }
    return y;
}

// An sRGB byte as linear light, as WCAG 2 defines relative luminance:
// x^2.4 is x^2 times the fifth root of x^2.
constexpr std::array<double, 256> makeLinear() {
    std::array<double, 256> linear{};
    for (unsigned c = 0; c < 256; ++c) {
        const double v = static_cast<double>(c) / 255.0;
        if (v <= 0.04045) {
            linear[c] = v / 12.92;
        } else {
            const double x = (v + 0.055) / 1.055;
            linear[c] = x * x * fifthRoot(x * x);
        }
    }
    return linear;
}
inline constexpr std::array<double, 256> kLinear = makeLinear();

constexpr double min3(double a, double b, double c) {
    return a < b ? (a < c ? a : c) : (b < c ? b : c);
}
constexpr double max3(double a, double b, double c) {
    return a > b ? (a > c ? a : c) : (b > c ? b : c);
}

// Hue (0 to 6), saturation and lightness, as CSS's hsl() has them.
struct Hsl {
    double h = 0;
    double s = 0;
    double l = 0;
};

constexpr Hsl hslOf(std::uint32_t rgb) {
    const double r = channel(rgb, 16);
    const double g = channel(rgb, 8);
    const double b = channel(rgb, 0);
    const double hi = max3(r, g, b);
    const double lo = min3(r, g, b);
    Hsl out;
    out.l = (hi + lo) / 2;
    const double d = hi - lo;
    if (d == 0) {
        return out;
    }
    out.s = out.l > 0.5 ? d / (2 - hi - lo) : d / (hi + lo);
    if (hi == r) {
        out.h = (g - b) / d + (g < b ? 6 : 0);
    } else if (hi == g) {
        out.h = (b - r) / d + 2;
    } else {
        out.h = (r - g) / d + 4;
    }
    return out;
}

constexpr std::uint32_t byteOf(double v) {
    const double scaled = v * 255.0 + 0.5;
    return scaled <= 0 ? 0 : scaled >= 255 ? 255 : static_cast<std::uint32_t>(scaled);
}

constexpr double hueChannel(double p, double q, double t) {
    t = t < 0 ? t + 6 : t >= 6 ? t - 6 : t;
    if (t < 1) {
        return p + (q - p) * t;
    }
    if (t < 3) {
        return q;
    }
    if (t < 4) {
        return p + (q - p) * (4 - t);
    }
    return p;
}

constexpr std::uint32_t rgbOf(const Hsl& c) {
    const double q = c.l < 0.5 ? c.l * (1 + c.s) : c.l + c.s - c.l * c.s;
    const double p = 2 * c.l - q;
    return byteOf(hueChannel(p, q, c.h + 2)) << 16 | byteOf(hueChannel(p, q, c.h)) << 8 |
           byteOf(hueChannel(p, q, c.h - 2));
}

}  // namespace colours

// WCAG 2's relative luminance of 0xRRGGBB, from 0 (black) to 1 (white).
constexpr double luminance(std::uint32_t rgb) {
    return 0.2126 * colours::kLinear[(rgb >> 16) & 0xFF] +
           0.7152 * colours::kLinear[(rgb >> 8) & 0xFF] + 0.0722 * colours::kLinear[rgb & 0xFF];
}

// Their contrast ratio, from 1 to 21, whichever is the lighter.
constexpr double contrast(std::uint32_t a, std::uint32_t b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return la > lb ? (la + 0.05) / (lb + 0.05) : (lb + 0.05) / (la + 0.05);
}

// `rgb` where it has `ratio` against `background`; else the colour of the
// same hue and saturation, darker (or lighter, where `lighter`), that is
// nearest to it and has. Black and white are the ends: one of them has any
// ratio up to 4.58 against any background.
constexpr std::uint32_t towardContrast(std::uint32_t rgb, std::uint32_t background, double ratio,
                                       bool lighter) {
    if (contrast(rgb, background) >= ratio) {
        return rgb;
    }
    colours::Hsl c = colours::hslOf(rgb);
    // Each channel grows with the lightness: the ratio changes one way
    // along the search.
    double pass = lighter ? 1.0 : 0.0;
    double fail = c.l;
    // Halving the range 20 times leaves it far below what a byte of a
    // channel tells apart.
    for (int k = 0; k < 20; ++k) {
        c.l = (pass + fail) / 2;
        if (contrast(colours::rgbOf(c), background) >= ratio) {
            pass = c.l;
        } else {
            fail = c.l;
        }
    }
    c.l = pass;
    return colours::rgbOf(c);
}

// The nearer of the two ways, for text on a background that a code gave.
constexpr std::uint32_t readableOn(std::uint32_t rgb, std::uint32_t background, double ratio) {
    const std::uint32_t darker = towardContrast(rgb, background, ratio, false);
    const std::uint32_t lighter = towardContrast(rgb, background, ratio, true);
    const bool darkerPasses = contrast(darker, background) >= ratio;
    const bool lighterPasses = contrast(lighter, background) >= ratio;
    if (darkerPasses != lighterPasses) {
        return darkerPasses ? darker : lighter;
    }
    const double l = colours::hslOf(rgb).l;
    return l - colours::hslOf(darker).l <= colours::hslOf(lighter).l - l ? darker : lighter;
}

// What a code's colour is shown as on the reader page, in each scheme.
struct SchemeColours {
    std::uint32_t light = 0;
    std::uint32_t dark = 0;
};

constexpr SchemeColours schemeColours(std::uint32_t rgb) {
    return {towardContrast(rgb, kLightBackground, kCodeContrast, false),
            towardContrast(rgb, kDarkBackground, kCodeContrast, true)};
}

constexpr std::array<SchemeColours, 99> makeReadableMirc() {
    std::array<SchemeColours, 99> out{};
    for (std::size_t k = 0; k < out.size(); ++k) {
        out[k] = schemeColours(kMircPalette[k]);
    }
    return out;
}
// The palette's stand-ins, worked out once; a hex colour's are worked out
// as its span is made.
inline constexpr std::array<SchemeColours, 99> kReadableMirc = makeReadableMirc();

static_assert(kReadableMirc[0].light != 0xFFFFFF && kReadableMirc[1].light == 0x000000,
              "white gives way on a white page, black stays");
static_assert(kReadableMirc[1].dark != 0x000000 && kReadableMirc[0].dark == 0xFFFFFF,
              "black gives way on a dark page, white stays");

// A code's colour on the reader page: the palette's from the table.
constexpr SchemeColours readableColours(std::uint32_t rgb) {
    for (std::size_t k = 0; k < kMircPalette.size(); ++k) {
        if (kMircPalette[k] == rgb) {
            return kReadableMirc[k];
        }
    }
    return schemeColours(rgb);
}

}  // namespace korvane
