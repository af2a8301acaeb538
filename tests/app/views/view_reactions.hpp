#pragma once
// The window controller's part for a workspace view alone (tests and the split benchmark): list
// change, active change, layout change and configuration reach the view.
#include <string>

#include "kessa/app/controller/core_bridge_delegate.hpp"
#include "kessa/app/views/split_container.hpp"
#include "kessa/app/views/workspace_view.hpp"

class ViewReactions : public kessa::app::controller::CoreBridgeDelegate {
public:
    explicit ViewReactions(kessa::app::views::WorkspaceView& view) : view_(view) {}
    void workspaceChanged(const std::string& activeId) override { view_.switchToWorkspace(activeId); }
    void workspaceListChanged() override { view_.rebuildFromBridge(); }
    void sidebarNeedsUpdate() override {}
    void configChanged(const std::set<std::string>& keys) override { view_.applyConfig(keys); }
    void notificationReceived(const std::string&, const std::string&, const std::string&) override {}
    void queueEntryCompleted(const std::string&, bool) override {}
    void paneLayoutChanged(const std::string&) override {
        if (auto* shown = view_.activeContainer()) shown->rebuild();
    }

private:
    kessa::app::views::WorkspaceView& view_;
};
