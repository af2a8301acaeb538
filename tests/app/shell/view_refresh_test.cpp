// The status bar, the sidebar and the right-hand panels follow the stores they show by themselves:
// while a queue task runs, each queue change refreshes the bar and the shown queue panel once, a
// hidden panel waits until it is shown, the sidebar (which shows no queue) reloads once, for the
// finished task's notification, and changes of other stores leave the queue panel alone.
#include <filesystem>

#include <gtest/gtest.h>

#include "fake_agent.hpp"
#include "kessa/app/oversight/queue_runner.hpp"
#include "kessa/app/panels/agent_queue_panel.hpp"
#include "kessa/app/panels/plans_panel.hpp"
#include "shell_test.hpp"

namespace shell_test {
namespace {

using kessa::app::panels::AgentQueuePanel;
using kessa::app::panels::PlansPanel;
using testing_support::ui::runUntil;

std::string titleOf(Gtk::Button& button) {
    auto* label = dynamic_cast<Gtk::Label*>(button.get_child());
    return label ? label->get_text().raw() : std::string();
}

void drainMainLoop() {
    runUntil([] { return !Glib::MainContext::get_default()->pending(); }, std::chrono::seconds(2));
}

TEST_F(ShellTest, EachQueueChangeRefreshesTheBarAndTheShownQueuePanelOnce) {
    // A stand-in agent where the runner looks for one: it reads the prompt and succeeds.
    testing_support::writeFakeAgent(home() / ".local" / "bin", "cat >/dev/null\nexit 0");
    auto runner = kessa::app::oversight::QueueRunner::create(bridge);
    window().setPanelMaker([&](RightPanelType type) -> std::unique_ptr<Gtk::Widget> {
        if (type == RightPanelType::plans) return std::make_unique<PlansPanel>(kessa::app::panels::PanelContext{bridge, runner});
        return std::make_unique<AgentQueuePanel>(kessa::app::panels::PanelContext{bridge, runner});
    });
    ASSERT_TRUE(testing_support::ui::show(window()));
    MainWindow& w = window();
    w.showRightPanel(RightPanelType::plans);
    auto* plans = dynamic_cast<PlansPanel*>(w.activePanel());
    ASSERT_NE(plans, nullptr);
    w.showRightPanel(RightPanelType::agentQueue);  // the processed tasks stay cached, hidden
    auto* queue = dynamic_cast<AgentQueuePanel*>(w.activePanel());
    ASSERT_NE(queue, nullptr);
    drainMainLoop();

    int queueChanges = 0;
    bridge->queue().signalChanged().connect([&] { ++queueChanges; });
    auto& bar = w.statusBarView();
    struct Counts {
        int changes, bar, queue, plans, sidebar;
        bool operator==(const Counts&) const = default;
    };
    auto counts = [&] {
        return Counts{queueChanges, bar.refreshes(), queue->reloads(), plans->reloads(), w.sidebarView().reloads()};
    };
    auto expectStep = [&](const char* step, Counts before, int changes, int sidebarReloads) {
        SCOPED_TRACE(step);
        const Counts after = counts();
        EXPECT_EQ(after.changes - before.changes, changes);
        EXPECT_EQ(after.bar - before.bar, changes);
        EXPECT_EQ(after.queue - before.queue, changes);
        EXPECT_EQ(after.plans, before.plans) << "a hidden panel waits until it is shown";
        EXPECT_EQ(after.sidebar - before.sidebar, sidebarReloads);
    };

    const Counts start = counts();
    Counts before = start;
    const std::string id = bridge->queueSubmit("task", std::nullopt, 0);  // with its audit event
    drainMainLoop();
    expectStep("submitted", before, 1, 0);
    EXPECT_EQ(queue->statusLabel().get_text().raw(), "1 queued");
    EXPECT_EQ(titleOf(bar.queueButton), "Queue: 1");

    before = counts();
    runner->processNextQueueEntry();
    ASSERT_TRUE(runner->isRunning());
    drainMainLoop();
    expectStep("started", before, 1, 0);
    EXPECT_EQ(queue->statusLabel().get_text().raw(), "0 queued, 1 running");
    EXPECT_EQ(titleOf(bar.queueButton), "Queue: 1");

    before = counts();
    ASSERT_TRUE(runUntil(
        [&] {
            runner->pollQueueProcess();  // the application's 2-s poll
            return !runner->isRunning();
        },
        std::chrono::seconds(20)));
    ASSERT_TRUE(runUntil([&] { return runner->isIdle(); }, std::chrono::seconds(10)));
    drainMainLoop();
    // The status, its audit event, the notice of the finished task and the runner's last word
    // come in one turn: one change, one refresh; the notice reloads the sidebar.
    expectStep("finished", before, 1, 1);
    EXPECT_EQ(counts().sidebar - start.sidebar, 1) << "one queue task, one sidebar reload";
    EXPECT_EQ(bridge->queue().find(id)->status, kessa::app::controller::QueueEntryStatusDTO::completed);
    EXPECT_EQ(queue->statusLabel().get_text().raw(), "No tasks");
    EXPECT_EQ(titleOf(bar.plansButton), "Processed (1)");

    // Other topics: the queue panel stays as it is; a notification is nothing the bar shows.
    before = counts();
    bridge->postNotification("", "t", "b", kessa::app::controller::NotifyUrgencyDTO::normal);
    drainMainLoop();
    Counts notified = before;
    ++notified.sidebar;  // its unread counts
    EXPECT_EQ(counts(), notified) << "a notification";
    bridge->updatePorts(*bridge->workspaces().activeId(), {3000});
    bridge->setConfigValue("font-family", "Monospace");
    drainMainLoop();
    EXPECT_EQ(counts().queue, before.queue) << "ports and configuration";

    // Shown again, the hidden panel reloads once, whatever it missed.
    w.showRightPanel(RightPanelType::plans);
    drainMainLoop();
    EXPECT_EQ(plans->reloads(), before.plans + 1);
    runner->shutdown();
}

}  // namespace
}  // namespace shell_test
