// What the oversight services hand back to the controller, and the places the sandbox launcher
// is looked for.
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/core/sandbox_launcher.hpp"

namespace kessa::app::controller {

void CoreBridge::setPanelAgents(const std::vector<std::pair<std::string, std::optional<std::string>>>& agents) {
    requireMainThread(__func__);
    if (agents.empty()) return;
    // The window's metadata refresh that runs this reloads the sidebar itself.
    workspaces_.setPanelAgents(agents);
}

void CoreBridge::clearAuditLog() {
    requireMainThread(__func__);
    auditLog_.clear();
}

core::LauncherSearch CoreBridge::sandboxLauncherSearch() const {
    requireMainThread("sandboxLauncherSearch");
    return sandboxLauncherSearch_ ? *sandboxLauncherSearch_ : core::LauncherSearch::current();
}

void CoreBridge::setSandboxLauncherSearch(core::LauncherSearch where) {
    requireMainThread("setSandboxLauncherSearch");
    sandboxLauncherSearch_ = std::make_shared<const core::LauncherSearch>(std::move(where));
}

}  // namespace kessa::app::controller
