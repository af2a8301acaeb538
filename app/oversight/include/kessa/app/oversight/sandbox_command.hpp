#pragma once
// The command that starts a workspace's shell confined by its sandbox policy.
#include <optional>
#include <string>

#include "kessa/base/result.hpp"
#include "kessa/core/sandbox_command.hpp"

namespace kessa::app::controller {
class CoreBridge;
}

namespace kessa::app::oversight {

// The shell confined: none when the workspace is not sandboxed; the failure when it is and no
// launcher can confine it, so that the caller starts no shell at all.
using SandboxCommandResult = base::Result<std::optional<core::SandboxLaunchCommand>, core::SandboxUnavailable>;

// Main thread. For an enabled policy, the core facade's answer when it gives one, unchanged;
// else kessa-sandbox-exec with the profile on its command line:
//   launcher -p PROFILE -- SHELL -l   with KESSA_SANDBOX=1 and KESSA_SANDBOX_ROOT=root added.
// When no launcher is found, appends a "SandboxUnavailable" alert event and returns the failure.
SandboxCommandResult sandboxGetCommand(controller::CoreBridge& bridge, const std::string& workspaceId,
                                       const std::string& shell,
                                       const core::LauncherSearch& where = core::LauncherSearch::current());

}  // namespace kessa::app::oversight
