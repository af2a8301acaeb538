#pragma once
// Fresh identifiers and time stamps of the application's records.
#include <optional>
#include <string>
#include <string_view>

#include "kessa/base/time.hpp"

namespace kessa::app::controller {

// A random version-4 UUID as upper-case hyphenated text.
std::string newId();

// `t` floored to whole seconds in UTC: "2026-01-31T09:05:00Z".
std::string timestampText(base::Timestamp t);
std::string timestampNow();

// ISO-8601 in whole seconds, as timestampText writes it: a date, "T", a time and a zone. A
// fraction of a second or any other shape gives none.
std::optional<base::Timestamp> wholeSecondStamp(std::string_view text);

}  // namespace kessa::app::controller
