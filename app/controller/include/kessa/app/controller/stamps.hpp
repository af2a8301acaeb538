#pragma once
// Fresh identifiers and time stamps of the application's records.
#include <string>

#include "kessa/base/time.hpp"

namespace kessa::app::controller {

// A random version-4 UUID as upper-case hyphenated text.
std::string newId();

// `t` floored to whole seconds in UTC: "2026-01-31T09:05:00Z".
std::string timestampText(base::Timestamp t);
std::string timestampNow();

}  // namespace kessa::app::controller
