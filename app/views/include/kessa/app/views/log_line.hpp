#pragma once
// The application's log lines ("kessa: ..."): one line each on standard error.
#include <string_view>

namespace kessa::app::views {

// Writes `line` and a newline in one write, so lines of several threads never interleave.
void logLine(std::string_view line);

}  // namespace kessa::app::views
