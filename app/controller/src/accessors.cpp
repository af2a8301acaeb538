// The plain reads, and the few writes that the views, panels and shell make directly.
#include "kessa/app/controller/controller_error.hpp"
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
    if (auto known = panelCwds_.find(panelId); known != panelCwds_.end() && known->second == location) return;
    panelCwds_[panelId] = location;
    // A browser's address: the sidebar shows no browser, the window need not hear of it.
    signals_.sidebarMetadataChanged.emit();
}

const std::map<std::string, double>& CoreBridge::workspaceCosts() const {
    requireMainThread(__func__);
    return costs_.byWorkspace();
}

void CoreBridge::setWorkspaceCost(const std::string& workspaceId, double costUsd) {
    requireMainThread(__func__);
    // Only the sidebar writes these, from its own refresh: the window is not told.
    costs_.setWorkspaceCost(workspaceId, costUsd);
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
    if (!queueSandboxPolicy_) return;
    queueSandboxPolicy_->enforcement = enforcement;
    signals_.sandboxChanged.emit(std::string());
}

void CoreBridge::setQueueSandboxAllowNetwork(bool allow) {
    requireMainThread(__func__);
    if (!queueSandboxPolicy_) return;
    queueSandboxPolicy_->allowNetwork = allow;
    signals_.sandboxChanged.emit(std::string());
}

const std::vector<QueueEntryInfoDTO>& CoreBridge::queueEntries() const {
    requireMainThread(__func__);
    return queue_.entries();
}

const std::deque<NotificationInfoDTO>& CoreBridge::notifications() const {
    requireMainThread(__func__);
    return notifications_;
}

void CoreBridge::clearNotifications() {
    requireMainThread(__func__);
    notifications_.clear();
    signals_.notificationsChanged.emit();
}

const std::map<std::string, ProjectCostDTO>& CoreBridge::costCache() const {
    requireMainThread(__func__);
    return costs_.byDirectory();
}

const std::deque<AuditEventInfoDTO>& CoreBridge::auditEvents() const {
    requireMainThread(__func__);
    return auditLog_.events();
}

std::int64_t CoreBridge::auditFlushedCount() const {
    requireMainThread(__func__);
    return auditLog_.flushedCount();
}

const std::map<std::string, SplitNode>& CoreBridge::splitTrees() const {
    requireMainThread(__func__);
    return splitTrees_;
}

const SplitNode* CoreBridge::splitTree(const std::string& workspaceId) const {
    requireMainThread(__func__);
    auto tree = splitTrees_.find(workspaceId);
    return tree == splitTrees_.end() ? nullptr : &tree->second;
}

const std::map<std::string, std::string>& CoreBridge::panelAgents() const {
    requireMainThread(__func__);
    return panelAgents_;
}

bool CoreBridge::credentialsStale() const {
    requireMainThread(__func__);
    return planLimits_.credentialsStale();
}

const std::map<std::string, std::vector<std::uint16_t>>& CoreBridge::workspacePorts() const {
    requireMainThread(__func__);
    return workspacePorts_;
}

const std::vector<ClosedWorkspaceDTO>& CoreBridge::closedWorkspaces() const {
    requireMainThread(__func__);
    return closedWorkspaces_;
}

void CoreBridge::clearClosedWorkspaces() {
    requireMainThread(__func__);
    closedWorkspaces_.clear();
    signals_.workspaceListChanged.emit();
    tellDelegate(&CoreBridgeDelegate::workspaceListChanged);
}

const std::map<std::string, std::string>& CoreBridge::panelScrollback() const {
    requireMainThread(__func__);
    return panelScrollback_;
}

std::optional<std::string> CoreBridge::takeSavedScrollback(const std::string& panelId) {
    requireMainThread(__func__);
    auto saved = panelScrollback_.find(panelId);
    if (saved == panelScrollback_.end() || saved->second.empty()) return std::nullopt;
    std::string text = std::move(saved->second);
    panelScrollback_.erase(saved);
    return text;
}

void CoreBridge::setScrollbackProvider(ScrollbackProvider provider) {
    requireMainThread(__func__);
    scrollbackProvider_ = std::move(provider);
}

base::Timestamp CoreBridge::appLaunchDate() const { return appLaunchDate_; }  // fixed at construction

const std::optional<CoreBridge::PaneAction>& CoreBridge::lastPaneAction() const {
    requireMainThread(__func__);
    return lastPaneAction_;
}

void CoreBridge::setOnSecurityAlert(SecurityAlertHandler handler) {
    requireMainThread(__func__);
    onSecurityAlert_ = std::move(handler);
}

const std::string& CoreBridge::ipcSocketPath() {
    requireMainThread(__func__);
    if (!ipcSocketPath_) ipcSocketPath_ = base::paths::default_socket_path().string();
    return *ipcSocketPath_;
}

}  // namespace kessa::app::controller
