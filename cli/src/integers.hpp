#pragma once
// The client's strict number words: decimal digits after an optional sign, leading zeros
// allowed, never octal or hexadecimal, no white space, no overflow.
#include <cstdint>
#include <string>
#include <string_view>

#include "kessa/base/result.hpp"

namespace kessa::cli {

// Unsigned 64-bit: digits after an optional "+".
base::Result<std::uint64_t, std::string> parse_count(std::string_view word);

// Signed 32-bit: digits after an optional "+" or "-", read as a signed 64-bit number first.
base::Result<std::int32_t, std::string> parse_priority(std::string_view word);

}  // namespace kessa::cli
