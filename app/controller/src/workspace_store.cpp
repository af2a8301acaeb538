// The workspace list, the closed-workspace history, the session restore and the sidebar metadata.
#include "kessa/app/controller/workspace_store.hpp"

#include <algorithm>
#include <utility>

#include "kessa/app/controller/stamps.hpp"
#include "model_support.hpp"

namespace kessa::app::controller {

// The pointer leads into the `records_` vector: adding, closing or restoring workspaces can move
// or destroy what it points to, so look it up again after those.
const WorkspaceRecord* WorkspaceStore::record(const std::string& id) const {
    const auto at = position(id);
    return at ? &records_[*at] : nullptr;
}

std::optional<std::size_t> WorkspaceStore::position(const std::string& id) const {
    auto found = positions_.find(id);
    return found == positions_.end() ? std::nullopt : std::optional<std::size_t>(found->second);
}

void WorkspaceStore::indexPositions() {
    // Built anew because an erase shifts the records behind it: closing position 1 of three moves
    // the record at 2 down to 1.
    positions_.clear();
    for (std::size_t i = 0; i < records_.size(); ++i) positions_.try_emplace(records_[i].info.id, i);
}

WorkspaceRecord* WorkspaceStore::findRecord(const std::string& id) {
    // The cast is sound because this overload runs on a non-const store, so the record itself is
    // not const.
    return const_cast<WorkspaceRecord*>(std::as_const(*this).record(id));
}

const WorkspaceInfoDTO* WorkspaceStore::find(const std::string& id) const {
    const WorkspaceRecord* found = record(id);
    return found ? &found->info : nullptr;
}

const WorkspaceInfoDTO* WorkspaceStore::activeWorkspace() const {
    // With no active id the first workspace stands in, while an active id that matches no record
    // gives null.
    if (!activeId_) return records_.empty() ? nullptr : &records_.front().info;
    return find(*activeId_);
}

const SplitNode* WorkspaceStore::tree(const std::string& workspaceId) const {
    const WorkspaceRecord* found = record(workspaceId);
    return found ? &found->tree : nullptr;
}

// Goes from panel to workspace id to record by two lookups instead of searching the trees, so a
// panel must have been indexed to be found.
const WorkspaceRecord* WorkspaceStore::ownerOf(const std::string& panelId) const {
    auto owner = panelOwners_.find(panelId);
    return owner == panelOwners_.end() ? nullptr : record(owner->second);
}

WorkspaceRecord* WorkspaceStore::ownerOf(const std::string& panelId) {
    return const_cast<WorkspaceRecord*>(std::as_const(*this).ownerOf(panelId));
}

void WorkspaceStore::index(const WorkspaceRecord& owner, const std::string& panelId) {
    panelOwners_[panelId] = owner.info.id;
}

const std::string* WorkspaceStore::storedDirectory(const std::string& panelId) const {
    const WorkspaceRecord* owner = ownerOf(panelId);
    if (!owner) return nullptr;
    auto panel = owner->panels.find(panelId);
    return panel != owner->panels.end() && panel->second.directory ? &*panel->second.directory : nullptr;
}

// The directory last reported for the panel wins over the location in its tree leaf. The result
// may refer to `panel` itself, so a temporary must not be passed if the reference is kept.
const std::string& WorkspaceStore::panelDirectory(const PanelInfoDTO& panel) const {
    const std::string* stored = storedDirectory(panel.id);
    return stored ? *stored : panel.location;
}

// Looks only in the record given and skips the owner lookup, for callers already walking that
// record's tree.
const std::string& WorkspaceStore::panelDirectory(const WorkspaceRecord& record, const PanelInfoDTO& panel) {
    auto entries = record.panels.find(panel.id);
    return entries != record.panels.end() && entries->second.directory ? *entries->second.directory : panel.location;
}

const std::string* WorkspaceStore::panelAgent(const std::string& panelId) const {
    const WorkspaceRecord* owner = ownerOf(panelId);
    if (!owner) return nullptr;
    auto panel = owner->panels.find(panelId);
    return panel != owner->panels.end() && panel->second.agent ? &*panel->second.agent : nullptr;
}

// Null means that no ports were ever set or the workspace is unknown; an empty list means that
// they were set and there are none.
const std::vector<std::uint16_t>* WorkspaceStore::ports(const std::string& workspaceId) const {
    const WorkspaceRecord* found = record(workspaceId);
    return found && found->ports ? &*found->ports : nullptr;
}

namespace {

// panel id -> one entry of its record, over all workspaces, for the panels that have it.
std::map<std::string, std::string> gather(const std::vector<WorkspaceRecord>& records,
                                          std::optional<std::string> PanelRecord::*entry) {
    std::map<std::string, std::string> gathered;
    // `entry` is a pointer to member, so the same loop gathers directories, agents or saved text.
    // Were a panel id to appear in two workspaces, the later one would win.
    for (const WorkspaceRecord& record : records)
        for (const auto& [panelId, panel] : record.panels)
            if (panel.*entry) gathered[panelId] = *(panel.*entry);
    return gathered;
}

}  // namespace

std::map<std::string, std::string> WorkspaceStore::panelCwds() const { return gather(records_, &PanelRecord::directory); }
std::map<std::string, std::string> WorkspaceStore::panelAgents() const { return gather(records_, &PanelRecord::agent); }
std::map<std::string, std::string> WorkspaceStore::savedScrollback() const {
    return gather(records_, &PanelRecord::savedText);
}

// Walks the trees and not the panel entries, so an entry kept for a panel outside the tree adds no
// folder. The set makes two panes in one folder a single git query.
std::set<std::string> WorkspaceStore::allPanelDirectories() const {
    std::set<std::string> directories;
    for (const WorkspaceRecord& record : records_)
        record.tree.eachPanel([&](const PanelInfoDTO& panel) { directories.insert(panelDirectory(record, panel)); });
    return directories;
}

std::vector<PanelLocationInfo> WorkspaceStore::panelLocations(const std::string& workspaceId) const {
    std::vector<PanelLocationInfo> locations;
    const WorkspaceRecord* workspace = record(workspaceId);
    if (!workspace) return locations;
    workspace->tree.eachPanel([&](const PanelInfoDTO& panel) {
        PanelLocationInfo location;
        location.cwd = panelDirectory(*workspace, panel);
        // Git state is keyed by folder, so panels in the same folder share it. A folder without an
        // entry leaves the location's git fields at their defaults.
        if (auto git = workspace->git.find(location.cwd); git != workspace->git.end()) {
            location.gitBranch = git->second.branch;
            location.gitDirty = git->second.dirty;
        }
        locations.push_back(std::move(location));
    });
    return locations;
}

void WorkspaceStore::add(WorkspaceInfoDTO workspace, const std::string& panelId) {
    // Id and folder are copied first, because `workspace` is moved into the record below and both
    // are needed after that.
    const std::string id = workspace.id;
    const std::string folder = workspace.cwd;
    WorkspaceRecord made{.info = std::move(workspace),
                         .tree = SplitNode::leaf(PanelInfoDTO{.id = panelId, .panelType = PanelTypeDTO::terminal,
                                                              .title = "Terminal", .location = folder,
                                                              .hasUnread = false}),
                         .panels = {{panelId, PanelRecord{.directory = folder, .agent = std::nullopt, .savedText = std::nullopt}}}, .ports = std::nullopt, .git = {},
                         .cost = std::nullopt};
    index(made, panelId);
    // The size before the push is the index the new record gets, so this must come before
    // push_back.
    positions_.try_emplace(id, records_.size());
    records_.push_back(std::move(made));
    activeId_ = id;
    focusedPanelId_ = panelId;
    // The arguments are position, number removed and number added: a third workspace gives (2, 0,
    // 1). The signals come after the record, the indexes, the active id and the focus are in
    // place, so a listener that reads the store sees the finished state.
    listSpliced_.emit(records_.size() - 1, 0, 1);
    activeChanged_.emit(id);
    listChanged_.emit();
}

bool WorkspaceStore::select(const std::string& id) {
    const WorkspaceRecord* selected = record(id);
    if (!selected) return false;
    activeId_ = id;
    // The focus a workspace had when it was left is not remembered.
    focusedPanelId_ = firstPanelId(selected->tree);
    // A copy is sent because `id` may refer to text that a listener changes while the signal is
    // still being delivered.
    activeChanged_.emit(std::string(id));
    return true;
}

bool WorkspaceStore::rename(const std::string& id, const std::string& title) {
    WorkspaceRecord* renamed = findRecord(id);
    if (!renamed) return false;
    renamed->info.title = title;
    listChanged_.emit();
    return true;
}

bool WorkspaceStore::restartShells(const std::string& id) {
    if (!record(id)) return false;
    shellsRestarted_.emit(id);
    return true;
}

// `id` is taken by value, since the caller's text could live in the record erased here. An unknown
// id adds nothing to the history but still signals a list change.
void WorkspaceStore::close(std::string id, std::optional<SandboxInfoDTO> sandbox) {
    const std::optional<std::size_t> position = this->position(id);
    if (position) {
        auto closing = records_.begin() + static_cast<std::ptrdiff_t>(*position);
        const WorkspaceInfoDTO& workspace = closing->info;
        // The newest goes to the front, so the resize below drops the oldest. The fields are
        // copied out before the erase, which ends the life of the record they come from.
        closed_.insert(closed_.begin(), ClosedWorkspaceDTO{.id = workspace.id, .title = workspace.title,
                                                           .cwd = workspace.cwd, .tag = workspace.tag,
                                                           .closedAt = timestampNow(), .sandbox = std::move(sandbox)});
        if (closed_.size() > kMaxClosed) closed_.resize(kMaxClosed);
        // Goes by owner rather than by the tree, so panels indexed without being in the tree are
        // dropped as well.
        std::erase_if(panelOwners_, [&](const auto& owner) { return owner.second == id; });
        records_.erase(closing);
        indexPositions();
    }

    const bool wasActive = activeId_ == id;
    if (wasActive) {
        activeId_.reset();
        focusedPanelId_.reset();
        if (!records_.empty()) {
            activeId_ = records_.front().info.id;
            // Focus follows to the new active workspace, as selecting it would, so that a split
            // right after the close lands in a pane the user can see.
            focusedPanelId_ = firstPanelId(records_.front().tree);
        }
    }
    // Sent only when a record was removed. With A, B and C open and B active, closing B makes A
    // active, then emits (1, 1, 0), then A as the active id, then the list change.
    if (position) listSpliced_.emit(*position, 1, 0);
    if (wasActive) activeChanged_.emit(activeId_.value_or(""));
    listChanged_.emit();
}

// The entry leaves the history with this call, so a second one for the same id finds nothing
// unless it was closed again. No signal is sent here; a reopen signals through `add`.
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
    // None leaves the present history alone, while an empty list clears it.
    if (closed) closed_ = std::move(*closed);
    const std::size_t present = records_.size();
    for (Saved& workspace : saved) {
        WorkspaceRecord made{.info = std::move(workspace.info), .tree = std::move(workspace.tree), .panels = {},
                             .ports = std::nullopt, .git = {}, .cost = workspace.cost};
        // Directories and saved text come as separate lists and meet in one entry per panel, which
        // operator[] creates when the first of them arrives.
        for (auto& [panelId, cwd] : workspace.cwds) made.panels[panelId].directory = std::move(cwd);
        for (auto& [panelId, text] : workspace.scrollback) made.panels[panelId].savedText = std::move(text);
        // Both passes are needed: a panel in the tree may have no entry, and an entry may belong
        // to a panel outside the tree.
        for (const auto& panel : made.tree.allPanels()) index(made, panel.id);
        for (const auto& [panelId, entries] : made.panels) index(made, panelId);
        positions_.try_emplace(made.info.id, records_.size());
        records_.push_back(std::move(made));
    }
    const WorkspaceInfoDTO* active = find(activeId);
    // A saved active id that matches no workspace falls back to the first one. With no records at
    // all the active id and focus stay as they were.
    if (!active && !records_.empty()) active = &records_.front().info;
    if (active) {
        activeId_ = active->id;
        if (const SplitNode* shown = tree(active->id)) focusedPanelId_ = firstPanelId(*shown);
    }
    // Runs when the restored state is complete but no listener has heard of it, so it can finish
    // what they will rely on.
    if (beforeSignals) beforeSignals();
    // Restored workspaces go behind those already present: three added to one give (1, 0, 3).
    if (records_.size() > present) listSpliced_.emit(present, 0, records_.size() - present);
    listChanged_.emit();
    activeChanged_.emit(activeId_.value_or(""));
}

bool WorkspaceStore::setPanelDirectory(const std::string& workspaceId, const std::string& panelId,
                                       std::string directory) {
    // A repeated report changes nothing and signals nothing, so the sidebar is not refreshed for
    // it.
    if (const std::string* known = storedDirectory(panelId); known && *known == directory) return false;
    // A report may come for a panel this store does not hold (a pane closed meanwhile): it is kept
    // with the workspace named, when there is one, and goes with it.
    WorkspaceRecord* owner = ownerOf(panelId);
    if (!owner) owner = findRecord(workspaceId);
    if (!owner) return false;
    // Copied, not moved, because the focused panel's case below still needs the text.
    owner->panels[panelId].directory = directory;
    index(*owner, panelId);
    // Only the focused panel moves the workspace's own folder; reports from other panels leave it.
    if (focusedPanelId_ == panelId)
        if (WorkspaceRecord* workspace = findRecord(workspaceId)) workspace->info.cwd = std::move(directory);
    sidebarMetadataChanged_.emit();
    return true;
}

// Unlike setPanelDirectory this takes no workspace to fall back on and leaves the workspace's
// folder alone. The tree leaf keeps its old location, which the stored directory overrides on
// reading.
bool WorkspaceStore::setPanelLocation(const std::string& panelId, const std::string& location) {
    WorkspaceRecord* owner = ownerOf(panelId);
    if (!owner) return false;
    auto& directory = owner->panels[panelId].directory;
    if (directory == location) return false;
    directory = location;
    sidebarMetadataChanged_.emit();
    return true;
}

bool WorkspaceStore::setPorts(const std::string& workspaceId, const std::vector<std::uint16_t>& ports) {
    WorkspaceRecord* workspace = findRecord(workspaceId);
    // Ports never set differ from an empty list, so a first report without ports still counts as a
    // change.
    if (!workspace || workspace->ports == ports) return false;
    workspace->ports = ports;
    sidebarMetadataChanged_.emit();
    return true;
}

bool WorkspaceStore::clearPorts(const std::vector<std::string>& workspaceIds) {
    bool changed = false;
    for (const std::string& id : workspaceIds)
        if (WorkspaceRecord* workspace = findRecord(id); workspace && !(workspace->ports && workspace->ports->empty())) {
            // Leaves an empty list, not an unset one, so a second clear finds nothing to do.
            workspace->ports.emplace();
            changed = true;
        }
    if (changed) sidebarMetadataChanged_.emit();
    return changed;
}

bool WorkspaceStore::setPanelAgents(const std::vector<std::pair<std::string, std::optional<std::string>>>& agents) {
    bool changed = false;
    for (const auto& [panelId, agent] : agents) {
        WorkspaceRecord* owner = ownerOf(panelId);
        if (!owner) continue;
        auto panel = owner->panels.find(panelId);
        // No agent clears the stored one. This branch uses the lookup and not operator[], so
        // clearing creates no entry for a panel that had none.
        if (!agent) {
            if (panel != owner->panels.end() && panel->second.agent) {
                panel->second.agent.reset();
                changed = true;
            }
            continue;
        }
        auto& stored = owner->panels[panelId].agent;
        if (stored == agent) continue;
        stored = agent;
        changed = true;
    }
    if (changed) sidebarMetadataChanged_.emit();
    return changed;
}

// True tells the caller to start the refresh. When one is already running the result is false, but
// the completion is still kept and runs when that one finishes.
bool WorkspaceStore::beginGitRefresh(std::function<void()> completion) {
    if (completion) gitRefreshWaiters_.push_back(std::move(completion));
    return !std::exchange(gitRefreshInFlight_, true);
}

bool WorkspaceStore::finishGitRefresh(std::map<std::string, GitInfo> info) {
    // Flag and waiters are reset before anything is called, so a waiter or listener may ask for
    // the next refresh: it starts afresh, and its completion joins the new list, not the one
    // walked below.
    gitRefreshInFlight_ = false;
    auto waiters = std::exchange(gitRefreshWaiters_, {});
    // Each workspace keeps the state of its own folders; a folder the refresh did not ask about
    // (a pane made meanwhile) keeps what it had.
    bool changed = false;
    for (WorkspaceRecord& workspace : records_) {
        // Rebuilt from the folders the tree shows now, so state for folders no longer in use falls
        // away.
        std::map<std::string, GitInfo> own;
        workspace.tree.eachPanel([&](const PanelInfoDTO& panel) {
            const std::string& folder = panelDirectory(workspace, panel);
            if (auto found = info.find(folder); found != info.end()) own[folder] = found->second;
            else if (auto kept = workspace.git.find(folder); kept != workspace.git.end()) own[folder] = kept->second;
        });
        if (own == workspace.git) continue;
        workspace.git = std::move(own);
        changed = true;
    }
    if (changed) sidebarMetadataChanged_.emit();
    // Waiters run after the new state is stored and signalled, and also when nothing changed.
    for (auto& waiter : waiters) waiter();
    return changed;
}

// Hands the text over once: the exchange clears it, so a second call gives none. Empty text counts
// as none.
std::optional<std::string> WorkspaceStore::takeSavedScrollback(const std::string& panelId) {
    WorkspaceRecord* owner = ownerOf(panelId);
    if (!owner) return std::nullopt;
    auto panel = owner->panels.find(panelId);
    if (panel == owner->panels.end() || !panel->second.savedText || panel->second.savedText->empty()) return std::nullopt;
    return std::exchange(panel->second.savedText, std::nullopt);
}

// Only a cost above zero replaces the stored one, so a later zero does not wipe it: after 1.5, a
// call with 0 returns 1.5. None means that the workspace is unknown or has no positive cost.
std::optional<double> WorkspaceStore::keepCost(const std::string& workspaceId, double cost) {
    WorkspaceRecord* workspace = findRecord(workspaceId);
    if (!workspace) return std::nullopt;
    if (cost > 0) workspace->cost = cost;
    if (!workspace->cost || *workspace->cost <= 0) return std::nullopt;
    return workspace->cost;
}

void WorkspaceStore::keepTextForPanel(const std::string& panelId, const std::string& text) {
    WorkspaceRecord* owner = ownerOf(panelId);
    if (!owner) return;
    // The old text is copied into the argument before emplace destroys it, and an unset text
    // starts as empty. Keeping "b" after "a" gives "a", a line break and "b"; text that already
    // ends in a line break gets no second one.
    std::string& kept = owner->panels[panelId].savedText.emplace(owner->panels[panelId].savedText.value_or(""));
    if (!kept.empty() && !kept.ends_with('\n')) kept += '\n';
    kept += text;
}

}  // namespace kessa::app::controller
