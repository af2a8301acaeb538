// Creating, selecting, renaming, closing, restarting and reopening workspaces.
#include "kessa/app/controller/controller_error.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/stamps.hpp"
#include "model_support.hpp"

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
    // The history keeps the policy in force, so that reopening does not lift the confinement;
    // nothing else of it stays: the store drops its record whole, the policies its policy and shells.
    std::optional<SandboxInfoDTO> sandbox;
    if (const SandboxInfoDTO* policy = sandboxPolicies_.find(id); policy && policy->enabled) sandbox = *policy;
    sandboxPolicies_.forget(id);
    workspaces_.close(id, std::move(sandbox));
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
    // A new id and one fresh terminal: the old pane tree is not recreated. The sandbox it had
    // comes back with it, stored before its first shell starts.
    WorkspaceInfoDTO reopened = createWorkspace(closed->title, closed->cwd, closed->sandbox);
    if (!closed->sandbox) {
        // An entry without a policy may come from a file that never recorded one: the user must
        // not take the reopened workspace for a confined one. Its terminal says so above the
        // prompt (the shell starts on a later turn of the loop), and the notifications keep it.
        const std::string notice = "Workspace " + inQuotes(reopened.title) +
                                   " was reopened unconfined: no sandbox was recorded when it was closed.";
        if (const SplitNode* tree = workspaces_.tree(reopened.id))
            workspaces_.keepTextForPanel(firstPanelId(*tree), "kessa: " + notice);
        postNotification(reopened.id, "Reopened without a sandbox", notice, NotifyUrgencyDTO::normal);
    }
    return reopened;
}

void CoreBridge::clearClosedWorkspaces() {
    requireMainThread(__func__);
    workspaces_.clearClosed();
}

}  // namespace kessa::app::controller
