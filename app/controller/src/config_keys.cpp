#include "kessa/app/controller/config_keys.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace kessa::app::controller {

std::span<const ConfigKey> configKeys() { return detail::kConfigKeys; }

std::optional<double> parseConfigNumber(std::string_view text) {
    // A written sign is allowed ("+15"); from_chars takes "-" only.
    if (text.starts_with('+') && text.size() > 1 && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
    double value = 0;
    const char* last = text.data() + text.size();
    auto [end, error] = std::from_chars(text.data(), last, value, std::chars_format::general);
    if (error != std::errc() || end != last || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace kessa::app::controller
