// The readable stand-ins of the codes' colours: each has the contrast the
// reader page promises on its background, keeps its hue, and is the nearest
// colour of that hue that has it.
#include "codes/colours.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "codes/mirc.h"
#include "page/nicks.h"
#include "page/page.h"

namespace korvane {
namespace {

std::string hex(std::uint32_t rgb) {
    char text[8];
    std::snprintf(text, sizeof text, "#%06X", static_cast<unsigned>(rgb));
    return text;
}

// WCAG 2's figures, worked out here with the library's pow.
double referenceLuminance(std::uint32_t rgb) {
    const auto channel = [](std::uint32_t value) {
        const double c = value / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel((rgb >> 16) & 0xFF) + 0.7152 * channel((rgb >> 8) & 0xFF) +
           0.0722 * channel(rgb & 0xFF);
}

TEST(Colours, LuminanceIsWcagsForEveryByte) {
    for (std::uint32_t c = 0; c < 256; ++c) {
        for (const std::uint32_t rgb : {c << 16, c << 8, c, c * 0x010101u}) {
            EXPECT_NEAR(luminance(rgb), referenceLuminance(rgb), 1e-12) << hex(rgb);
        }
    }
    EXPECT_NEAR(contrast(0x000000, 0xFFFFFF), 21.0, 1e-9);
    EXPECT_NEAR(contrast(0x777777, 0xFFFFFF), 4.48, 0.01);
}

// The hue of a colour in degrees; none for a grey.
double hueOf(std::uint32_t rgb) {
    const double r = ((rgb >> 16) & 0xFF) / 255.0;
    const double g = ((rgb >> 8) & 0xFF) / 255.0;
    const double b = (rgb & 0xFF) / 255.0;
    const double hi = std::fmax(r, std::fmax(g, b));
    const double lo = std::fmin(r, std::fmin(g, b));
    const double d = hi - lo;
    if (d == 0) {
        return -1;
    }
    double h = hi == r   ? std::fmod((g - b) / d + 6, 6)
               : hi == g ? (b - r) / d + 2
                         : (r - g) / d + 4;
    return h * 60;
}

TEST(Colours, EveryPaletteColourIsShownReadableInEitherScheme) {
    struct Scheme {
        const char* name;
        std::uint32_t background;
        std::uint32_t SchemeColours::*shown;
    };
    for (const Scheme scheme : {Scheme{"light", kLightBackground, &SchemeColours::light},
                                Scheme{"dark", kDarkBackground, &SchemeColours::dark}}) {
        SCOPED_TRACE(scheme.name);
        for (int n = 0; n < kDefaultColourNumber; ++n) {
            const auto given = static_cast<std::uint32_t>(mircColour(n));
            const std::uint32_t shown = kReadableMirc[static_cast<std::size_t>(n)].*scheme.shown;
            SCOPED_TRACE("colour " + std::to_string(n) + " " + hex(given) + " shown " + hex(shown));
            EXPECT_GE(contrast(shown, scheme.background), kCodeContrast);
            if (contrast(given, scheme.background) >= kCodeContrast) {
                EXPECT_EQ(shown, given) << "a readable colour is left alone";
                continue;
            }
            // The same hue, within what rounding to bytes moves it.
            const double hue = hueOf(given);
            if (hue < 0) {
                EXPECT_LT(hueOf(shown), 0) << "a grey stays grey";
            } else {
                const double moved = std::fabs(hueOf(shown) - hue);
                EXPECT_LT(std::fmin(moved, 360 - moved), 3.0);
            }
            // Darker on the light page, lighter on the dark one, and no
            // further than it must: a step back fails.
            const bool light = scheme.background == kLightBackground;
            EXPECT_EQ(luminance(shown) < luminance(given), light);
            const std::uint32_t back =
                towardContrast(given, scheme.background, kCodeContrast - 0.05, !light);
            EXPECT_GT(light ? luminance(back) : -luminance(back),
                      light ? luminance(shown) : -luminance(shown));
        }
    }
}

TEST(Colours, TextOnABackgroundOfTheCodesIsReadable) {
    for (int bg = 0; bg < kDefaultColourNumber; ++bg) {
        const auto background = static_cast<std::uint32_t>(mircColour(bg));
        for (const std::uint32_t text : {kLightText, 0x000000u, 0xFFFFFFu, 0xFFFF00u, 0x00007Fu}) {
            const std::uint32_t shown = readableOn(text, background, kCodeContrast);
            EXPECT_GE(contrast(shown, background), kCodeContrast)
                << hex(text) << " on " << hex(background);
        }
    }
}

TEST(Colours, TheNickColoursAreReadableOnTheDarkPage) {
    for (std::size_t k = 0; k < kNickColours; ++k) {
        EXPECT_GE(contrast(kDarkNickPalette[k], kDarkBackground), kTextContrast)
            << hex(kDarkNickPalette[k]);
    }
    EXPECT_GE(contrast(kDarkText, kDarkBackground), kTextContrast);
}

}  // namespace
}  // namespace korvane
