#pragma once
// What the window says of a workspace's sandbox when its running shells are not under the policy
// it shows: a policy reaches only the shells started after it, until the workspace is restarted.
#include <optional>
#include <string>
#include <string_view>

#include "kessa/app/controller/sandbox_policies.hpp"

namespace kessa::app::views {

// What the questions before a workspace's terminals are closed and started again (Convert to
// Sandbox, Remove Sandbox, new sandbox settings) say is lost and what is kept: the shell's history
// file is the sandbox's own inside it, seeded once from the user's, and the user's outside.
inline constexpr std::string_view kRespawnLosses =
    "running processes and scroll position will be lost. Command history is kept: a sandboxed shell keeps its "
    "own, started from a copy of yours.";

// The sentence for the sandbox panel and the badge's tooltip; none when every running shell is
// under the policy in force (`sandboxed`: the workspace has one, switched on).
std::optional<std::string> sandboxShellsNotice(bool sandboxed, const controller::ShellConfinement& shells);

// The sidebar row's sandbox badge.
struct SandboxBadge {
    std::string text;     // "sandbox", "sandbox: restart" or "sandbox off: restart"
    std::string tooltip;  // the notice; empty beside "sandbox"
    friend bool operator==(const SandboxBadge&, const SandboxBadge&) = default;
};
// None for a workspace without a sandbox whose running shells are all unconfined.
std::optional<SandboxBadge> sandboxBadge(bool sandboxed, const controller::ShellConfinement& shells);

}  // namespace kessa::app::views
