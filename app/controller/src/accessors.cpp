// The plain reads, and the few writes that the views, panels and shell make directly.
#include "kessa/app/controller/controller_error.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/base/paths.hpp"

namespace kessa::app::controller {

// Gives the views, panels and shell their way into the state CoreBridge holds: most methods
// forward to the workspace, cost, sandbox, queue or audit store, and a few reach members of the
// bridge itself. Every method but appLaunchDate first calls requireMainThread, before touching any
// member, and passes __func__ so the check knows which accessor was called. Of the writes, only
// clearClosedWorkspaces tells the delegate from here.
const std::vector<WorkspaceInfoDTO>& CoreBridge::workspaces() const {
    requireMainThread(__func__);
    return workspaces_.list();
}

// The reference is to the store's own member, so it shows the new id once another workspace
// becomes active; copy it to compare before and after.
const std::optional<std::string>& CoreBridge::activeWorkspaceId() const {
    requireMainThread(__func__);
    return workspaces_.activeId();
}

const std::optional<std::string>& CoreBridge::focusedPanelId() const {
    requireMainThread(__func__);
    return workspaces_.focusedPanelId();
}

// The store takes the id as given, without looking it up in the active tree and without a signal.
// With none, or an id the active tree lacks, focusedPanelInActiveTree gives none.
void CoreBridge::setFocusedPanelId(std::optional<std::string> panelId) {
    requireMainThread(__func__);
    workspaces_.setFocusedPanelId(std::move(panelId));
}

const std::map<std::string, std::string>& CoreBridge::panelCwds() const {
    requireMainThread(__func__);
    return workspaces_.panelCwds();
}

// Goes through setPanelLocation rather than setPanelDirectory, which for the focused panel would
// also make the address its workspace's folder.
void CoreBridge::setPanelCwd(const std::string& panelId, const std::string& location) {
    requireMainThread(__func__);
    // A browser's address: the sidebar shows no browser, the window need not hear of it.
    workspaces_.setPanelLocation(panelId, location);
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

// A borrowed pointer: ownership stays with coreLibrary_, so the caller must not delete it.
ffi::KessaBridgeProtocol* CoreBridge::coreLibrary() const {
    requireMainThread(__func__);
    return coreLibrary_.get();
}

const std::map<std::string, SandboxInfoDTO>& CoreBridge::sandboxPolicies() const {
    requireMainThread(__func__);
    return sandboxPolicies_.policies();
}

const std::optional<SandboxInfoDTO>& CoreBridge::queueSandboxPolicy() const {
    requireMainThread(__func__);
    return sandboxPolicies_.queuePolicy();
}

void CoreBridge::setQueueSandboxEnforcement(EnforcementLevelDTO enforcement) {
    requireMainThread(__func__);
    sandboxPolicies_.setQueueEnforcement(enforcement);
}

void CoreBridge::setQueueSandboxAllowNetwork(bool allow) {
    requireMainThread(__func__);
    sandboxPolicies_.setQueueNetwork(allow);
}

const std::vector<std::string>& CoreBridge::sandboxMissingProtections() const {
    requireMainThread(__func__);
    return sandboxPolicies_.missingProtections();
}

void CoreBridge::setSandboxMissingProtections(std::vector<std::string> missing) {
    requireMainThread(__func__);
    sandboxPolicies_.setMissingProtections(std::move(missing));
}

const std::vector<QueueEntryInfoDTO>& CoreBridge::queueEntries() const {
    requireMainThread(__func__);
    return queue_.entries();
}

const std::map<std::string, ProjectCostDTO>& CoreBridge::costCache() const {
    requireMainThread(__func__);
    return costs_.byDirectory();
}

const std::deque<AuditEventInfoDTO>& CoreBridge::auditEvents() const {
    requireMainThread(__func__);
    return auditLog_.events();
}

const AuditLog& CoreBridge::auditLog() const {
    requireMainThread(__func__);
    return auditLog_;
}

const std::map<std::string, SplitNode>& CoreBridge::splitTrees() const {
    requireMainThread(__func__);
    return workspaces_.trees();
}

// Check for null before use. The records keep their trees by value in a vector, so a pointer must
// not be held across a change of the workspaces; a copied SplitNode may be, as it shares its
// immutable subtrees.
const SplitNode* CoreBridge::splitTree(const std::string& workspaceId) const {
    requireMainThread(__func__);
    return workspaces_.tree(workspaceId);
}

const std::map<std::string, std::string>& CoreBridge::panelAgents() const {
    requireMainThread(__func__);
    return workspaces_.panelAgents();
}

const PlanLimits& CoreBridge::planLimits() const {
    requireMainThread(__func__);
    return planLimits_;
}

const std::map<std::string, std::vector<std::uint16_t>>& CoreBridge::workspacePorts() const {
    requireMainThread(__func__);
    return workspaces_.ports();
}

// This is the live history: closing or reopening a workspace changes the vector, so finish any
// walk over it, or copy it, before doing either.
const std::vector<ClosedWorkspaceDTO>& CoreBridge::closedWorkspaces() const {
    requireMainThread(__func__);
    return workspaces_.closed();
}

void CoreBridge::clearClosedWorkspaces() {
    requireMainThread(__func__);
    workspaces_.clearClosed();
    // Told after the store is cleared, so that a delegate reading the history in response finds it
    // already empty.
    tellDelegate(&CoreBridgeDelegate::workspaceListChanged);
}

const std::map<std::string, std::string>& CoreBridge::panelScrollback() const {
    requireMainThread(__func__);
    return workspaces_.savedScrollback();
}

// Not a plain read: the text leaves the store as it is handed out, so a second call for the same
// panel gives none unless more was kept meanwhile.
std::optional<std::string> CoreBridge::takeSavedScrollback(const std::string& panelId) {
    requireMainThread(__func__);
    return workspaces_.takeSavedScrollback(panelId);
}

// Replaces the provider set before; it is only stored here, not called.
void CoreBridge::setScrollbackProvider(ScrollbackProvider provider) {
    requireMainThread(__func__);
    scrollbackProvider_ = std::move(provider);
}

// Needs no thread check: with no write after construction, a read from another thread has nothing
// to race with.
base::Timestamp CoreBridge::appLaunchDate() const { return appLaunchDate_; }  // fixed at construction

const std::optional<CoreBridge::PaneAction>& CoreBridge::lastPaneAction() const {
    requireMainThread(__func__);
    return workspaces_.lastPaneAction();
}

void CoreBridge::setOnSecurityAlert(SecurityAlertHandler handler) {
    requireMainThread(__func__);
    onSecurityAlert_ = std::move(handler);
}

const std::string& CoreBridge::ipcSocketPath() {
    requireMainThread(__func__);
    // Worked out on the first call and kept, so later calls give the same path even if what
    // default_socket_path would answer has changed since.
    if (!ipcSocketPath_) ipcSocketPath_ = base::paths::default_socket_path().string();
    return *ipcSocketPath_;
}

}  // namespace kessa::app::controller
