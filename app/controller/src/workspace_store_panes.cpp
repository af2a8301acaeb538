// The active workspace's pane tree: splits, closes, reordering and the focus.
#include <algorithm>

#include "kessa/app/controller/workspace_store.hpp"
#include "kessa/base/paths.hpp"
#include "model_support.hpp"

namespace kessa::app::controller {

namespace {

// The tree's shape with its leaves holding `panels`, in allPanels order.
SplitNode withLeafPanels(const SplitNode& node, const std::vector<PanelInfoDTO>& panels, std::size_t& next) {
    // Each leaf takes the entry at `next` and steps it on, so `panels` needs at least one entry
    // per leaf and `next` has to start at 0.
    if (node.isLeaf()) return SplitNode::leaf(panels[next++]);
    SplitNode first = withLeafPanels(node.first(), panels, next);
    // Built in its own statement after the first half: the two calls share `next`, and as
    // arguments of one call their order would be unspecified, which could put the panels in the
    // wrong leaves.
    SplitNode second = withLeafPanels(node.second(), panels, next);
    return SplitNode::split(node.orientation(), std::move(first), std::move(second));
}

std::optional<std::size_t> indexOf(const std::vector<PanelInfoDTO>& panels, const std::string& id) {
    auto it = std::find_if(panels.begin(), panels.end(), hasId(id));
    if (it == panels.end()) return std::nullopt;
    return static_cast<std::size_t>(it - panels.begin());
}

}  // namespace

const SplitNode* WorkspaceStore::activeTree() const { return activeId_ ? tree(*activeId_) : nullptr; }

WorkspaceRecord* WorkspaceStore::activeRecord() { return activeId_ ? findRecord(*activeId_) : nullptr; }

// Needs an active workspace with a record, as the pointer is used unchecked; callers establish
// this by finding an active tree first.
void WorkspaceStore::storeActiveTree(SplitNode tree) { activeRecord()->tree = std::move(tree); }

// The focus can name a panel outside the shown tree, so the id is looked up among its leaves and
// gives nullopt when absent.
std::optional<PanelInfoDTO> WorkspaceStore::focusedPanelInActiveTree() const {
    const SplitNode* shown = activeTree();
    if (!shown || !focusedPanelId_) return std::nullopt;
    auto panels = shown->allPanels();
    auto index = indexOf(panels, *focusedPanelId_);
    if (!index) return std::nullopt;
    return panels[*index];
}

// Without any focus the first pane stands in, but a focus that lies outside the shown tree gives
// nullopt rather than that first pane.
std::optional<PanelInfoDTO> WorkspaceStore::focusedPanel() const {
    const SplitNode* shown = activeTree();
    if (!shown) return std::nullopt;
    if (!focusedPanelId_) return shown->allPanels().front();
    return focusedPanelInActiveTree();
}

void WorkspaceStore::signalPaneLayout() {
    if (activeId_) paneLayoutChanged_.emit(std::string(*activeId_));
}

// The focused leaf becomes a split with the old panel first and the new one second, and the focus
// moves to the new panel. Signalling is left to the caller, once its own records are complete.
void WorkspaceStore::insertBeside(const PanelInfoDTO& focused, SplitOrientationDTO orientation,
                                  PanelInfoDTO newPanel) {
    // Copied now because `newPanel` is moved into the tree before the focus is set.
    const std::string newPanelId = newPanel.id;
    storeActiveTree(activeTree()->replacing(
        focused.id, SplitNode::split(orientation, SplitNode::leaf(focused), SplitNode::leaf(std::move(newPanel)))));
    focusedPanelId_ = newPanelId;
}

// The pane's own recorded directory wins, then the active workspace's, then the home directory.
std::string WorkspaceStore::directoryForSplit(const PanelInfoDTO& focused) const {
    if (const std::string* cwd = storedDirectory(focused.id)) return *cwd;
    if (const WorkspaceInfoDTO* workspace = activeWorkspace()) return workspace->cwd;
    return base::paths::home_or_fallback().string();
}

void WorkspaceStore::splitTerminal(const PanelInfoDTO& focused, SplitOrientationDTO orientation,
                                   const std::string& panelId, const std::string& directory) {
    WorkspaceRecord& shown = *activeRecord();
    shown.panels[panelId].directory = directory;
    index(shown, panelId);
    insertBeside(focused, orientation,
                 PanelInfoDTO{.id = panelId, .panelType = PanelTypeDTO::terminal, .title = "Terminal",
                              .location = directory, .hasUnread = false});
    // Set before the signal, so a listener can already read which split led to it. A browser split
    // leaves this field as it was.
    lastPaneAction_ = PaneAction{.kind = PaneAction::Kind::split, .panelId = panelId, .orientation = orientation};
    signalPaneLayout();
}

// The browser pane records its own address.
void WorkspaceStore::splitBrowser(const PanelInfoDTO& focused, SplitOrientationDTO orientation,
                                  const std::string& panelId, const std::string& url) {
    index(*activeRecord(), panelId);
    insertBeside(focused, orientation,
                 PanelInfoDTO{.id = panelId, .panelType = PanelTypeDTO::browser, .title = "Browser",
                              .location = url, .hasUnread = false});
    signalPaneLayout();
}

bool WorkspaceStore::closePane() {
    const SplitNode* shown = activeTree();
    if (!shown || !focusedPanelId_) return false;
    // A copy, because the focus is reassigned below while the closed panel's id is still needed to
    // forget its entries.
    const std::string focusedId = *focusedPanelId_;
    lastPaneAction_ = PaneAction{.kind = PaneAction::Kind::close, .panelId = focusedId, .orientation = std::nullopt};
    // The only pane of a workspace stays; closing it is the workspace's close.
    if (auto rest = shown->removing(focusedId)) {
        // Read from the remaining tree before that tree is moved into the record.
        focusedPanelId_ = firstPanelId(*rest);
        storeActiveTree(std::move(*rest));
        forgetActivePanel(focusedId);
    }
    signalPaneLayout();
    return true;
}

// The id is taken by value, so it stays valid even if the caller passed a reference to the focus
// or to an id inside the tree being replaced. Returns false when nothing can be removed, and moves
// the focus only if the closed panel held it.
bool WorkspaceStore::closePanel(std::string panelId) {
    const SplitNode* shown = activeTree();
    if (!shown) return false;
    auto rest = shown->removing(panelId);
    if (!rest) return false;
    if (focusedPanelId_ == panelId) focusedPanelId_ = firstPanelId(*rest);
    storeActiveTree(std::move(*rest));
    forgetActivePanel(panelId);
    signalPaneLayout();
    return true;
}

// Kept, a closed panel's entries added up with every split closed again, and the agent last seen
// in it stayed in the status bar. A panel of another workspace (a focus or an id that names no
// panel of the shown tree) keeps its own.
void WorkspaceStore::forgetActivePanel(const std::string& panelId) {
    WorkspaceRecord& shown = *activeRecord();
    shown.panels.erase(panelId);
    if (auto owner = panelOwners_.find(panelId); owner != panelOwners_.end() && owner->second == shown.info.id)
        panelOwners_.erase(owner);
}

// Exchanges two panels and leaves those between in place: with A, B, C, moving A to index 2 gives
// C, B, A. The splits keep their shape, and the focus follows its panel because it is held by id.
bool WorkspaceStore::reorderPanel(const std::string& panelId, std::int64_t newIndex) {
    const SplitNode* shown = activeTree();
    if (!shown) return false;
    auto panels = shown->allPanels();
    auto index = indexOf(panels, panelId);
    // The negative test has to come before the cast to unsigned. A move to the panel's present
    // index counts as no change and sends no signal.
    if (!index || newIndex < 0 || static_cast<std::uint64_t>(newIndex) >= panels.size() ||
        static_cast<std::size_t>(newIndex) == *index)
        return false;
    std::swap(panels[*index], panels[static_cast<std::size_t>(newIndex)]);
    std::size_t next = 0;
    storeActiveTree(withLeafPanels(*shown, panels, next));
    signalPaneLayout();
    return true;
}

bool WorkspaceStore::focusPanelAtOffset(std::int64_t offset) {
    const SplitNode* shown = activeTree();
    if (!shown) return false;
    auto panels = shown->allPanels();
    // Signed, so that a negative offset keeps its sign in the remainder. With 3 panels and the
    // focus at 0, offset -1 gives (0 - 1) % 3 = -1, then (-1 + 3) % 3 = 2, the last panel.
    const auto count = static_cast<std::int64_t>(panels.size());
    const auto index = focusedPanelId_ ? indexOf(panels, *focusedPanelId_) : std::nullopt;
    // A missing or foreign focus counts as the first panel, so offset 1 then lands on the second.
    const std::int64_t from = index ? static_cast<std::int64_t>(*index) : 0;
    // Reduced first so that no offset can overflow; the result wraps both ways.
    const std::int64_t to = ((from + offset % count) % count + count) % count;
    focusedPanelId_ = panels[static_cast<std::size_t>(to)].id;
    signalPaneLayout();
    return true;
}

}  // namespace kessa::app::controller
