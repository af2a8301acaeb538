// Splitting and closing panes, reordering panels and moving the focus in the active workspace.
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/stamps.hpp"

namespace kessa::app::controller {

// A focus that names no panel of the active tree is treated like a missing one: the split would
// otherwise insert nothing yet move the focus to a panel that no pane shows.
SplitResultDTO CoreBridge::splitTerminal(SplitOrientationDTO orientation) {
    requireMainThread(__func__);
    auto focused = workspaces_.focusedPanelInActiveTree();
    if (!focused) return SplitResultDTO{.paneId = newId(), .panelId = newId()};
    const std::string paneId = newId();
    const std::string panelId = newId();
    const std::string directory = workspaces_.directoryForSplit(*focused);
    recordEvent("PaneSplit", AuditSeverityDTO::info, *workspaces_.activeId(), panelId,
                orientation == SplitOrientationDTO::horizontal ? "Split pane right" : "Split pane down",
                {{"cwd", directory}});
    workspaces_.splitTerminal(*focused, orientation, panelId, directory);
    return SplitResultDTO{.paneId = paneId, .panelId = panelId};
}

// A browser split is not audited.
SplitResultDTO CoreBridge::splitBrowser(const std::string& url, SplitOrientationDTO orientation) {
    requireMainThread(__func__);
    auto focused = workspaces_.focusedPanelInActiveTree();
    if (!focused) return SplitResultDTO{.paneId = newId(), .panelId = newId()};
    const std::string paneId = newId();
    const std::string panelId = newId();
    workspaces_.splitBrowser(*focused, orientation, panelId, url);
    return SplitResultDTO{.paneId = paneId, .panelId = panelId};
}

void CoreBridge::closePane() {
    requireMainThread(__func__);
    workspaces_.closePane();
}

bool CoreBridge::closePanel(const std::string& panelId) {
    requireMainThread(__func__);
    return workspaces_.closePanel(panelId);
}

bool CoreBridge::reorderPanel(const std::string& panelId, std::int64_t newIndex) {
    requireMainThread(__func__);
    return workspaces_.reorderPanel(panelId, newIndex);
}

void CoreBridge::focusPanelAtOffset(std::int64_t offset) {
    requireMainThread(__func__);
    workspaces_.focusPanelAtOffset(offset);
}

void CoreBridge::setFocusedPanelId(std::optional<std::string> panelId) {
    requireMainThread(__func__);
    workspaces_.setFocusedPanelId(std::move(panelId));
}

}  // namespace kessa::app::controller
