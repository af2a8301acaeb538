#pragma once
// Links in terminal text: what counts as one, and which of them a click may open.
#include <span>
#include <string_view>

namespace kessa::app::views {

// Web and mail addresses as they appear in terminal output.
inline constexpr std::string_view kLinkPattern =
    R"((?:https?://|mailto:)[[:alnum:]\-._~:/?#\[\]@!$&'*+,;=%]+[[:alnum:]/_~#=&%-])";

// Whether `uri` begins with one of `schemes` (each written lower case with its ":" or "://"),
// in any case, and has more after it.
bool hasOneOfSchemes(std::string_view uri, std::span<const std::string_view> schemes);

// Whether `uri` is an http, https or mailto address (scheme in any case); anything else a
// program prints (file:, custom handlers) is never opened.
bool isOpenableLink(std::string_view uri);

}  // namespace kessa::app::views
