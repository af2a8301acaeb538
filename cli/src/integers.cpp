/*
 * Reads number words by taking off at most one sign and passing the rest to one digit loop, which
 * checks its limit before each step. Counts may use the whole unsigned 64-bit range; priorities
 * are read as signed 64-bit numbers and then narrowed to 32 bits. A failure comes back as text,
 * which collect puts into its "invalid value" report.
 */
#include "integers.hpp"

#include <limits>

#include <fmt/format.h>

namespace kessa::cli {
namespace {

constexpr std::string_view kEmpty = "cannot parse integer from empty string";
constexpr std::string_view kInvalidDigit = "invalid digit found in string";

// The magnitude of the digits, or a reason; `limit` is the largest magnitude allowed.
base::Result<std::uint64_t, std::string> magnitude(std::string_view digits, std::uint64_t limit,
                                                   std::string_view too_far) {
    // A lone "+" or "-" ends here: it was not empty to the caller, but has no digits left.
    if (digits.empty()) return base::Err(std::string(kInvalidDigit));
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return base::Err(std::string(kInvalidDigit));
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so the product cannot wrap. With limit 25 and value 2, digit
        // 5 gives (25 - 5) / 10 = 2 and passes; digit 6 gives 19 / 10 = 1 and is refused.
        if (value > (limit - digit) / 10) return base::Err(std::string(too_far));
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

base::Result<std::uint64_t, std::string> parse_count(std::string_view word) {
    if (word.empty()) return base::Err(std::string(kEmpty));
    // One sign at most: the second "+" of "++1" fails as a digit.
    if (word.front() == '+') word.remove_prefix(1);
    return magnitude(word, std::numeric_limits<std::uint64_t>::max(), "number too large to fit in target type");
}

base::Result<std::int32_t, std::string> parse_priority(std::string_view word) {
    if (word.empty()) return base::Err(std::string(kEmpty));
    bool negative = word.front() == '-';
    if (negative || word.front() == '+') word.remove_prefix(1);
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    auto m = negative ? magnitude(word, kMax + 1, "number too small to fit in target type")
                      : magnitude(word, kMax, "number too large to fit in target type");
    if (!m) return base::Err(m.error());
    // Two's complement: the magnitude kMax + 1 is the smallest signed 64-bit number.
    std::int64_t value = negative ? static_cast<std::int64_t>(0 - *m) : static_cast<std::int64_t>(*m);
    // The 64-bit step lets the report name the number: 3000000000 gets the range text, while
    // 9223372036854775808 was already refused above as too large.
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return base::Err(fmt::format("{} is not in {}..={}", value, std::numeric_limits<std::int32_t>::min(),
                                     std::numeric_limits<std::int32_t>::max()));
    return static_cast<std::int32_t>(value);
}

}  // namespace kessa::cli
