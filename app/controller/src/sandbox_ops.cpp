// The workspace sandbox switch: reading, enabling and disabling a workspace's policy.

#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/log_line.hpp"
#include "kessa/base/utf8.hpp"
#include "kessa/app/controller/sandbox_defaults.hpp"

namespace kessa::app::controller {

std::optional<SandboxInfoDTO> CoreBridge::sandboxStatus(const std::string& workspaceId) const {
    requireMainThread(__func__);
    auto it = sandboxPolicies_.find(workspaceId);
    if (it == sandboxPolicies_.end()) return std::nullopt;
    return it->second;
}

void CoreBridge::sandboxEnable(const std::string& workspaceIdArgument) {
    requireMainThread(__func__);
    const std::string workspaceId = workspaceIdArgument;  // the caller's text may live in the state changed below
    const std::string home = sandboxHome();
    const WorkspaceInfoDTO* workspace = workspaces_.find(workspaceId);
    // An unknown id still gets a policy, rooted at the home folder.
    std::string root = workspace ? workspace->cwd : home;
    // Once confined, the workspace's folder is what its shells report, and a confined shell can
    // report "/" after a "cd": the policy keeps the root it had.
    if (auto current = sandboxPolicies_.find(workspaceId); current != sandboxPolicies_.end() && !current->second.rootDir.empty())
        root = current->second.rootDir;
    else if (auto earlier = sandboxRootsSwitchedOff_.find(workspaceId); earlier != sandboxRootsSwitchedOff_.end())
        root = earlier->second;
    logLine("sandboxEnable called for workspace " + base::escaped_quote(workspaceId) +
            ", cwd=" + base::escaped_quote(root));
    sandboxPolicies_.insert_or_assign(workspaceId, defaultWorkspacePolicy(root, home));
    recordEvent("SandboxToggle", AuditSeverityDTO::warning, workspaceId, std::nullopt, "Sandbox enabled",
                {{"enabled", true}, {"root_dir", root}});
    signals_.sandboxChanged.emit(workspaceId);
    tellDelegate(&CoreBridgeDelegate::workspaceListChanged);
}

void CoreBridge::sandboxDisable(const std::string& workspaceIdArgument) {
    requireMainThread(__func__);
    const std::string workspaceId = workspaceIdArgument;
    if (auto policy = sandboxPolicies_.find(workspaceId); policy != sandboxPolicies_.end()) {
        if (!policy->second.rootDir.empty()) sandboxRootsSwitchedOff_.insert_or_assign(workspaceId, policy->second.rootDir);
        sandboxPolicies_.erase(policy);
    }
    recordEvent("SandboxToggle", AuditSeverityDTO::warning, workspaceId, std::nullopt, "Sandbox disabled",
                {{"enabled", false}});
    signals_.sandboxChanged.emit(workspaceId);
    tellDelegate(&CoreBridgeDelegate::workspaceListChanged);
}

}  // namespace kessa::app::controller
