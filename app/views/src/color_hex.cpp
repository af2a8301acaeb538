// Colours as "#rrggbb" text: the form of colour values in the configuration and the settings.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "kessa/app/views/theme.hpp"

namespace kessa::app::views::KessaTheme {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An unsigned base-16 parse as the standard library's does it: one optional sign, then at
// least one digit, nothing else. A minus is only accepted before zero ("-00000" is 0), since an
// unsigned number cannot be negative.
std::optional<std::uint32_t> parseUnsignedHex(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        const int digit = hexDigit(c);
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    if (negative && value != 0) return std::nullopt;
    return value;
}

// A component stored as a float (GdkRGBA keeps floats) may land a hair below n/255; this
// margin, far smaller than one step of 1/255, lets every n come back as itself.
constexpr double kFloatMargin = 1e-4;

}  // namespace

std::optional<Gdk::RGBA> colorFromHex(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    if (!text.empty() && text.front() == '#') text.remove_prefix(1);
    if (text.size() != 6) return std::nullopt;
    const auto value = parseUnsignedHex(text);
    if (!value) return std::nullopt;
    Gdk::RGBA color;
    color.set_rgba(((*value >> 16) & 0xff) / 255.0, ((*value >> 8) & 0xff) / 255.0, (*value & 0xff) / 255.0, 1.0);
    return color;
}

std::string hexFromColor(const Gdk::RGBA& color) {
    const double components[] = {color.get_red(), color.get_green(), color.get_blue()};
    int bytes[3];
    for (int i = 0; i < 3; ++i) {
        const double c = components[i];
        if (!std::isfinite(c) || c < 0.0 || c > 1.0) return "#e4e4e7";
        bytes[i] = static_cast<int>(c * 255.0 + kFloatMargin);
    }
    char out[8];
    std::snprintf(out, sizeof out, "#%02x%02x%02x", bytes[0], bytes[1], bytes[2]);
    return out;
}

}  // namespace kessa::app::views::KessaTheme
