// The sandbox operations that only change the stored policies: a workspace's policy edited field
// by field, and the agent queue's policy switched on and off.
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/sandbox_defaults.hpp"

namespace kessa::app::controller {

namespace {

constexpr const char* kQueueWorkingDirKey = "queue-working-dir";

}  // namespace

bool CoreBridge::isSandboxed(const std::string& workspaceId) const {
    requireMainThread(__func__);
    auto policy = sandboxPolicies_.find(workspaceId);
    return policy != sandboxPolicies_.end() && policy->second.enabled;
}

void CoreBridge::sandboxSetEnforcement(const std::string& workspaceId, const std::string& level) {
    requireMainThread(__func__);
    auto policy = sandboxPolicies_.find(workspaceId);
    if (policy == sandboxPolicies_.end()) return;
    // Only the exact lower-case words choose the looser or stricter level.
    policy->second.enforcement = fromText<EnforcementLevelDTO>(level).value_or(EnforcementLevelDTO::enforcing);
    signals_.sandboxChanged.emit(workspaceId);
}

void CoreBridge::sandboxSetNetwork(const std::string& workspaceId, bool allow) {
    requireMainThread(__func__);
    auto policy = sandboxPolicies_.find(workspaceId);
    if (policy == sandboxPolicies_.end()) return;
    policy->second.allowNetwork = allow;
    signals_.sandboxChanged.emit(workspaceId);
}

void CoreBridge::sandboxAllowPath(const std::string& workspaceId, const std::string& path, bool writable) {
    requireMainThread(__func__);
    auto policy = sandboxPolicies_.find(workspaceId);
    if (policy == sandboxPolicies_.end()) return;
    (writable ? policy->second.readWritePaths : policy->second.readOnlyPaths).push_back(path);
    signals_.sandboxChanged.emit(workspaceId);
}

void CoreBridge::sandboxDenyPath(const std::string& workspaceId, const std::string& path) {
    requireMainThread(__func__);
    auto policy = sandboxPolicies_.find(workspaceId);
    if (policy == sandboxPolicies_.end()) return;
    policy->second.deniedPaths.push_back(path);
    signals_.sandboxChanged.emit(workspaceId);
}

void CoreBridge::queueSandboxEnable() {
    requireMainThread(__func__);
    const std::string home = sandboxHome();
    // A configured folder is taken as it is, empty text included.
    const std::string root =
        configIsSet(kQueueWorkingDirKey) ? configString(kQueueWorkingDirKey) : home + "/kessa-tasks";
    // The queue differs from a workspace only in its network: a task gets none by default.
    SandboxInfoDTO policy = defaultWorkspacePolicy(root, home);
    policy.allowNetwork = false;
    queueSandboxPolicy_ = std::move(policy);
    recordEvent("QueueSandboxToggle", AuditSeverityDTO::warning, "", std::nullopt, "Queue sandbox enabled",
                {{"enabled", true}, {"root_dir", root}});
    signals_.sandboxChanged.emit(std::string());
}

void CoreBridge::queueSandboxDisable() {
    requireMainThread(__func__);
    if (queueSandboxPolicy_) {
        queueSandboxPolicy_->enabled = false;
    } else {
        SandboxInfoDTO blank;
        blank.allowNetwork = true;
        queueSandboxPolicy_ = std::move(blank);
    }
    recordEvent("QueueSandboxToggle", AuditSeverityDTO::warning, "", std::nullopt, "Queue sandbox disabled",
                {{"enabled", false}});
    signals_.sandboxChanged.emit(std::string());
}

}  // namespace kessa::app::controller
