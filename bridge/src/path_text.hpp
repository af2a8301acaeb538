#pragma once
// Texts that callers hand over as paths (a workspace's folder, a shell): they end up as C strings,
// where a NUL would silently cut them short and name another file, so they are refused whole.
#include <string_view>

namespace kessa::bridge::detail {

inline bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

inline constexpr std::string_view kFolderHoldsNul = "Workspace folder contains a NUL character";

}  // namespace kessa::bridge::detail
