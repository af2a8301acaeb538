#pragma once
// Paths inside the double-quoted strings of a Seatbelt profile.
#include <string>
#include <string_view>

namespace kessa::core {

// Makes `text` safe inside a double-quoted SBPL string: backslashes are doubled, then double
// quotes get a backslash. Nothing else changes, so the string names exactly the path given.
std::string escape_sbpl_path(std::string_view text);

}  // namespace kessa::core
