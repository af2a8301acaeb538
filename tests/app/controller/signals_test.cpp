// Which topic each operation signals, and what the subscribers see.
#include <utility>

#include <gtest/gtest.h>

#include "controller_fixture.hpp"
#include "kessa/app/controller/audit_event.hpp"
#include "kessa/app/controller/plan_limits.hpp"

namespace controller_test {
namespace {

// The stores' topics are connect-only: a subscriber, holding the store read-only as CoreBridge
// hands it out, connects and cannot emit.
template <typename Handle, typename... Args>
concept Emittable = requires(Handle handle, Args... args) { handle.emit(args...); };
// If the concept were false for every type, all the negated asserts below would hold without
// checking anything. A plain sigc signal, which has a public emit, rules that out.
static_assert(Emittable<sigc::signal<void(const std::string&)>&, std::string>, "the check itself sees an emit");
using Bridge = const CoreBridge&;
// The concept is also false when the arguments don't fit emit. Each assert therefore has to list
// the argument types its own topic carries, or it would pass for the wrong reason. When a topic's
// signature changes, change its list here too.
static_assert(!Emittable<decltype(std::declval<Bridge>().auditLog().signalChanged())>);
static_assert(!Emittable<decltype(std::declval<const PlanLimits&>().signalChanged())>);  // the oversight services' store
static_assert(!Emittable<decltype(std::declval<Bridge>().costs().signalChanged())>);
static_assert(!Emittable<decltype(std::declval<Bridge>().queue().signalChanged())>);
// The two arguments are the entry's id and a flag, which the table below sees as
// "queueEntryCompleted E1 false".
static_assert(!Emittable<decltype(std::declval<Bridge>().queue().signalEntryCompleted()), std::string, bool>);
static_assert(!Emittable<decltype(std::declval<Bridge>().workspaces().signalListChanged())>);
static_assert(!Emittable<decltype(std::declval<Bridge>().workspaces().signalActiveChanged()), std::string>);
static_assert(!Emittable<decltype(std::declval<Bridge>().workspaces().signalPaneLayoutChanged()), std::string>);
static_assert(!Emittable<decltype(std::declval<Bridge>().workspaces().signalSidebarMetadataChanged())>);
static_assert(!Emittable<decltype(std::declval<Bridge>().sandboxPolicies().signalChanged()), std::string>);
// Three texts go with a received notification: the workspace id, the title and the body, logged
// below as "notificationReceived W t b".
static_assert(!Emittable<decltype(std::declval<Bridge>().notifications().signalReceived()), std::string,
                         std::string, std::string>);
static_assert(!Emittable<decltype(std::declval<Bridge>().notifications().signalChanged())>);
static_assert(!Emittable<decltype(std::declval<Bridge>().configuration().signalChanged()), Configuration::Keys>);

// Ids differ from run to run, so expected topics can't be written with them. This fixture
// remembers the id of the workspace a test works on and swaps real ids for fixed names before the
// comparison.
class Signals : public ControllerTest {
protected:
    // Texts with the fixture's and the action's ids written as "W" and "NEW".
    std::vector<std::string> named(std::vector<std::string> texts, const std::string& fresh) const {
        // The list was taken by value, so the caller's log keeps the real ids.
        for (auto& text : texts) {
            for (const auto& [id, name] : {std::pair{workspace, std::string("W")}, std::pair{fresh, std::string("NEW")}}) {
                // An empty text is found at position 0 of any string, so without this skip the
                // inner loop would insert the name forever. Actions that create nothing give ""
                // and rely on it.
                if (id.empty()) continue;
                // The search starts again from the front after each replacement. It ends because
                // neither "W" nor "NEW" contains an id.
                for (auto at = text.find(id); at != std::string::npos; at = text.find(id)) text.replace(at, id.size(), name);
            }
        }
        return texts;
    }
    // Set by the test body once it has created its workspace; named() reads it, so it has to be
    // assigned before the comparison.
    std::string workspace;
};

// Runs a table of operations, each against a bridge holding one workspace "a" in directory "/a",
// and compares the complete list of topics in order. A row with an empty list states that the
// operation signals nothing, and an extra or missing topic fails as much as a wrong one.
TEST_F(Signals, EachOperationSignalsItsTopics) {
    using Act = std::function<std::string(CoreBridge&, const std::string& w)>;  // gives a new id, or ""
    // One row of the table. What prepare signals is not counted; what act signals must equal
    // topics exactly.
    struct Case {
        const char* name;
        Act prepare;  // run before the logs start
        Act act;
        std::vector<std::string> topics;
    };
    // For rows that need no state beyond the workspace the loop creates.
    const Act nothing = [](CoreBridge&, const std::string&) { return std::string(); };
    // The rows lean on the starting state made in the loop: "same directory again" sends "/a", the
    // directory the workspace was created with, and so expects no signal, while "directory" sends
    // "/x" and expects one.
    const Case cases[] = {
        {"create", nothing, [](CoreBridge& b, auto&) { return b.createWorkspace("b", "/b").id; },
         {"audit", "activeWorkspace NEW", "workspaceList"}},
        {"select", nothing, [](CoreBridge& b, auto& w) { b.selectWorkspace(w); return std::string(); },
         {"activeWorkspace W"}},
        {"rename", nothing, [](CoreBridge& b, auto& w) { b.renameWorkspace(w, "x"); return std::string(); },
         {"workspaceList"}},
        {"close the active one", nothing, [](CoreBridge& b, auto& w) { b.closeWorkspace(w); return std::string(); },
         {"audit", "activeWorkspace " /* none left */, "workspaceList"}},
        {"clear the history", nothing, [](CoreBridge& b, auto&) { b.clearClosedWorkspaces(); return std::string(); },
         {"workspaceList"}},
        {"split", nothing,
         [](CoreBridge& b, auto&) { return b.splitTerminal(SplitOrientationDTO::horizontal).panelId; },
         {"audit", "paneLayout W"}},
        {"focus move", nothing, [](CoreBridge& b, auto&) { b.focusPanelAtOffset(1); return std::string(); },
         {"paneLayout W"}},
        {"focus stored by a click", nothing,
         [](CoreBridge& b, auto&) { b.setFocusedPanelId(std::nullopt); return std::string(); }, {}},
        {"directory", nothing,
         [](CoreBridge& b, auto& w) { b.updatePanelCwd(w, *b.workspaces().focusedPanelId(), "/x"); return std::string(); },
         {"sidebarMetadata"}},
        {"same directory again", nothing,
         [](CoreBridge& b, auto& w) { b.updatePanelCwd(w, *b.workspaces().focusedPanelId(), "/a"); return std::string(); }, {}},
        {"browser address", nothing,
         [](CoreBridge& b, auto&) { b.setPanelCwd(*b.workspaces().focusedPanelId(), "https://x.org"); return std::string(); },
         {"sidebarMetadata"}},
        {"ports", nothing, [](CoreBridge& b, auto& w) { b.updatePorts(w, {3000}); return std::string(); },
         {"sidebarMetadata"}},
        {"configuration", nothing, [](CoreBridge& b, auto&) { b.setConfigValue("font-size", "15"); return std::string(); },
         {"config"}},
        {"notification", nothing,
         [](CoreBridge& b, auto& w) {
             // Posting signals only the received topic; the general "notifications" topic belongs
             // to marking read and clearing, in the next two rows.
             b.postNotification(w, "t", "b", NotifyUrgencyDTO::normal);
             return std::string();
         },
         {"notificationReceived W t b"}},
        {"notifications read", nothing, [](CoreBridge& b, auto&) { b.markAllNotificationsRead(); return std::string(); },
         {"notifications"}},
        {"notifications cleared", nothing, [](CoreBridge& b, auto&) { b.clearNotifications(); return std::string(); },
         {"notifications"}},
        {"queue submit", nothing, [](CoreBridge& b, auto&) { return b.queueSubmit("x", std::nullopt, 0); },
         {"audit", "queue"}},
        {"queue entry finished", nothing,
         [](CoreBridge& b, auto&) { b.queueEntryFinished("E1", false); return std::string(); },
         {"queueEntryCompleted E1 false"}},
        {"sandbox switched on", nothing, [](CoreBridge& b, auto& w) { b.sandboxEnable(w); return std::string(); },
         {"audit", "sandbox W"}},
        {"sandbox edited", [](CoreBridge& b, auto& w) { b.sandboxEnable(w); return std::string(); },
         [](CoreBridge& b, auto& w) { b.sandboxDenyPath(w, "/p"); return std::string(); }, {"sandbox W"}},
        {"no sandbox to edit", nothing,
         [](CoreBridge& b, auto& w) { b.sandboxSetNetwork(w, false); return std::string(); }, {}},
        {"queue sandbox", nothing, [](CoreBridge& b, auto&) { b.queueSandboxEnable(); return std::string(); },
         {"audit", "sandbox " /* the queue's */}},
        {"cost scope", nothing,
         [](CoreBridge& b, auto&) { b.setConfigValue("cost-display-scope", "all-time"); return std::string(); },
         {"costs", "config"}},
        {"same cost scope", nothing,
         [](CoreBridge& b, auto&) { b.setConfigValue("cost-display-scope", "session"); return std::string(); },
         {"config"}},
        {"audit event", nothing,
         [](CoreBridge& b, auto&) {
             b.appendAuditEvent(makeAuditEvent("X", AuditSeverityDTO::info, "", std::nullopt, "x"));
             return std::string();
         },
         {"audit"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // GoogleTest has already run SetUp once for the test, but each row needs its own fresh
        // start. For instance, "same cost scope" sets "session" straight after a row that set
        // "all-time", and expects no "costs" topic.
        SetUp();
        onMainLoop([&] {
            // Created before the log exists, so its own audit, activeWorkspace and workspaceList
            // signals stay out of the result.
            workspace = bridge->createWorkspace("a", "/a").id;
            // Also ahead of the log: "sandbox edited" switches the sandbox on here, and the
            // "audit" topic this causes must not show up beside the edit's "sandbox W".
            c.prepare(*bridge, workspace);
            SignalLog signals(*bridge);
            // The new id is known only once the action has returned, by which time the log already
            // holds it. That is why the names are put in afterwards.
            const std::string fresh = c.act(*bridge, workspace);
            // For "split" the fresh id is the new panel's, so the expected "paneLayout W" also
            // shows that the topic carries the workspace's id and not the panel's.
            EXPECT_EQ(named(signals.topics, fresh), c.topics);
        });
    }
}

// Follows two subscribers through the same changes: the fixture's recorder, which is dropped and
// replaced midway, and a view connected directly to the store's signal, which stays throughout.
TEST_F(Signals, SubscribersSeeTheFinishedChangeAndAGoneOneHearsNothing) {
    onMainLoop([&] {
        // A view connected to the signal reads the state the operation left.
        std::vector<std::string> seenByView;
        // The handler reads the focus from the store while the signal is being emitted, so it
        // would catch an operation that signalled before storing its change.
        bridge->workspaces().signalPaneLayoutChanged().connect(
            [&](const std::string&) { seenByView.push_back(bridge->workspaces().focusedPanelId().value_or("")); });
        workspace = bridge->createWorkspace("a", "/a").id;
        const auto split = bridge->splitTerminal(SplitOrientationDTO::vertical);
        // An assert, not an expect, because the next check reads the last entry and needs one to
        // exist.
        ASSERT_EQ(callTexts(), (std::vector<std::string>{"activeWorkspace " + workspace, "workspaceList",
                                                         "paneLayout " + workspace}));
        EXPECT_EQ(calls->back().focus, split.panelId) << "every subscriber sees the new focus";
        // Exactly one entry: creating the workspace did not signal the pane layout, only the split
        // did.
        EXPECT_EQ(seenByView, std::vector<std::string>{split.panelId});

        // A subscriber that is gone hears nothing more; the others still do.
        recorder.reset();
        // A focus move signals the pane layout, so the view's list grows from 1 to 2 while the
        // recorder's list stays at 3.
        bridge->focusPanelAtOffset(1);
        EXPECT_EQ(calls->size(), 3u);
        EXPECT_EQ(seenByView.size(), 2u);

        // A new one hears the changes made from then on, nothing before.
        recorder = std::make_unique<SignalRecorder>(*bridge, calls);
        // Still 3, since connecting replays nothing to the newcomer.
        EXPECT_EQ(calls->size(), 3u);
        bridge->setPanelCwd(split.panelId, "https://x.org");
        bridge->updatePorts(workspace, {80});
        const auto texts = callTexts();
        // Skips the three entries recorded before the swap, leaving one for the browser address
        // and one for the ports.
        EXPECT_EQ(std::vector<std::string>(texts.begin() + 3, texts.end()),
                  (std::vector<std::string>{"sidebarMetadata", "sidebarMetadata"}));
    });
}

}  // namespace
}  // namespace controller_test
