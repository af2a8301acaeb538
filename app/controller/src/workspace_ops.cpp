// Creating, selecting, renaming, closing and reopening workspaces.
#include <algorithm>

#include "kessa/app/controller/controller_error.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/stamps.hpp"
#include "model_support.hpp"

namespace kessa::app::controller {

namespace {

constexpr std::size_t kMaxClosedWorkspaces = 20;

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
    workspaces_.push_back(workspace);
    splitTrees_.insert_or_assign(workspaceId, SplitNode::leaf(PanelInfoDTO{.id = panelId,
                                                                          .panelType = PanelTypeDTO::terminal,
                                                                          .title = "Terminal",
                                                                          .location = workspace.cwd,
                                                                          .hasUnread = false}));
    panelCwds_[panelId] = workspace.cwd;
    activeWorkspaceId_ = workspaceId;
    focusedPanelId_ = panelId;
    recordEvent("WorkspaceCreated", AuditSeverityDTO::info, workspaceId, std::nullopt,
                "Created workspace " + inQuotes(workspace.title), {{"cwd", workspace.cwd}});
    // The window rebuilds everything on the list change; the switch needs no report of its own.
    signals_.activeWorkspaceChanged.emit(workspaceId);
    signals_.workspaceListChanged.emit();
    tellDelegate(&CoreBridgeDelegate::workspaceListChanged);
    return workspace;
}

std::optional<WorkspaceInfoDTO> CoreBridge::activeWorkspace() const {
    requireMainThread(__func__);
    if (!activeWorkspaceId_) {
        if (workspaces_.empty()) return std::nullopt;
        return workspaces_.front();
    }
    auto it = std::find_if(workspaces_.begin(), workspaces_.end(),
                           hasId(*activeWorkspaceId_));
    if (it == workspaces_.end()) return std::nullopt;
    return *it;
}

bool CoreBridge::selectWorkspace(const std::string& id) {
    requireMainThread(__func__);
    auto it = std::find_if(workspaces_.begin(), workspaces_.end(), hasId(id));
    if (it == workspaces_.end()) return false;
    activeWorkspaceId_ = id;
    // The focus a workspace had when it was left is not remembered.
    focusedPanelId_.reset();
    if (auto tree = splitTrees_.find(id); tree != splitTrees_.end()) focusedPanelId_ = firstPanelId(tree->second);
    signals_.activeWorkspaceChanged.emit(id);
    tellDelegate(&CoreBridgeDelegate::workspaceChanged, id);
    return true;
}

bool CoreBridge::renameWorkspace(const std::string& id, const std::string& title) {
    requireMainThread(__func__);
    auto it = std::find_if(workspaces_.begin(), workspaces_.end(), hasId(id));
    if (it == workspaces_.end()) return false;
    it->title = title;
    // Only the sidebar shows titles: the window refreshes it and rebuilds nothing.
    signals_.workspaceListChanged.emit();
    signals_.sidebarMetadataChanged.emit();
    tellDelegate(&CoreBridgeDelegate::sidebarNeedsUpdate);
    return true;
}

bool CoreBridge::closeWorkspace(const std::string& idArgument) {
    requireMainThread(__func__);
    const std::string id = idArgument;  // the caller's text may live in the state changed below
    auto it = std::find_if(workspaces_.begin(), workspaces_.end(), hasId(id));
    const std::string shownName = it != workspaces_.end() ? it->title : id;
    if (it != workspaces_.end()) {
        closedWorkspaces_.insert(closedWorkspaces_.begin(), ClosedWorkspaceDTO{.id = it->id, .title = it->title,
                                                                             .cwd = it->cwd, .tag = it->tag,
                                                                             .closedAt = timestampNow()});
        if (closedWorkspaces_.size() > kMaxClosedWorkspaces) closedWorkspaces_.resize(kMaxClosedWorkspaces);
    }
    recordEvent("WorkspaceClosed", AuditSeverityDTO::warning, id, std::nullopt,
                "Closed workspace " + inQuotes(shownName), base::json::OrderedJson::object());

    // Scrollback, sandbox, cost and port entries stay behind: nothing reaches or saves them any more.
    if (auto tree = splitTrees_.find(id); tree != splitTrees_.end()) {
        for (const auto& panel : tree->second.allPanels()) {
            panelCwds_.erase(panel.id);
            panelAgents_.erase(panel.id);
        }
    }
    std::erase_if(workspaces_, hasId(id));
    splitTrees_.erase(id);

    const bool wasActive = activeWorkspaceId_ == id;
    if (wasActive) {
        activeWorkspaceId_.reset();
        focusedPanelId_.reset();
        if (!workspaces_.empty()) {
            activeWorkspaceId_ = workspaces_.front().id;
            // Focus follows to the new active workspace, as selecting it would, so that a split
            // right after the close lands in a pane the user can see.
            if (const SplitNode* tree = activeTree()) focusedPanelId_ = firstPanelId(*tree);
        }
    }
    if (wasActive) signals_.activeWorkspaceChanged.emit(activeWorkspaceId_.value_or(""));
    signals_.workspaceListChanged.emit();
    tellDelegate(&CoreBridgeDelegate::workspaceListChanged);
    return true;
}

WorkspaceInfoDTO CoreBridge::historyReopen(const std::string& id) {
    requireMainThread(__func__);
    auto it = std::find_if(closedWorkspaces_.begin(), closedWorkspaces_.end(),
                           hasId(id));
    if (it == closedWorkspaces_.end()) throw ControllerError("No closed workspace found with id " + id);
    const ClosedWorkspaceDTO closed = *it;
    closedWorkspaces_.erase(it);
    // A new id and one fresh terminal: the old pane tree is not recreated.
    return createWorkspace(closed.title, closed.cwd);
}

}  // namespace kessa::app::controller
