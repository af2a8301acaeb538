#pragma once
// UTC points in time and their RFC 3339 text.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kessa::base {

using Timestamp = std::chrono::sys_time<std::chrono::nanoseconds>;

// How the UTC offset is written: "Z" in the core's files and audit records, "+00:00" in the
// facade's records and its server's answers.
enum class UtcSuffix { Z, PlusZero };

Timestamp now_utc();

// "2026-12-14T09:30:00Z"; a fraction only when it is not zero, with the fewest of 3, 6 or 9
// digits that are exact.
std::string format_rfc3339(Timestamp t, UtcSuffix suffix = UtcSuffix::Z);

// Reads RFC 3339 date-time text ("T", "t" or a space between date and time, any number of
// fraction digits, "Z" or a numeric offset) and converts it to UTC; none when it is not one.
std::optional<Timestamp> parse_rfc3339(std::string_view text);

}  // namespace kessa::base
