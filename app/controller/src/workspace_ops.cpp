// Creating, selecting, renaming, closing, restarting and reopening workspaces.
#include "kessa/app/controller/controller_error.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/stamps.hpp"

namespace kessa::app::controller {

namespace {

std::string inQuotes(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

WorkspaceInfoDTO CoreBridge::createWorkspace(const std::string& title, const std::string& cwd) {
    return createWorkspace(title, cwd, std::nullopt);
}

WorkspaceInfoDTO CoreBridge::createWorkspace(const std::string& title, const std::string& cwd,
                                             std::optional<SandboxInfoDTO> policy) {
    requireMainThread(__func__);
    const std::string workspaceId = newId();
    // Stored before anything is told: the first shell's launch is decided while the views are
    // rebuilt for the list change, and it must see the policy.
    if (policy) sandboxPolicies_.adopt(workspaceId, std::move(*policy));
    const std::string panelId = newId();
    WorkspaceInfoDTO workspace{.id = workspaceId, .title = title, .cwd = cwd, .tag = std::nullopt,
                               .paneCount = 1, .panelCount = 1, .unreadNotifications = 0};
    recordEvent("WorkspaceCreated", AuditSeverityDTO::info, workspaceId, std::nullopt,
                "Created workspace " + inQuotes(workspace.title), {{"cwd", workspace.cwd}});
    workspaces_.add(workspace, panelId);
    return workspace;
}

bool CoreBridge::selectWorkspace(const std::string& idArgument) {
    requireMainThread(__func__);
    const std::string id = idArgument;  // the caller's text may be the active id changed below
    return workspaces_.select(id);
}

bool CoreBridge::renameWorkspace(const std::string& id, const std::string& title) {
    requireMainThread(__func__);
    return workspaces_.rename(id, title);
}

bool CoreBridge::closeWorkspace(const std::string& idArgument) {
    requireMainThread(__func__);
    const std::string id = idArgument;  // the caller's text may live in the state changed below
    const WorkspaceInfoDTO* closing = workspaces_.find(id);
    recordEvent("WorkspaceClosed", AuditSeverityDTO::warning, id, std::nullopt,
                "Closed workspace " + inQuotes(closing ? closing->title : id), base::json::OrderedJson::object());
    // Nothing of it stays: the store drops its record whole, the policies its policy and shells.
    sandboxPolicies_.forget(id);
    workspaces_.close(id);
    return true;
}

bool CoreBridge::restartWorkspaceShells(const std::string& idArgument) {
    requireMainThread(__func__);
    const std::string id = idArgument;  // the caller's text may be the active id changed below
    if (!workspaces_.find(id)) return false;
    workspaces_.select(id);
    workspaces_.restartShells(id);
    return true;
}

WorkspaceInfoDTO CoreBridge::historyReopen(const std::string& id) {
    requireMainThread(__func__);
    const auto closed = workspaces_.takeClosed(id);
    if (!closed) throw ControllerError("No closed workspace found with id " + id);
    // A new id and one fresh terminal: the old pane tree is not recreated.
    return createWorkspace(closed->title, closed->cwd);
}

void CoreBridge::clearClosedWorkspaces() {
    requireMainThread(__func__);
    workspaces_.clearClosed();
}

}  // namespace kessa::app::controller
