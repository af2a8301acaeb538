#pragma once
// Byte counts on benchmark command lines: a whole number with an optional K, M or G (powers of 1024).
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace bench_support {

inline std::optional<std::uint64_t> parse_size(std::string_view text) {
    std::uint64_t n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    const std::string_view unit(end, static_cast<std::size_t>(text.data() + text.size() - end));
    if (unit.empty()) return n;
    if (unit == "K" || unit == "k") return n << 10;
    if (unit == "M" || unit == "m") return n << 20;
    if (unit == "G" || unit == "g") return n << 30;
    return std::nullopt;
}

}  // namespace bench_support
