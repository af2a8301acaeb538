#pragma once
// The application's diagnostic lines: "kessa: " and the text, one line on standard error.
#include <string_view>

namespace kessa::app::controller {

void diagnostic(std::string_view text);

}  // namespace kessa::app::controller
