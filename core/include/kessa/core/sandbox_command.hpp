#pragma once
// The command that starts a shell confined by a sandbox policy: kessa-sandbox-exec with the
// profile and the limits in its environment.
#include <optional>
#include <string_view>

#include "kessa/base/result.hpp"
#include "kessa/core/sandbox_launcher.hpp"
#include "kessa/core/sandbox_policy.hpp"

namespace kessa::core {

// None for a policy that is not enabled; the launcher command for an enabled one; the failure
// when no launcher exists or the profile is over kMaxProfileBytes (an error record is emitted too).
base::Result<std::optional<SandboxLaunchCommand>, SandboxUnavailable> generate_sandbox_command(
    const SandboxPolicy& policy, std::string_view shell, const LauncherSearch& where = LauncherSearch::current());

}  // namespace kessa::core
