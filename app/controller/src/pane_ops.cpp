// Splitting and closing panes, reordering panels and moving the focus in the active workspace.
#include <algorithm>

#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/stamps.hpp"
#include "kessa/base/paths.hpp"
#include "model_support.hpp"

namespace kessa::app::controller {

namespace {

// The tree's shape with its leaves holding `panels`, in allPanels order.
SplitNode withLeafPanels(const SplitNode& node, const std::vector<PanelInfoDTO>& panels, std::size_t& next) {
    if (node.isLeaf()) return SplitNode::leaf(panels[next++]);
    SplitNode first = withLeafPanels(node.first(), panels, next);
    SplitNode second = withLeafPanels(node.second(), panels, next);
    return SplitNode::split(node.orientation(), std::move(first), std::move(second));
}

std::optional<std::size_t> indexOf(const std::vector<PanelInfoDTO>& panels, const std::string& id) {
    auto it = std::find_if(panels.begin(), panels.end(), hasId(id));
    if (it == panels.end()) return std::nullopt;
    return static_cast<std::size_t>(it - panels.begin());
}

}  // namespace

const SplitNode* CoreBridge::activeTree() const {
    if (!activeWorkspaceId_) return nullptr;
    auto it = splitTrees_.find(*activeWorkspaceId_);
    return it == splitTrees_.end() ? nullptr : &it->second;
}

void CoreBridge::storeActiveTree(SplitNode tree) { splitTrees_.insert_or_assign(*activeWorkspaceId_, std::move(tree)); }

std::optional<PanelInfoDTO> CoreBridge::focusedPanelInActiveTree() const {
    const SplitNode* tree = activeTree();
    if (!tree || !focusedPanelId_) return std::nullopt;
    auto panels = tree->allPanels();
    auto index = indexOf(panels, *focusedPanelId_);
    if (!index) return std::nullopt;
    return panels[*index];
}

void CoreBridge::tellPaneLayoutChanged() {
    if (!activeWorkspaceId_) return;
    const std::string workspaceId = *activeWorkspaceId_;
    signals_.paneLayoutChanged.emit(workspaceId);
    tellDelegate(&CoreBridgeDelegate::paneLayoutChanged, workspaceId);
}

void CoreBridge::insertBeside(const PanelInfoDTO& focused, SplitOrientationDTO orientation, PanelInfoDTO newPanel) {
    const std::string newPanelId = newPanel.id;
    storeActiveTree(activeTree()->replacing(
        focused.id, SplitNode::split(orientation, SplitNode::leaf(focused), SplitNode::leaf(std::move(newPanel)))));
    focusedPanelId_ = newPanelId;
}

// A focus that names no panel of the active tree is treated like a missing one: the split would
// otherwise insert nothing yet move the focus to a panel that no pane shows.
SplitResultDTO CoreBridge::splitTerminal(SplitOrientationDTO orientation) {
    requireMainThread(__func__);
    auto focused = focusedPanelInActiveTree();
    if (!focused) return SplitResultDTO{.paneId = newId(), .panelId = newId()};
    const std::string paneId = newId();
    const std::string panelId = newId();

    std::string directory;
    if (auto cwd = panelCwds_.find(focused->id); cwd != panelCwds_.end())
        directory = cwd->second;
    else if (auto workspace = activeWorkspace())
        directory = workspace->cwd;
    else
        directory = base::paths::home_or_fallback().string();
    panelCwds_[panelId] = directory;

    insertBeside(*focused, orientation,
                 PanelInfoDTO{.id = panelId, .panelType = PanelTypeDTO::terminal, .title = "Terminal",
                              .location = directory, .hasUnread = false});
    lastPaneAction_ = PaneAction{.kind = PaneAction::Kind::split, .panelId = panelId, .orientation = orientation};
    recordEvent("PaneSplit", AuditSeverityDTO::info, *activeWorkspaceId_, panelId,
                orientation == SplitOrientationDTO::horizontal ? "Split pane right" : "Split pane down",
                {{"cwd", directory}});
    tellPaneLayoutChanged();
    return SplitResultDTO{.paneId = paneId, .panelId = panelId};
}

// The browser pane records its own address in panelCwds; a browser split is not audited.
SplitResultDTO CoreBridge::splitBrowser(const std::string& url, SplitOrientationDTO orientation) {
    requireMainThread(__func__);
    auto focused = focusedPanelInActiveTree();
    if (!focused) return SplitResultDTO{.paneId = newId(), .panelId = newId()};
    const std::string paneId = newId();
    const std::string panelId = newId();
    insertBeside(*focused, orientation,
                 PanelInfoDTO{.id = panelId, .panelType = PanelTypeDTO::browser, .title = "Browser",
                              .location = url, .hasUnread = false});
    tellPaneLayoutChanged();
    return SplitResultDTO{.paneId = paneId, .panelId = panelId};
}

void CoreBridge::closePane() {
    requireMainThread(__func__);
    const SplitNode* tree = activeTree();
    if (!tree || !focusedPanelId_) return;
    const std::string focusedId = *focusedPanelId_;
    lastPaneAction_ = PaneAction{.kind = PaneAction::Kind::close, .panelId = focusedId, .orientation = std::nullopt};
    // The only pane of a workspace stays; closing it is the workspace's close. The closed panel's
    // directory and agent entries stay too.
    if (auto rest = tree->removing(focusedId)) {
        focusedPanelId_ = firstPanelId(*rest);
        storeActiveTree(std::move(*rest));
    }
    tellPaneLayoutChanged();
}

bool CoreBridge::closePanel(const std::string& panelIdArgument) {
    requireMainThread(__func__);
    const std::string panelId = panelIdArgument;  // the caller's text may be the focus changed below
    const SplitNode* tree = activeTree();
    if (!tree) return false;
    auto rest = tree->removing(panelId);
    if (!rest) return false;
    if (focusedPanelId_ == panelId) focusedPanelId_ = firstPanelId(*rest);
    storeActiveTree(std::move(*rest));
    panelCwds_.erase(panelId);
    panelAgents_.erase(panelId);
    tellPaneLayoutChanged();
    return true;
}

bool CoreBridge::reorderPanel(const std::string& panelId, std::int64_t newIndex) {
    requireMainThread(__func__);
    const SplitNode* tree = activeTree();
    if (!tree) return false;
    auto panels = tree->allPanels();
    auto index = indexOf(panels, panelId);
    if (!index || newIndex < 0 || static_cast<std::uint64_t>(newIndex) >= panels.size() ||
        static_cast<std::size_t>(newIndex) == *index)
        return false;
    std::swap(panels[*index], panels[static_cast<std::size_t>(newIndex)]);
    std::size_t next = 0;
    storeActiveTree(withLeafPanels(*tree, panels, next));
    tellPaneLayoutChanged();
    return true;
}

void CoreBridge::focusPanelAtOffset(std::int64_t offset) {
    requireMainThread(__func__);
    const SplitNode* tree = activeTree();
    if (!tree) return;
    auto panels = tree->allPanels();
    const auto count = static_cast<std::int64_t>(panels.size());
    const auto index = focusedPanelId_ ? indexOf(panels, *focusedPanelId_) : std::nullopt;
    const std::int64_t from = index ? static_cast<std::int64_t>(*index) : 0;
    // Reduced first so that no offset can overflow; the result wraps both ways.
    const std::int64_t to = ((from + offset % count) % count + count) % count;
    focusedPanelId_ = panels[static_cast<std::size_t>(to)].id;
    tellPaneLayoutChanged();
}

std::optional<PanelInfoDTO> CoreBridge::focusedPanel() const {
    requireMainThread(__func__);
    const SplitNode* tree = activeTree();
    if (!tree) return std::nullopt;
    auto panels = tree->allPanels();
    if (!focusedPanelId_) return panels.front();
    auto index = indexOf(panels, *focusedPanelId_);
    if (!index) return std::nullopt;
    return panels[*index];
}

}  // namespace kessa::app::controller
