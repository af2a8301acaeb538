/*
 * Checks the conversion between six-digit hex text and a colour in both directions, without a
 * window. A table fixes which texts parse and which give no colour, a loop sends each byte value
 * through both functions, and a last set pins how fractions are cut and what out-of-range
 * components give.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "kessa/app/views/theme.hpp"

namespace {

using kessa::app::views::KessaTheme::colorFromHex;
using kessa::app::views::KessaTheme::hexFromColor;

Gdk::RGBA rgba(double r, double g, double b) {
    Gdk::RGBA c;
    c.set_rgba(r, g, b, 1.0);
    return c;
}

struct HexCase {
    const char* text;
    int rgb;  // -1: no colour
};

TEST(ColorFromHex, ParsesTheSixDigitForms) {
    // Blanks at either end and one leading # are dropped, and six characters must remain. A sign
    // may take one of the six places: +fffff gives 0x0fffff and -00000 gives 0, while -00001 is
    // negative and gives no colour.
    const HexCase cases[] = {
        {"#E4E4E7", 0xe4e4e7},  {"e4e4e7", 0xe4e4e7},      {"  #e4e4e7 \n", 0xe4e4e7},
        {"\te4e4e7\r\n", 0xe4e4e7}, {"#000000", 0x000000}, {"#ffffff", 0xffffff},
        {"#fff", -1},           {"#e4e4e7ff", -1},         {"", -1},
        {"#", -1},              {"#gggggg", -1},           {"##e4e4e7", -1},
        {"e4 e4e7", -1},        {"0xffff", -1},            {"+fffff", 0x0fffff},
        {"#+fffff", 0x0fffff},  {"-00000", 0},             {"-00001", -1},
        {"+-ffff", -1},         {"ffff+f", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto color = colorFromHex(c.text);
        if (c.rgb < 0) {
            EXPECT_FALSE(color.has_value());
            continue;
        }
        ASSERT_TRUE(color.has_value());
        EXPECT_FLOAT_EQ(color->get_red(), ((c.rgb >> 16) & 0xff) / 255.0f);
        EXPECT_FLOAT_EQ(color->get_green(), ((c.rgb >> 8) & 0xff) / 255.0f);
        EXPECT_FLOAT_EQ(color->get_blue(), (c.rgb & 0xff) / 255.0f);
        EXPECT_FLOAT_EQ(color->get_alpha(), 1.0f);
    }
}

TEST(HexFromColor, EveryComponentValueRoundTrips) {
    for (int v = 0; v < 256; ++v) {
        char text[8];
        // Eight bytes hold the #, six digits and the closing null. The three channels differ so
        // that a swap would show: v = 100 gives 100, 155 and 700 % 256 = 188, which is #649bbc.
        std::snprintf(text, sizeof text, "#%02x%02x%02x", v, 255 - v, (v * 7) % 256);
        const auto color = colorFromHex(text);
        ASSERT_TRUE(color.has_value()) << text;
        EXPECT_EQ(hexFromColor(*color), text);
        // Upper case comes back in lower case.
        std::string upper = text;
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(hexFromColor(*colorFromHex(upper)), text);
    }
}

TEST(HexFromColor, TruncatesAndFallsBack) {
    // Components are cut, not rounded: 0.999 * 255 = 254.7 becomes fe, and below 0.5 * 255 = 127.5
    // becomes 7f.
    EXPECT_EQ(hexFromColor(rgba(0.999, 0.999, 0.999)), "#fefefe");
    EXPECT_EQ(hexFromColor(rgba(1, 1, 1)), "#ffffff");
    EXPECT_EQ(hexFromColor(rgba(0, 0, 0)), "#000000");
    EXPECT_EQ(hexFromColor(rgba(0.5, 0.25, 0.999)), "#7f3ffe");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // One component that is not a number, above 1 or below 0 turns the whole result into the
    // fallback colour; the valid components are not kept.
    EXPECT_EQ(hexFromColor(rgba(nan, 0, 0)), "#e4e4e7");
    EXPECT_EQ(hexFromColor(rgba(0, 1.5, 0)), "#e4e4e7");
    EXPECT_EQ(hexFromColor(rgba(0, 0, -0.2)), "#e4e4e7");
}

}  // namespace
