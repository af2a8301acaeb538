// The plain reads, and the few writes that the views, panels and shell make directly.
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/base/paths.hpp"

namespace kessa::app::controller {

const std::vector<WorkspaceInfoDTO>& CoreBridge::workspaces() const {
    requireMainThread(__func__);
    return workspaces_;
}

const std::optional<std::string>& CoreBridge::activeWorkspaceId() const {
    requireMainThread(__func__);
    return activeWorkspaceId_;
}

const std::optional<std::string>& CoreBridge::focusedPanelId() const {
    requireMainThread(__func__);
    return focusedPanelId_;
}

void CoreBridge::setFocusedPanelId(std::optional<std::string> panelId) {
    requireMainThread(__func__);
    focusedPanelId_ = std::move(panelId);
}

const std::map<std::string, std::string>& CoreBridge::panelCwds() const {
    requireMainThread(__func__);
    return panelCwds_;
}

void CoreBridge::setPanelCwd(const std::string& panelId, const std::string& location) {
    requireMainThread(__func__);
    panelCwds_[panelId] = location;
}

const std::map<std::string, std::string>& CoreBridge::configStore() const {
    requireMainThread(__func__);
    return configStore_;
}

void CoreBridge::setConfigValue(const std::string& key, const std::string& value) {
    requireMainThread(__func__);
    configStore_[key] = value;
}

const std::map<std::string, double>& CoreBridge::workspaceCosts() const {
    requireMainThread(__func__);
    return workspaceCosts_;
}

void CoreBridge::setWorkspaceCost(const std::string& workspaceId, double costUsd) {
    requireMainThread(__func__);
    workspaceCosts_[workspaceId] = costUsd;
}

ffi::KessaBridgeProtocol* CoreBridge::coreLibrary() const {
    requireMainThread(__func__);
    return coreLibrary_.get();
}

const std::map<std::string, SandboxInfoDTO>& CoreBridge::sandboxPolicies() const {
    requireMainThread(__func__);
    return sandboxPolicies_;
}

const std::optional<SandboxInfoDTO>& CoreBridge::queueSandboxPolicy() const {
    requireMainThread(__func__);
    return queueSandboxPolicy_;
}

void CoreBridge::setQueueSandboxEnforcement(EnforcementLevelDTO enforcement) {
    requireMainThread(__func__);
    if (queueSandboxPolicy_) queueSandboxPolicy_->enforcement = enforcement;
}

void CoreBridge::setQueueSandboxAllowNetwork(bool allow) {
    requireMainThread(__func__);
    if (queueSandboxPolicy_) queueSandboxPolicy_->allowNetwork = allow;
}

const std::vector<QueueEntryInfoDTO>& CoreBridge::queueEntries() const {
    requireMainThread(__func__);
    return queueEntries_;
}

const std::deque<NotificationInfoDTO>& CoreBridge::notifications() const {
    requireMainThread(__func__);
    return notifications_;
}

void CoreBridge::clearNotifications() {
    requireMainThread(__func__);
    notifications_.clear();
}

const std::map<std::string, ProjectCostDTO>& CoreBridge::costCache() const {
    requireMainThread(__func__);
    return costCache_;
}

const std::deque<AuditEventInfoDTO>& CoreBridge::auditEvents() const {
    requireMainThread(__func__);
    return auditEvents_;
}

std::int64_t CoreBridge::auditFlushedCount() const {
    requireMainThread(__func__);
    return auditFlushedCount_;
}

const std::string& CoreBridge::ipcSocketPath() {
    requireMainThread(__func__);
    if (!ipcSocketPath_) ipcSocketPath_ = base::paths::default_socket_path().string();
    return *ipcSocketPath_;
}

}  // namespace kessa::app::controller
