#pragma once
// What the oversight tests share: the controller tests' main-loop helpers and a sidebar watcher.
#include <functional>

#include "controller_fixture.hpp"
#include "kessa/app/controller/core_bridge_delegate.hpp"

namespace oversight_test {

using controller_test::runLoopFor;
using controller_test::runLoopUntil;

// A delegate that only watches sidebar refreshes.
class SidebarWatcher : public kessa::app::controller::CoreBridgeDelegate {
public:
    explicit SidebarWatcher(std::function<void()> onSidebar) : onSidebar_(std::move(onSidebar)) {}
    void workspaceChanged(const std::string&) override {}
    void workspaceListChanged() override {}
    void sidebarNeedsUpdate() override { onSidebar_(); }
    void configChanged(const std::set<std::string>&) override {}
    void notificationReceived(const std::string&, const std::string&, const std::string&) override {}
    void queueEntryCompleted(const std::string&, bool) override {}
    void paneLayoutChanged(const std::string&) override {}

private:
    std::function<void()> onSidebar_;
};

}  // namespace oversight_test
