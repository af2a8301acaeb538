#pragma once
// The application's log lines ("kessa: ..."): one line each on standard error, which the session
// manager hands to the system log.
#include <string_view>

namespace kessa::app::controller {

// Writes "kessa: ", `line` and a newline in one write, so lines of several threads never
// interleave.
void logLine(std::string_view line);

}  // namespace kessa::app::controller
