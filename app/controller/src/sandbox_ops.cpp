// CoreBridge's sandbox policy operations: the policies change and signal; the switches record
// their audit event before that signal.

#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/log_line.hpp"
#include "kessa/app/controller/sandbox_defaults.hpp"
#include "kessa/base/utf8.hpp"

namespace kessa::app::controller {

namespace {

constexpr TextConfigKey kQueueWorkingDirKey("queue-working-dir");

}  // namespace

void CoreBridge::sandboxEnable(const std::string& workspaceIdArgument) {
    requireMainThread(__func__);
    const std::string workspaceId = workspaceIdArgument;  // the caller's text may live in the state changed below
    const std::string home = sandboxHome();
    const WorkspaceInfoDTO* workspace = workspaces_.find(workspaceId);
    // An unknown id still gets a policy, rooted at the home folder.
    const std::string folder = workspace ? workspace->cwd : home;
    sandboxPolicies_.enable(workspaceId, folder, home, [&](const std::string& root) {
        logInfo("sandboxEnable called for workspace " + base::escaped_quote(workspaceId) +
                ", cwd=" + base::escaped_quote(root));
        recordEvent("SandboxToggle", AuditSeverityDTO::warning, workspaceId, std::nullopt, "Sandbox enabled",
                    {{"enabled", true}, {"root_dir", root}});
    });
}

void CoreBridge::sandboxDisable(const std::string& workspaceIdArgument) {
    requireMainThread(__func__);
    const std::string workspaceId = workspaceIdArgument;
    sandboxPolicies_.disable(workspaceId, [&] {
        recordEvent("SandboxToggle", AuditSeverityDTO::warning, workspaceId, std::nullopt, "Sandbox disabled",
                    {{"enabled", false}});
    });
}

void CoreBridge::shellStarted(const std::string& workspaceId, const std::string& panelId, std::uint32_t pid,
                              std::optional<SandboxInfoDTO> policy) {
    requireMainThread(__func__);
    sandboxPolicies_.shellStarted(workspaceId, panelId, pid, std::move(policy));
}

void CoreBridge::sandboxSetEnforcement(const std::string& workspaceId, const std::string& level) {
    requireMainThread(__func__);
    sandboxPolicies_.setEnforcement(workspaceId, level);
}

void CoreBridge::sandboxSetNetwork(const std::string& workspaceId, bool allow) {
    requireMainThread(__func__);
    sandboxPolicies_.setNetwork(workspaceId, allow);
}

void CoreBridge::sandboxAllowPath(const std::string& workspaceId, const std::string& path, bool writable) {
    requireMainThread(__func__);
    sandboxPolicies_.allowPath(workspaceId, path, writable);
}

void CoreBridge::sandboxDenyPath(const std::string& workspaceId, const std::string& path) {
    requireMainThread(__func__);
    sandboxPolicies_.denyPath(workspaceId, path);
}

void CoreBridge::queueSandboxEnable() {
    requireMainThread(__func__);
    const std::string home = sandboxHome();
    // A configured folder is taken as it is, empty text included.
    const std::string root =
        configuration_.isSet(kQueueWorkingDirKey) ? configuration_.text(kQueueWorkingDirKey) : home + "/kessa-tasks";
    sandboxPolicies_.enableQueue(root, home, [&] {
        recordEvent("QueueSandboxToggle", AuditSeverityDTO::warning, "", std::nullopt, "Queue sandbox enabled",
                    {{"enabled", true}, {"root_dir", root}});
    });
}

void CoreBridge::queueSandboxDisable() {
    requireMainThread(__func__);
    sandboxPolicies_.disableQueue([&] {
        recordEvent("QueueSandboxToggle", AuditSeverityDTO::warning, "", std::nullopt, "Queue sandbox disabled",
                    {{"enabled", false}});
    });
}

void CoreBridge::setQueueSandboxEnforcement(EnforcementLevelDTO enforcement) {
    requireMainThread(__func__);
    sandboxPolicies_.setQueueEnforcement(enforcement);
}

void CoreBridge::setQueueSandboxAllowNetwork(bool allow) {
    requireMainThread(__func__);
    sandboxPolicies_.setQueueNetwork(allow);
}

void CoreBridge::setSandboxMissingProtections(std::vector<std::string> missing) {
    requireMainThread(__func__);
    sandboxPolicies_.setMissingProtections(std::move(missing));
}

}  // namespace kessa::app::controller
