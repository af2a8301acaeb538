#pragma once
// Running a real main loop until a condition holds, for work that comes back through it.
#include <chrono>
#include <functional>

#include <glibmm/main.h>
#include <gtest/gtest.h>

#include "kessa/app/controller/core_bridge_delegate.hpp"

namespace oversight_test {

// Runs the default main loop until `done()` holds, failing after `limit`.
inline void runLoopUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto loop = Glib::MainLoop::create();
    bool gaveUp = false;
    auto poll = Glib::signal_timeout().connect(
        [&] {
            if (done()) loop->quit();
            return true;
        },
        2);
    auto giveUp = Glib::signal_timeout().connect_seconds(
        [&] {
            gaveUp = true;
            loop->quit();
            return false;
        },
        static_cast<unsigned>(limit.count()));
    if (!done()) loop->run();
    poll.disconnect();
    giveUp.disconnect();
    ASSERT_FALSE(gaveUp) << "timed out waiting on the main loop";
}

inline void runLoopFor(std::chrono::milliseconds time) {
    auto loop = Glib::MainLoop::create();
    Glib::signal_timeout().connect_once([&] { loop->quit(); }, static_cast<unsigned>(time.count()));
    loop->run();
}

// A delegate that only watches sidebar refreshes.
class SidebarWatcher : public kessa::app::controller::CoreBridgeDelegate {
public:
    explicit SidebarWatcher(std::function<void()> onSidebar) : onSidebar_(std::move(onSidebar)) {}
    void workspaceChanged(const std::string&) override {}
    void workspaceListChanged() override {}
    void sidebarNeedsUpdate() override { onSidebar_(); }
    void configChanged() override {}
    void notificationReceived(const std::string&, const std::string&, const std::string&) override {}
    void queueEntryCompleted(const std::string&, bool) override {}
    void paneLayoutChanged(const std::string&) override {}

private:
    std::function<void()> onSidebar_;
};

}  // namespace oversight_test
