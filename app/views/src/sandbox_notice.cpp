/*
 * Words the notice and the badge for running shells that do not yet match the sandbox setting.
 * Both follow from the setting and the shell counts alone, and the badge carries the notice.
 */
#include "kessa/app/views/sandbox_notice.hpp"

#include <fmt/format.h>

namespace kessa::app::views {

std::optional<std::string> sandboxShellsNotice(bool sandboxed, const controller::ShellConfinement& shells) {
    if (shells.outdated == 0) return std::nullopt;
    if (!sandboxed)
        return fmt::format("Running shells still confined: {} of {}; they stay so until the workspace restarts.",
                           shells.confined, shells.running);
    // With the sandbox on, 5 shells running and 3 confined, this reports "2 of 5"; if all are
    // confined, the outdated count is reported instead.
    if (const int unconfined = shells.running - shells.confined; unconfined > 0)
        return fmt::format("Running shells not confined: {} of {}; the sandbox applies once the workspace restarts.",
                           unconfined, shells.running);
    return fmt::format("Running shells under earlier sandbox settings: {} of {}; these apply once the workspace restarts.",
                       shells.outdated, shells.running);
}

std::optional<SandboxBadge> sandboxBadge(bool sandboxed, const controller::ShellConfinement& shells) {
    auto notice = sandboxShellsNotice(sandboxed, shells);
    // With no outdated shells the badge is plain when sandboxed and absent otherwise.
    if (!notice) return sandboxed ? std::optional(SandboxBadge{"sandbox", {}}) : std::nullopt;
    return SandboxBadge{sandboxed ? "sandbox: restart" : "sandbox off: restart", std::move(*notice)};
}

}  // namespace kessa::app::views
