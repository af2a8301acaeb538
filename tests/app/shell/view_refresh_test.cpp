// The status bar, the sidebar and the right-hand panels follow the stores they show by themselves:
// while a queue task runs, each queue change refreshes the bar and the shown queue panel once, a
// hidden panel waits until it is shown, the sidebar does not reload at all (it shows neither the
// queue nor notifications: a workspace's unread count is 0 in every record, and the finished
// task's notice changes nothing a row shows), and changes of other stores leave the queue panel
// alone.
#include <filesystem>

#include <gtest/gtest.h>

#include "fake_agent.hpp"
#include "git_repo.hpp"
#include "kessa/app/panels/git_diff_panel.hpp"
#include "kessa/app/oversight/queue_runner.hpp"
#include "kessa/app/panels/agent_queue_panel.hpp"
#include "kessa/app/panels/plans_panel.hpp"
#include "kessa/app/views/workspace_row_view.hpp"
#include "shell_test.hpp"
#include "ui/widget_find.hpp"

namespace shell_test {
namespace {

using kessa::app::panels::AgentQueuePanel;
using kessa::app::panels::GitDiffPanel;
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
        if (type == RightPanelType::plans) return std::make_unique<PlansPanel>(kessa::app::panels::PanelContext{services, runner});
        return std::make_unique<AgentQueuePanel>(kessa::app::panels::PanelContext{services, runner});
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
    // come in one turn: one change, one refresh.
    expectStep("finished", before, 1, 0);
    EXPECT_EQ(counts().sidebar - start.sidebar, 0) << "one queue task, no sidebar reload";
    EXPECT_EQ(bridge->queue().find(id)->status, kessa::app::controller::QueueEntryStatusDTO::completed);
    EXPECT_EQ(queue->statusLabel().get_text().raw(), "No tasks");
    EXPECT_EQ(titleOf(bar.plansButton), "Processed (1)");

    // Other topics: the queue panel stays as it is; a notification is nothing the bar shows.
    before = counts();
    bridge->postNotification("", "t", "b", kessa::app::controller::NotifyUrgencyDTO::normal);
    drainMainLoop();
    EXPECT_EQ(counts(), before) << "a notification";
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


// The metadata tick reloads the sidebar once. Its rows show what changes unannounced (whether
// each shell still runs), so the tick reloads them whatever changed; the git state it stores on
// the way (here a repository's branch, new at the first tick) asks for a reload of its own, which
// the tick's reload answers: one reload, not two. A tick that finds nothing new costs one as well.
TEST_F(ShellTest, EachMetadataTickReloadsTheSidebarOnce) {
    testing_support::GitRepo repo(home());
    bridge->createWorkspace("repo", repo.dir());
    ASSERT_TRUE(testing_support::ui::show(window()));
    // The costs as the ticks find them, so that a tick's cost refresh changes nothing.
    services->refreshCostCacheAsync();
    ASSERT_TRUE(runUntil([&] { return bridge->costs().byDirectory().size() == 2; }, std::chrono::seconds(20)));
    drainMainLoop();
    auto& sidebar = window().sidebarView();
    const auto branchShown = [&] {
        auto* row = sidebar.rowView(1);
        return row && !testing_support::ui::findAll(row->panels(), [](Gtk::Widget& w) {
                           auto* label = dynamic_cast<Gtk::Label*>(&w);
                           return label && label->get_text().raw() == "\u2387 main";
                       }).empty();
    };
    EXPECT_FALSE(branchShown());
    for (const char* tick : {"a new git state", "nothing new"}) {
        SCOPED_TRACE(tick);
        const int before = sidebar.reloads();
        controller->refreshMetadata();
        bool stored = false;
        bridge->refreshGitInfoAsync([&] { stored = true; });  // joins the tick's refresh
        ASSERT_TRUE(runUntil([&] { return stored; }, std::chrono::seconds(20)));
        drainMainLoop();
        EXPECT_EQ(sidebar.reloads() - before, 1);
        EXPECT_TRUE(branchShown());
    }
}

// The shown git panel follows the repository's working tree, which no topic announces: a second
// file changed in a repository already dirty (the sidebar's branch and dirty flag stay as they
// were) shows after the next metadata tick, and another after a queue task completes. A tick
// that finds nothing new leaves the panel as it was: rows, selection and diff.
TEST_F(ShellTest, TheShownGitPanelFollowsTheRepositoryOnEachTickAndAfterAQueueTask) {
    testing_support::GitRepo repo(home());
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        testing_support::write_file(repo.path() / name, "before\n");
        repo.git({"add", name});
    }
    repo.commit("three files");
    testing_support::write_file(repo.path() / "a.txt", "after\n");
    bridge->createWorkspace("repo", repo.dir());
    window().setPanelMaker([&](RightPanelType) -> std::unique_ptr<Gtk::Widget> {
        return std::make_unique<GitDiffPanel>(kessa::app::panels::PanelContext{services, nullptr});
    });
    ASSERT_TRUE(testing_support::ui::show(window()));
    window().showRightPanel(RightPanelType::gitDiff);
    auto* panel = dynamic_cast<GitDiffPanel*>(window().activePanel());
    ASSERT_NE(panel, nullptr);
    const auto shows = [&](const std::string& status) {
        return runUntil([&] { return panel->settled() && panel->statusLabel().get_text().raw() == status; },
                        std::chrono::seconds(20));
    };
    ASSERT_TRUE(shows("1 file (+0 ~1 -0)"));
    // The sidebar's git state of the folder, as the ticks keep it: branch "main", dirty.
    bool known = false;
    bridge->refreshGitInfoAsync([&] { known = true; });
    ASSERT_TRUE(runUntil([&] { return known; }, std::chrono::seconds(20)));
    drainMainLoop();

    testing_support::write_file(repo.path() / "b.txt", "after\n");
    drainMainLoop();
    EXPECT_EQ(panel->statusLabel().get_text().raw(), "1 file (+0 ~1 -0)") << "nothing told the panel yet";
    controller->refreshMetadata();
    EXPECT_TRUE(shows("2 files (+0 ~2 -0)"));
    EXPECT_NE(panel->diffText().find("b.txt"), std::string::npos);

    // Nothing new: the tick's load shows nothing, and the file looked at stays selected.
    panel->showDiffForFile("a.txt");
    ASSERT_TRUE(runUntil([&] { return panel->settled(); }));
    const std::size_t shown = panel->loadsShown();
    controller->refreshMetadata();
    ASSERT_TRUE(runUntil([&] { return panel->settled(); }));
    drainMainLoop();
    EXPECT_EQ(panel->loadsShown(), shown);
    EXPECT_EQ(panel->selectedPath(), std::optional<std::string>("a.txt"));
    EXPECT_EQ(panel->diffText().find("b.txt"), std::string::npos) << "still the one file's diff";

    testing_support::write_file(repo.path() / "c.txt", "after\n");
    const std::string id = bridge->queueSubmit("task", std::nullopt, 0);
    bridge->queueEntryFinished(id, true);
    EXPECT_TRUE(shows("3 files (+0 ~3 -0)"));
}

}  // namespace
}  // namespace shell_test
