#pragma once
// The sidebar's own style rules (badges, the workspace list without a selection highlight,
// avatars, history rows), on top of the theme's colours.
#include <string_view>

namespace kessa::app::views::sidebar_style {

inline constexpr std::string_view kSandboxBadge = "kessa-sandbox-badge";
inline constexpr std::string_view kCountBadge = "kessa-count-badge";
inline constexpr std::string_view kPulseA = "kessa-pulse-a";
inline constexpr std::string_view kPulseB = "kessa-pulse-b";
inline constexpr std::string_view kPortBadge = "kessa-port-badge";
inline constexpr std::string_view kWorkspaceList = "kessa-workspace-list";
inline constexpr std::string_view kActiveRow = "kessa-active-row";
inline constexpr std::string_view kAvatar = "kessa-avatar";
inline constexpr std::string_view kAvatarActive = "kessa-avatar-active";
inline constexpr std::string_view kAvatarSandboxed = "kessa-avatar-sandboxed";
inline constexpr std::string_view kAvatarDot = "kessa-avatar-dot";
inline constexpr std::string_view kHistoryRow = "kessa-history-row";
inline constexpr std::string_view kHistoryRowHover = "kessa-history-row-hover";
inline constexpr std::string_view kSmallButton = "kessa-small-button";

// Adds the rules to the default display once; the theme's named colours resolve through it.
void install();

}  // namespace kessa::app::views::sidebar_style
