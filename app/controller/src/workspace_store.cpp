// The workspace list, the closed-workspace history, the session restore and the sidebar metadata.
#include "kessa/app/controller/workspace_store.hpp"

#include <algorithm>

#include "kessa/app/controller/stamps.hpp"
#include "model_support.hpp"

namespace kessa::app::controller {

const WorkspaceInfoDTO* WorkspaceStore::find(const std::string& id) const {
    auto it = std::find_if(list_.begin(), list_.end(), hasId(id));
    return it == list_.end() ? nullptr : &*it;
}

const WorkspaceInfoDTO* WorkspaceStore::activeWorkspace() const {
    if (!activeId_) return list_.empty() ? nullptr : &list_.front();
    return find(*activeId_);
}

const SplitNode* WorkspaceStore::tree(const std::string& workspaceId) const {
    auto it = trees_.find(workspaceId);
    return it == trees_.end() ? nullptr : &it->second;
}

const std::string& WorkspaceStore::panelDirectory(const PanelInfoDTO& panel) const {
    auto cwd = panelCwds_.find(panel.id);
    return cwd != panelCwds_.end() ? cwd->second : panel.location;
}

std::set<std::string> WorkspaceStore::allPanelDirectories() const {
    std::set<std::string> directories;
    for (const auto& [workspaceId, tree] : trees_)
        for (const PanelInfoDTO& panel : tree.allPanels()) directories.insert(panelDirectory(panel));
    return directories;
}

std::vector<PanelLocationInfo> WorkspaceStore::panelLocations(const std::string& workspaceId) const {
    std::vector<PanelLocationInfo> locations;
    const SplitNode* workspaceTree = tree(workspaceId);
    if (!workspaceTree) return locations;
    for (const auto& panel : workspaceTree->allPanels()) {
        PanelLocationInfo location;
        location.cwd = panelDirectory(panel);
        if (auto git = gitInfo_.find(location.cwd); git != gitInfo_.end()) {
            location.gitBranch = git->second.branch;
            location.gitDirty = git->second.dirty;
        }
        locations.push_back(std::move(location));
    }
    return locations;
}

void WorkspaceStore::add(WorkspaceInfoDTO workspace, const std::string& panelId) {
    const std::string id = workspace.id;
    trees_.insert_or_assign(id, SplitNode::leaf(PanelInfoDTO{.id = panelId, .panelType = PanelTypeDTO::terminal,
                                                             .title = "Terminal", .location = workspace.cwd,
                                                             .hasUnread = false}));
    panelCwds_[panelId] = workspace.cwd;
    list_.push_back(std::move(workspace));
    activeId_ = id;
    focusedPanelId_ = panelId;
    activeChanged_.emit(id);
    listChanged_.emit();
}

bool WorkspaceStore::select(const std::string& id) {
    if (!find(id)) return false;
    activeId_ = id;
    // The focus a workspace had when it was left is not remembered.
    focusedPanelId_.reset();
    if (const SplitNode* selected = tree(id)) focusedPanelId_ = firstPanelId(*selected);
    activeChanged_.emit(std::string(id));
    return true;
}

bool WorkspaceStore::rename(const std::string& id, const std::string& title) {
    auto it = std::find_if(list_.begin(), list_.end(), hasId(id));
    if (it == list_.end()) return false;
    it->title = title;
    listChanged_.emit();
    return true;
}

void WorkspaceStore::close(std::string id, std::optional<SandboxInfoDTO> sandbox) {
    if (const WorkspaceInfoDTO* workspace = find(id)) {
        closed_.insert(closed_.begin(), ClosedWorkspaceDTO{.id = workspace->id, .title = workspace->title,
                                                           .cwd = workspace->cwd, .tag = workspace->tag,
                                                           .closedAt = timestampNow(), .sandbox = std::move(sandbox)});
        if (closed_.size() > kMaxClosed) closed_.resize(kMaxClosed);
    }
    // Scrollback and port entries stay behind: nothing reaches or saves them any more.
    if (const SplitNode* closing = tree(id)) {
        for (const auto& panel : closing->allPanels()) {
            panelCwds_.erase(panel.id);
            panelAgents_.erase(panel.id);
        }
    }
    std::erase_if(list_, hasId(id));
    trees_.erase(id);

    const bool wasActive = activeId_ == id;
    if (wasActive) {
        activeId_.reset();
        focusedPanelId_.reset();
        if (!list_.empty()) {
            activeId_ = list_.front().id;
            // Focus follows to the new active workspace, as selecting it would, so that a split
            // right after the close lands in a pane the user can see.
            if (const SplitNode* shown = activeTree()) focusedPanelId_ = firstPanelId(*shown);
        }
        activeChanged_.emit(activeId_.value_or(""));
    }
    listChanged_.emit();
}

std::optional<ClosedWorkspaceDTO> WorkspaceStore::takeClosed(const std::string& id) {
    auto it = std::find_if(closed_.begin(), closed_.end(), hasId(id));
    if (it == closed_.end()) return std::nullopt;
    ClosedWorkspaceDTO taken = std::move(*it);
    closed_.erase(it);
    return taken;
}

void WorkspaceStore::clearClosed() {
    closed_.clear();
    listChanged_.emit();
}

void WorkspaceStore::restore(std::optional<std::vector<ClosedWorkspaceDTO>> closed, std::vector<Saved> saved,
                             const std::string& activeId, const std::function<void()>& beforeSignals) {
    if (closed) closed_ = std::move(*closed);
    for (Saved& workspace : saved) {
        for (auto& [panelId, cwd] : workspace.cwds) panelCwds_[panelId] = std::move(cwd);
        for (auto& [panelId, text] : workspace.scrollback) savedScrollback_[panelId] = std::move(text);
        trees_.insert_or_assign(workspace.info.id, std::move(workspace.tree));
        list_.push_back(std::move(workspace.info));
    }
    const WorkspaceInfoDTO* active = find(activeId);
    if (!active && !list_.empty()) active = &list_.front();
    if (active) {
        activeId_ = active->id;
        if (const SplitNode* shown = tree(active->id)) focusedPanelId_ = firstPanelId(*shown);
    }
    if (beforeSignals) beforeSignals();
    listChanged_.emit();
    activeChanged_.emit(activeId_.value_or(""));
}

bool WorkspaceStore::setPanelDirectory(const std::string& workspaceId, const std::string& panelId,
                                       std::string directory) {
    if (auto known = panelCwds_.find(panelId); known != panelCwds_.end() && known->second == directory) return false;
    panelCwds_[panelId] = directory;
    if (focusedPanelId_ == panelId) {
        auto workspace = std::find_if(list_.begin(), list_.end(), hasId(workspaceId));
        if (workspace != list_.end()) workspace->cwd = std::move(directory);
    }
    sidebarMetadataChanged_.emit();
    return true;
}

bool WorkspaceStore::setPanelLocation(const std::string& panelId, const std::string& location) {
    if (auto known = panelCwds_.find(panelId); known != panelCwds_.end() && known->second == location) return false;
    panelCwds_[panelId] = location;
    sidebarMetadataChanged_.emit();
    return true;
}

bool WorkspaceStore::setPorts(const std::string& workspaceId, const std::vector<std::uint16_t>& ports) {
    if (auto known = ports_.find(workspaceId); known != ports_.end() && known->second == ports) return false;
    ports_[workspaceId] = ports;
    sidebarMetadataChanged_.emit();
    return true;
}

bool WorkspaceStore::setPanelAgents(const std::vector<std::pair<std::string, std::optional<std::string>>>& agents) {
    bool changed = false;
    for (const auto& [panelId, agent] : agents) {
        if (!agent) {
            changed |= panelAgents_.erase(panelId) != 0;
            continue;
        }
        if (auto known = panelAgents_.find(panelId); known != panelAgents_.end() && known->second == *agent) continue;
        panelAgents_[panelId] = *agent;
        changed = true;
    }
    if (changed) sidebarMetadataChanged_.emit();
    return changed;
}

bool WorkspaceStore::beginGitRefresh(std::function<void()> completion) {
    if (completion) gitRefreshWaiters_.push_back(std::move(completion));
    return !std::exchange(gitRefreshInFlight_, true);
}

bool WorkspaceStore::finishGitRefresh(std::map<std::string, GitInfo> info) {
    gitRefreshInFlight_ = false;
    auto waiters = std::exchange(gitRefreshWaiters_, {});
    const bool changed = gitInfo_ != info;
    if (changed) {
        gitInfo_ = std::move(info);
        sidebarMetadataChanged_.emit();
    }
    for (auto& waiter : waiters) waiter();
    return changed;
}

std::optional<std::string> WorkspaceStore::takeSavedScrollback(const std::string& panelId) {
    auto saved = savedScrollback_.find(panelId);
    if (saved == savedScrollback_.end() || saved->second.empty()) return std::nullopt;
    std::string text = std::move(saved->second);
    savedScrollback_.erase(saved);
    return text;
}

void WorkspaceStore::keepTextForPanel(const std::string& panelId, const std::string& text) {
    std::string& kept = savedScrollback_[panelId];
    if (!kept.empty() && !kept.ends_with('\n')) kept += '\n';
    kept += text;
}

}  // namespace kessa::app::controller
