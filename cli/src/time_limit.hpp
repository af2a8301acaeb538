#pragma once
// The time limit of one call, from KESSA_TIMEOUT: seconds as a decimal ("30", "2.5"), 0 for no
// limit; 30 s when the variable is unset or empty. Agents call `kessa` from scripts, so a stopped
// or stuck server must end the call instead of hanging it.
#include <string>

#include "kessa/base/result.hpp"
#include "transport.hpp"

namespace kessa::cli {

inline constexpr const char* kTimeLimitVariable = "KESSA_TIMEOUT";
inline constexpr std::chrono::seconds kDefaultTimeLimit{30};

// The limit `value` names (the variable's value, or null when it is unset); an error text when it
// is not a number of seconds.
base::Result<TimeLimit, std::string> parse_time_limit(const char* value);

// "30 s", "2.5 s": the limit as the error reports show it.
std::string describe(std::chrono::milliseconds limit);

}  // namespace kessa::cli
