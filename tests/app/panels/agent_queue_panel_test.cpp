// The agent queue panel over a real CoreBridge: the state table, rows, submitting, row actions,
// the queue sandbox's controls and "Process Next" through a real queue runner.
#include <gtkmm/button.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/switch.h>

#include "fake_agent.hpp"
#include "kessa/app/oversight/queue_runner.hpp"
#include "kessa/app/panels/agent_queue_panel.hpp"
#include "kessa/app/panels/panel_kit.hpp"
#include "panels_test.hpp"

namespace {

using kessa::app::controller::EnforcementLevelDTO;
using kessa::app::controller::QueueEntryStatusDTO;
using kessa::app::panels::AgentQueuePanel;
using Status = QueueEntryStatusDTO;

// Shared setup for the tests below, which change the queue mostly through `bridge` and read the
// result back from the panel's widgets. After a change made behind the panel's back they call
// `reload()` before checking, so a new test that does the same should do so too.
class AgentQueuePanelTest : public PanelsTest {
protected:
    AgentQueuePanel& queuePanel() { return showPanel<AgentQueuePanel>(context()); }
    // Entries "task 0", "task 1"… with these statuses, replacing the queue (its entries cancelled
    // and dismissed); the first has priority `firstPriority`.
    void setQueue(const std::vector<Status>& statuses, std::int32_t firstPriority = 0) {
        // The ids are copied out before anything is dismissed, so the removing loop does not walk
        // the list it is shrinking.
        std::vector<std::string> old;
        for (const auto& entry : bridge->queue().entries()) old.push_back(entry.id);
        for (const auto& id : old) {
            // Cancelling first puts a queued, running or paused entry into a finished state; rows
            // offer Dismiss for finished entries alone.
            bridge->queueCancel(id);
            bridge->queueDismiss(id);
        }
        for (std::size_t i = 0; i < statuses.size(); ++i) {
            // Only index 0 gets `firstPriority`: with 5 and three statuses the priorities are 5,
            // 0, 0. Keeping the raised one in front means the entries stay in task order even
            // where priority decides the order.
            const std::string id = bridge->queueSubmit("task " + std::to_string(i), std::nullopt, i ? 0 : firstPriority);
            // Cancelled entries take the bridge's own cancel call, the other statuses are set
            // directly, and queued needs no call because a submitted entry starts out queued.
            if (statuses[i] == Status::cancelled) bridge->queueCancel(id);
            else if (statuses[i] != Status::queued) bridge->queueUpdateStatus(id, statuses[i], std::nullopt);
        }
    }
    // The base class name is spelled out because this overload hides the one taking a widget name;
    // without it the call would not compile. The result holds one inner list per row, with that
    // row's texts in display order.
    std::vector<std::vector<std::string>> rowTexts() { return PanelsTest::rowTexts("queue-row"); }
};

// One panel goes through all the cases in turn, so a banner or bar left over from the case before
// fails the next one.
TEST_F(AgentQueuePanelTest, HeaderBannersAndProcessBarFollowTheQueue) {
    struct Case {
        const char* name;
        std::vector<Status> statuses;
        std::string header;
        bool pauseBanner, hintBanner, processBar, emptyState;
    };
    // The rules behind the rows: the header counts queued and running entries and ignores finished
    // ones, the hint shows just for a queue with no entries at all, and the process bar needs a
    // queued entry with nothing running or paused. A queue of finished entries therefore reads "No
    // tasks" in the header, yet shows neither the hint nor the empty text.
    const std::vector<Case> table{
        {"empty", {}, "No tasks", false, true, false, true},
        {"only finished entries", {Status::completed, Status::failed, Status::cancelled}, "No tasks", false, false, false,
         false},
        {"two queued, one running", {Status::queued, Status::running, Status::queued}, "2 queued, 1 running", false,
         false, false, false},
        {"one queued", {Status::queued}, "1 queued", false, false, true, false},
        {"queued and paused", {Status::queued, Status::pausedTokenLimit}, "1 queued (paused)", true, false, false,
         false},
        {"paused by the user", {Status::pausedByUser}, "0 queued (paused)", true, false, false, false},
    };
    auto& panel = queuePanel();
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        setQueue(c.statuses);
        panel.reload();
        const auto texts = textsOf(panel);
        EXPECT_EQ(panel.statusLabel().get_text().raw(), c.header);
        EXPECT_TRUE(has(texts, c.header));
        // Mapped is stricter than visible: it also requires the ancestors to be shown, so a banner
        // inside a hidden container counts as absent.
        EXPECT_EQ(panel.pauseBanner().get_mapped(), c.pauseBanner);
        EXPECT_EQ(has(texts, "Queue paused \u2014 token limit reached"), c.pauseBanner);
        EXPECT_EQ(panel.hintBanner().get_mapped(), c.hintBanner);
        EXPECT_EQ(panel.processBar().get_mapped(), c.processBar);
        EXPECT_EQ(panel.processDivider().get_mapped(), c.processBar);
        EXPECT_EQ(has(texts, "Process Next"), c.processBar);
        EXPECT_EQ(has(texts, "No tasks in queue"), c.emptyState);
        // Finished entries keep their rows, so the count is that of all statuses and not of the
        // pending ones.
        EXPECT_EQ(rowTexts().size(), c.statuses.size());
    }
}

TEST_F(AgentQueuePanelTest, RowsShowBadgeMetaAndTheButtonsOfTheirStatus) {
    // One entry for each status the rows distinguish, with priority 5 on the first so that P5 and
    // P0 both appear.
    setQueue({Status::queued, Status::running, Status::pausedTokenLimit, Status::pausedByUser, Status::completed,
              Status::failed, Status::cancelled},
             5);
    // Only the first entry gets a model. The row is expected to shorten it to "sonnet-4", without
    // the leading "claude-" and the trailing date, and rows without a model to leave out that part
    // and its separator.
    bridge->queueUpdateModel(bridge->queue().entries()[0].id, "claude-sonnet-4-20250514");
    auto& panel = queuePanel();
    panel.reload();
    // Each row's time is its entry's submission time, as the panel writes it.
    auto created = [&](std::size_t i) { return AgentQueuePanel::formatTime(bridge->queue().entries().at(i).createdAt); };
    // Whole rows are compared, so a button too many fails as surely as a missing one; paused rows
    // must end after the meta text. The spaces around the badge words are part of the label text.
    const std::vector<std::vector<std::string>> expected{
        {"task 0", " Queued ", "P5 \u00b7 " + created(0) + " \u00b7 sonnet-4", "Cancel"},
        {"task 1", " Running ", "P0 \u00b7 " + created(1), "Cancel"},
        {"task 2", " Paused ", "P0 \u00b7 " + created(2)},
        {"task 3", " Paused ", "P0 \u00b7 " + created(3)},
        {"task 4", " Done ", "P0 \u00b7 " + created(4), "Dismiss"},
        {"task 5", " Failed ", "P0 \u00b7 " + created(5), "Retry", "Dismiss"},
        {"task 6", " Cancelled ", "P0 \u00b7 " + created(6), "Retry", "Dismiss"},
    };
    // The expected texts use the same formatter as the panel, so a missing time would match on
    // both sides; this check rules that out.
    ASSERT_FALSE(bridge->queue().entries()[0].createdAt.empty());
    EXPECT_EQ(rowTexts(), expected);
    auto shot = screenshot("rows");
    ASSERT_TRUE(shot);
    // The queued badge is blue text on a blue tint: some pixel of the list is near the accent blue.
    const auto blue = testing_support::ui::rgb255(0.506, 0.549, 0.973);
    // Both loop conditions test `found`, so the scan stops at the first match. The match has a
    // tolerance because drawn text blends with its background at the edges.
    bool found = false;
    for (int y = 0; y < shot->height() && !found; ++y)
        for (int x = 0; x < shot->width() && !found; ++x) found = shot->at(x, y).near(blue, 40);
    EXPECT_TRUE(found) << shot->file();
}

TEST_F(AgentQueuePanelTest, ReturnInTheSubmitFieldSubmitsTrimmedTextAndBlankTextNothing) {
    auto& panel = queuePanel();
    // The button is found by its tooltip, and the size check makes sure that exactly one widget
    // matches before it is clicked.
    auto add = testing_support::ui::findAll(panel, [](Gtk::Widget& w) {
        return dynamic_cast<Gtk::Button*>(&w) && w.get_tooltip_text() == "Add task manually";
    });
    ASSERT_EQ(add.size(), 1u);
    ASSERT_TRUE(testing_support::ui::clickWidget(*add.front()));
    // Focus lands on the text widget inside a Gtk::Entry, not on the entry itself, hence the
    // ancestor test. Typing must wait for this, or the keys would go elsewhere.
    ASSERT_TRUE(testing_support::ui::runUntil([&] { auto* focus = window->get_focus();
        return panel.submitRow().get_mapped() && focus && focus->is_ancestor(panel.submitField()); }));
    ASSERT_TRUE(testing_support::ui::typeText(*window, "   "));
    ASSERT_TRUE(testing_support::ui::pressKey(*window, "Return"));
    // The condition never holds, so the main loop runs for the full 200 ms and a wrong submission
    // has time to show up. The result is ignored because a timeout is expected.
    testing_support::ui::runUntil([&] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(bridge->queue().entries().empty()) << "blank text submits nothing";
    EXPECT_EQ(panel.submitField().get_text().raw(), "   ") << "and the field keeps it";
    // The blanks kept from the first attempt are cleared so that the second text stands alone.
    panel.submitField().set_text("");
    ASSERT_TRUE(testing_support::ui::typeText(*window, "  fix the build "));
    ASSERT_TRUE(testing_support::ui::pressKey(*window, "Return"));
    ASSERT_TRUE(testing_support::ui::runUntil([&] { return !bridge->queue().entries().empty(); }));
    EXPECT_EQ(bridge->queue().entries().front().content, "fix the build");
    EXPECT_EQ(bridge->queue().entries().front().priority, 0);
    EXPECT_EQ(panel.submitField().get_text().raw(), "");
    EXPECT_FALSE(panel.submitRow().get_visible());
    // No `reload()` is called here: the row has to appear as a result of the submission itself.
    const auto rows = rowTexts();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "fix the build");
    EXPECT_EQ(rows[0][1], " Queued ");
}

TEST_F(AgentQueuePanelTest, DismissRemovesAFinishedEntryWithoutCancellingIt) {
    auto& panel = queuePanel();
    const std::string done = bridge->queueSubmit("finished task", std::nullopt, 0);
    const std::string queued = bridge->queueSubmit("waiting task", std::nullopt, 0);
    bridge->queueUpdateStatus(done, Status::completed, std::nullopt);
    panel.reload();
    // The new rows must be laid out and mapped before the search below, which skips unmapped
    // labels.
    testing_support::ui::redraw(*window);
    // Counted after the setup, so only events caused by the click can change the number.
    const auto events = bridge->auditLog().events().size();
    auto buttons = testing_support::ui::findAll(panel, [](Gtk::Widget& w) {
        auto* label = dynamic_cast<Gtk::Label*>(&w);
        return label && w.get_mapped() && label->get_text() == "Dismiss";
    });
    // The queued entry offers Cancel instead, so the one match belongs to the finished task.
    ASSERT_EQ(buttons.size(), 1u);
    ASSERT_TRUE(testing_support::ui::clickWidget(*buttons.front()));
    ASSERT_TRUE(testing_support::ui::runUntil([&] { return bridge->queue().entries().size() == 1; }));
    EXPECT_EQ(bridge->queue().entries().front().id, queued);
    EXPECT_EQ(bridge->auditLog().events().size(), events) << "no QueueTaskCancelled for a finished task";
    EXPECT_EQ(rowTexts().size(), 1u);
    // Cancel and Retry reach the entry the row shows.
    panel.cancelEntry(0);
    // Row actions take a position in the list. With the finished entry gone, position 0 is now the
    // waiting task.
    EXPECT_EQ(bridge->queue().entries().front().status, Status::cancelled);
    panel.retryEntry(0);
    EXPECT_EQ(bridge->queue().entries().front().status, Status::queued);
    panel.dismissEntry(7);  // past the end: nothing
    EXPECT_EQ(bridge->queue().entries().size(), 1u);
}

// Before any policy exists the panel shows Enforcing with network on, both greyed out. Enabling
// creates a policy with network off, so the network switch has to flip without being touched.
TEST_F(AgentQueuePanelTest, SandboxControlsAreDisabledUntilEnabledThenFreshAndEnforcing) {
    auto& panel = queuePanel();
    EXPECT_FALSE(panel.sandboxSwitch().get_active());
    EXPECT_FALSE(panel.sandboxEnforcementPopup().get_sensitive());
    EXPECT_FALSE(panel.sandboxNetworkSwitch().get_sensitive());
    EXPECT_EQ(panel.sandboxEnforcementPopup().get_selected(), 1u) << "Enforcing";
    EXPECT_TRUE(panel.sandboxNetworkSwitch().get_active());

    ASSERT_TRUE(testing_support::ui::clickWidget(panel.sandboxSwitch()));
    // The policy is optional and empty until the switch is handled, so it is waited for before
    // being dereferenced.
    ASSERT_TRUE(testing_support::ui::runUntil([&] { return bridge->sandboxPolicies().queuePolicy().has_value(); }));
    EXPECT_TRUE(bridge->sandboxPolicies().queuePolicy()->enabled);
    EXPECT_TRUE(panel.sandboxEnforcementPopup().get_sensitive());
    EXPECT_FALSE(panel.sandboxNetworkSwitch().get_active()) << "the fresh policy allows no network";
    EXPECT_EQ(panel.sandboxEnforcementPopup().get_selected(), 1u);

    // The popup positions are 0 for permissive, 1 for enforcing and 2 for strict; reordering its
    // items would break these checks.
    panel.sandboxEnforcementPopup().set_selected(2);
    EXPECT_EQ(bridge->sandboxPolicies().queuePolicy()->enforcement, EnforcementLevelDTO::strict);
    panel.sandboxNetworkSwitch().set_active(true);
    EXPECT_TRUE(bridge->sandboxPolicies().queuePolicy()->allowNetwork);

    // Switching off keeps the shown settings, disabled; on again gives a fresh policy.
    panel.sandboxSwitch().set_active(false);
    // Switching off keeps the policy object and clears its `enabled` flag, which is how the strict
    // and network settings can still be shown.
    EXPECT_FALSE(bridge->sandboxPolicies().queuePolicy()->enabled);
    EXPECT_EQ(panel.sandboxEnforcementPopup().get_selected(), 2u);
    EXPECT_TRUE(panel.sandboxNetworkSwitch().get_active());
    EXPECT_FALSE(panel.sandboxNetworkSwitch().get_sensitive());
    panel.sandboxSwitch().set_active(true);
    // The earlier choices are dropped: the popup goes from 2 back to 1 and the network switch from
    // on to off.
    EXPECT_EQ(panel.sandboxEnforcementPopup().get_selected(), 1u);
    EXPECT_FALSE(panel.sandboxNetworkSwitch().get_active());
    screenshot("sandbox");
}

TEST_F(AgentQueuePanelTest, AReloadThatSetsTheControlsTriggersNoneOfTheirActions) {
    auto& panel = queuePanel();
    // Enabling comes first because it starts a fresh policy. The two settings after it differ from
    // the fresh ones, so an enable handler fired by the reload would reset them and be noticed.
    bridge->queueSandboxEnable();
    bridge->setQueueSandboxAllowNetwork(true);
    bridge->setQueueSandboxEnforcement(EnforcementLevelDTO::permissive);
    const auto events = bridge->auditLog().events().size();
    panel.reload();
    EXPECT_TRUE(panel.sandboxSwitch().get_active());
    EXPECT_TRUE(panel.sandboxNetworkSwitch().get_active());
    EXPECT_EQ(panel.sandboxEnforcementPopup().get_selected(), 0u);
    EXPECT_EQ(bridge->auditLog().events().size(), events) << "no second QueueSandboxToggle";
    EXPECT_TRUE(bridge->sandboxPolicies().queuePolicy()->allowNetwork) << "the enable handler did not run again";
    EXPECT_EQ(bridge->sandboxPolicies().queuePolicy()->enforcement, EnforcementLevelDTO::permissive);
}

TEST_F(AgentQueuePanelTest, ProcessNextStartsTheFirstQueuedEntryThroughTheRunnerItWasGiven) {
    // A stand-in agent where the runner looks for one.
    testing_support::writeFakeAgent(home() / ".local" / "bin", "cat >/dev/null\nsleep 30");
    // The runner shares the bridge with the panel, so both see the same queue. It is passed in
    // explicitly so the test can watch the very runner the button must use.
    auto runner = kessa::app::oversight::QueueRunner::create(bridge);
    auto& panel = showPanel<AgentQueuePanel>({services, runner});
    // Both entries have priority 0, leaving submission order to decide which is started.
    const std::string first = bridge->queueSubmit("first", std::nullopt, 0);
    bridge->queueSubmit("second", std::nullopt, 0);
    panel.reload();
    ASSERT_TRUE(panel.processBar().get_mapped());
    ASSERT_TRUE(testing_support::ui::clickWidget(panel.processNextButton()));
    ASSERT_TRUE(testing_support::ui::runUntil([&] { return runner->isRunning(); }));
    EXPECT_EQ(runner->runningQueueEntryId(), first);
    // A single step must not switch the runner to working through the whole queue.
    EXPECT_FALSE(runner->processingAllQueued);
    panel.reload();
    EXPECT_EQ(panel.statusLabel().get_text().raw(), "1 queued, 1 running");
    // One entry is still queued, but the bar stays hidden while another runs.
    EXPECT_FALSE(panel.processBar().get_mapped());
    runner->shutdown();
}

TEST_F(AgentQueuePanelTest, AThousandEntriesKeepRowWidgetsNearTheVisibleCount) {
    std::vector<Status> statuses(1000, Status::queued);
    // The queue is filled before the panel is shown, so no reload is needed.
    setQueue(statuses);
    auto& panel = queuePanel();
    testing_support::ui::redraw(*window);
    const auto rows = testing_support::ui::findAll(panel, [](Gtk::Widget& w) { return w.get_name().raw() == "queue-row"; });
    // The lower bound shows that rows are really built, the upper one that widgets are not made
    // for each of the 1000 entries, which the panel's own list must still hold in full.
    EXPECT_GT(rows.size(), 5u);
    EXPECT_LT(rows.size(), 100u);
    EXPECT_EQ(panel.entries().size(), 1000u);
}

}  // namespace
