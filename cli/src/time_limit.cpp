#include "time_limit.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include <fmt/format.h>

namespace kessa::cli {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits with an optional fraction ("30", "0.25", "2."); no sign, exponent or white space.
bool is_decimal(std::string_view text) {
    std::size_t digits = 0, dots = 0;
    for (char c : text) {
        if (is_digit(c))
            ++digits;
        else if (c == '.' && ++dots == 1)
            continue;
        else
            return false;
    }
    return digits > 0;
}

// Past this a limit is as good as none; it keeps the milliseconds far from overflowing.
constexpr double kLongestSeconds = 1e9;

}  // namespace

base::Result<TimeLimit, std::string> parse_time_limit(const char* value) {
    if (!value || !*value) return TimeLimit{kDefaultTimeLimit};
    const std::string_view text(value);
    if (!is_decimal(text))
        return base::Err(fmt::format("{} must be a number of seconds (0 for no limit), not \"{}\"", kTimeLimitVariable,
                                     text));
    double seconds = 0;
    std::from_chars(text.data(), text.data() + text.size(), seconds, std::chars_format::fixed);
    seconds = std::min(seconds, kLongestSeconds);
    if (seconds == 0) return TimeLimit{};
    // A positive limit below a millisecond still waits a millisecond rather than none.
    return TimeLimit{std::chrono::milliseconds(std::max<long long>(1, std::llround(seconds * 1000)))};
}

std::string describe(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) return fmt::format("{} s", limit.count() / 1000);
    return fmt::format("{:g} s", static_cast<double>(limit.count()) / 1000);
}

}  // namespace kessa::cli
