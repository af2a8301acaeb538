#pragma once
// Text a page or a program chooses (a page's address, a folder a shell reports), shown on one
// line. It can be megabytes long, and a label or entry lays out all of it at every change; what
// a person can read of one line is far shorter, so the rest is cut.
#include <cstddef>
#include <string>
#include <string_view>

namespace kessa::app::views {

// Well past the width of any pane (about 100 characters at 11 pt on a wide screen), so nothing
// a person can see is lost, and small enough to lay out in no time.
inline constexpr std::size_t kShownLineChars = 1000;

// The first `maxChars` characters of `text`, with "…" in place of the rest when it is longer.
std::string shownLine(std::string_view text, std::size_t maxChars = kShownLineChars);

}  // namespace kessa::app::views
