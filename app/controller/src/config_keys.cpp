/*
 * Reads the numbers written in configuration values and checks them against a key's kind and
 * range. Both public checks go through readNumber, so a text is accepted exactly when no problem
 * is reported for it.
 */
#include "kessa/app/controller/config_keys.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace kessa::app::controller {

std::span<const ConfigKey> configKeys() { return detail::kConfigKeys; }

// "+15" gives 15, while "+-5" keeps its plus and fails.
std::optional<double> parseConfigNumber(std::string_view text) {
    // A written sign is allowed ("+15"); from_chars takes "-" only.
    if (text.starts_with('+') && text.size() > 1 && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
    double value = 0;
    const char* last = text.data() + text.size();
    auto [end, error] = std::from_chars(text.data(), last, value, std::chars_format::general);
    // The whole text must be used, so "12px" and "12 " fail. from_chars also accepts "inf" and
    // "nan", which the finite check turns away.
    if (error != std::errc() || end != last || !std::isfinite(value)) return std::nullopt;
    return value;
}

namespace {

enum class Reading { taken, notANumber, notWhole, outOfRange };

// Sets value even when the result is outOfRange, so callers must look at the result first. Both
// limits are inclusive.
Reading readNumber(const ConfigKey& key, std::string_view text, double& value) {
    const auto number = parseConfigNumber(text);
    if (!number) return Reading::notANumber;
    if (key.kind == ConfigKind::wholeNumber) {
        // Written as digits only ("-" allowed): "2500.0", "2.5e3" and "+90" are no whole numbers.
        long long whole = 0;
        const char* last = text.data() + text.size();
        // "2500.0" passed the first parse, but this one stops at the dot and gives notWhole.
        auto [end, error] = std::from_chars(text.data(), last, whole);
        if (error != std::errc() || end != last) return Reading::notWhole;
        value = static_cast<double>(whole);
    } else {
        value = *number;
    }
    return value < key.minimum || value > key.maximum ? Reading::outOfRange : Reading::taken;
}

std::string rangeText(const ConfigKey& key) {
    if (key.minimum == detail::kAnyPositive) return "above 0";
    if (std::isfinite(key.minimum) && std::isfinite(key.maximum)) return fmt::format("{} to {}", key.minimum, key.maximum);
    if (std::isfinite(key.minimum)) return fmt::format("at least {}", key.minimum);
    // Reached only when the minimum is not finite.
    return fmt::format("at most {}", key.maximum);
}

}  // namespace

std::optional<double> configNumberIn(const ConfigKey& key, std::string_view text) {
    double value = 0;
    if (readNumber(key, text, value) != Reading::taken) return std::nullopt;
    return value;
}

std::optional<std::string> configNumberProblem(const ConfigKey& key, std::string_view text) {
    double value = 0;
    switch (readNumber(key, text, value)) {
    case Reading::taken: return std::nullopt;
    case Reading::notANumber: return "is not a number";
    case Reading::notWhole: return "is not a whole number";
    case Reading::outOfRange: return "is out of range (" + rangeText(key) + ")";
    }
    return std::nullopt;
}

}  // namespace kessa::app::controller
