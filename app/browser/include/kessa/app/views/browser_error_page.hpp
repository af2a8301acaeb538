#pragma once
// The page a browser pane shows when a load fails: dark, "Unable to Connect", the error's
// description, the address as plain text, "Error N", and a "Retry" button that reloads.
#include <string>
#include <string_view>

namespace kessa::app::views {

// Ampersand, angle brackets and both quotes as character references.
std::string htmlEscaped(std::string_view text);

std::string errorPageHtml(std::string_view description, std::string_view address, int code);

}  // namespace kessa::app::views
