// Creating, selecting, renaming, closing and reopening workspaces.
#include <gtest/gtest.h>

#include "controller_fixture.hpp"
#include "running_agent.hpp"
#include "kessa/app/controller/controller_error.hpp"
#include "kessa/base/json.hpp"
#include "stored_files.hpp"

namespace controller_test {
namespace {

using WorkspaceOps = ControllerTest;
using Json = kessa::base::json::Json;

// With no workspace open, queries come back empty and pane operations do nothing harmful: no pane
// action, panel folder, audit event or subscriber call results from any of them.
TEST_F(WorkspaceOps, AFreshControllerHasNothingToActOn) {
    onMainLoop([&] {
        EXPECT_EQ(bridge->workspaces().activeWorkspace(), nullptr);
        EXPECT_FALSE(bridge->workspaces().focusedPanel().has_value());
        // Both kinds of split hand back two distinct, well-formed ids even though there is no pane
        // to split. A caller therefore can't read success from the result; the checks further down
        // show that nothing was stored under those ids.
        for (const auto& result : {bridge->splitTerminal(SplitOrientationDTO::horizontal),
                                   bridge->splitBrowser("http://x", SplitOrientationDTO::vertical)}) {
            EXPECT_TRUE(isUpperUuid(result.paneId));
            EXPECT_TRUE(isUpperUuid(result.panelId));
            EXPECT_NE(result.paneId, result.panelId);
        }
        EXPECT_FALSE(bridge->closePanel("A"));
        EXPECT_FALSE(bridge->reorderPanel("A", 0));
        // The effect of these two calls is judged only by the state checks that follow, above all
        // that no last pane action was recorded.
        bridge->closePane();
        bridge->focusPanelAtOffset(1);
        EXPECT_FALSE(bridge->workspaces().lastPaneAction().has_value());
        EXPECT_TRUE(bridge->workspaces().panelCwds().empty());
        // The launch event is already in the log before a test acts, which is why other tests
        // count it in their expected events.
        EXPECT_EQ(eventTypes(), std::vector<std::string>{"AppLaunched"});
        EXPECT_TRUE(calls->empty());
    });
}

// One creation is followed through every place it must show up: the returned info, the pane tree,
// the panel folders, the active id and focus, the audit log and the subscriber calls. A second
// creation then checks the list order and that activity moves on.
TEST_F(WorkspaceOps, CreateAddsAnActiveWorkspaceWithOneFocusedTerminal) {
    onMainLoop([&] {
        auto ws = bridge->createWorkspace("proj \"x\"", "/home/me/proj");
        EXPECT_TRUE(isUpperUuid(ws.id));
        EXPECT_EQ(ws.title, "proj \"x\"");
        EXPECT_EQ(ws.cwd, "/home/me/proj");
        EXPECT_FALSE(ws.tag.has_value());
        EXPECT_EQ(ws.paneCount, 1u);
        EXPECT_EQ(ws.panelCount, 1u);
        EXPECT_EQ(ws.unreadNotifications, 0u);

        // The tree and the panel are held by reference into the controller's data, and every use
        // of them comes before the second createWorkspace below. Keep it that way, or copy them,
        // when adding checks after that call.
        const SplitNode& tree = *bridge->workspaces().tree(ws.id);
        ASSERT_TRUE(tree.isLeaf());
        const PanelInfoDTO& panel = tree.panel();
        EXPECT_TRUE(isUpperUuid(panel.id));
        EXPECT_NE(panel.id, ws.id);
        EXPECT_EQ(panel.panelType, PanelTypeDTO::terminal);
        EXPECT_EQ(panel.title, "Terminal");
        EXPECT_EQ(panel.location, "/home/me/proj");
        // A terminal's folder is kept in two places, as the panel's location in the tree and in
        // the map of panel folders. Both must start out as the workspace's folder.
        EXPECT_EQ(bridge->workspaces().panelCwds().at(panel.id), "/home/me/proj");
        EXPECT_EQ(bridge->workspaces().activeId(), ws.id);
        EXPECT_EQ(bridge->workspaces().focusedPanelId(), panel.id);

        const auto& event = bridge->auditLog().events().back();
        EXPECT_EQ(event.eventType, "WorkspaceCreated");
        EXPECT_EQ(event.severity, AuditSeverityDTO::info);
        EXPECT_EQ(event.workspaceId, ws.id);
        EXPECT_FALSE(event.panelId.has_value());
        // The title goes into the description as it is, without escaping, so the title proj "x"
        // ends up with two quotes in a row at the end.
        EXPECT_EQ(event.description, "Created workspace \"proj \"x\"\"");
        EXPECT_EQ(event.metadataJson, R"({"cwd":"/home/me/proj"})");

        // The change of the active workspace is announced before the change of the list, so the
        // first recorded call is the earliest moment at which a subscriber could see a half-made
        // workspace.
        ASSERT_EQ(callTexts(), (std::vector<std::string>{"activeWorkspace " + ws.id, "workspaceList"}));
        EXPECT_EQ(calls->front().active, ws.id) << "subscribers see the finished change";
        EXPECT_EQ(calls->front().focus, panel.id);
        // Two events, the launch and this creation: the audit entry is already written when the
        // first subscriber is called.
        EXPECT_EQ(calls->front().auditCount, 2u);

        // An empty title and folder are accepted. The new workspace still becomes active, takes
        // the focus and goes to the end of the list.
        auto second = bridge->createWorkspace("", "");
        EXPECT_EQ(bridge->workspaces().activeWorkspace()->id, second.id);
        EXPECT_EQ(bridge->workspaces().focusedPanelId(), bridge->workspaces().tree(second.id)->panel().id);
        ASSERT_EQ(bridge->workspaces().list().size(), 2u);
        EXPECT_EQ(bridge->workspaces().list()[0].id, ws.id) << "creation order";
        EXPECT_EQ(bridge->workspaces().list()[1].id, second.id);
    });
}

// Selecting puts the focus on the first panel of the chosen workspace's tree and makes one call,
// for the active workspace. An unknown id returns false and leaves both activity and focus alone.
TEST_F(WorkspaceOps, SelectFocusesTheFirstPanelOrChangesNothing) {
    onMainLoop([&] {
        auto first = bridge->createWorkspace("one", "/one");
        // The split gives the first workspace two panels and leaves the focus on the new one.
        // Selecting it again must still land on the front panel, so the earlier focus is not
        // brought back.
        bridge->splitTerminal(SplitOrientationDTO::horizontal);
        const std::string firstPanel = bridge->workspaces().tree(first.id)->allPanels().front().id;
        auto second = bridge->createWorkspace("two", "/two");
        calls->clear();

        struct Case {
            std::string id;
            bool found;
            std::string active, focus;
        };
        const std::string secondPanel = bridge->workspaces().tree(second.id)->panel().id;
        // The rows depend on their order. The second workspace is active at the start, row one
        // moves to the first, the unknown id must leave what row one set, and row three moves
        // back.
        for (const auto& c : std::vector<Case>{{first.id, true, first.id, firstPanel},
                                               {"NO-SUCH-ID", false, first.id, firstPanel},
                                               {second.id, true, second.id, secondPanel}}) {
            calls->clear();
            EXPECT_EQ(bridge->selectWorkspace(c.id), c.found) << c.id;
            EXPECT_EQ(bridge->workspaces().activeId(), c.active);
            EXPECT_EQ(focus(), c.focus);
            if (c.found) {
                ASSERT_EQ(callTexts(), std::vector<std::string>{"activeWorkspace " + c.id});
                EXPECT_EQ(calls->front().focus, c.focus);
            } else {
                EXPECT_TRUE(calls->empty());
            }
        }
    });
}

// A rename reports a changed list and nothing else: no call for the active workspace and no audit
// event, whether or not the id is known.
TEST_F(WorkspaceOps, RenameChangesOnlyTheTitle) {
    onMainLoop([&] {
        auto ws = bridge->createWorkspace("old", "/w");
        calls->clear();
        EXPECT_TRUE(bridge->renameWorkspace(ws.id, "new"));
        EXPECT_EQ(bridge->workspaces().list().front().title, "new");
        EXPECT_EQ(bridge->workspaces().list().front().cwd, "/w");
        EXPECT_EQ(callTexts(), std::vector<std::string>{"workspaceList"});

        calls->clear();
        EXPECT_FALSE(bridge->renameWorkspace("NO-SUCH-ID", "x"));
        EXPECT_EQ(bridge->workspaces().list().front().title, "new");
        EXPECT_TRUE(calls->empty());
        // Both renames have run by now, yet the log holds only the launch and the creation.
        EXPECT_EQ(eventTypes(), (std::vector<std::string>{"AppLaunched", "WorkspaceCreated"}));
    });
}

TEST_F(WorkspaceOps, ClosingTheActiveWorkspaceMovesActivityAndFocusToTheFirstLeft) {
    // Declared outside the callback, so the shell whose pid is registered below outlives every
    // step that uses it.
    testing_support::RunningAgent agent;  // a shell that runs under the sandbox
    onMainLoop([&] {
        auto a = bridge->createWorkspace("a", "/a");
        // b comes from a session file: two terminals side by side, text saved for the first.
        testing_support::write_file(kessaFolder() / "session.json", R"({"workspaces":[{"id":"B","title":"b","cwd":"/b",
            "splitTree":{"type":"split","orientation":"vertical",
                         "first":{"type":"leaf","panelId":"B1","panelType":"terminal","location":"/b"},
                         "second":{"type":"leaf","panelId":"B2","panelType":"terminal","location":"/b"}},
            "panelScrollback":{"B1":"saved text"}}]})");
        bridge->restoreSession();
        // Taken by value, because the close below removes the record and the checks after it still
        // need the id. The restore appended b behind a, so it is the last entry here.
        const WorkspaceInfoDTO b = bridge->workspaces().list().back();
        // Creating c puts b in the middle of the list and makes c active, so b has to be selected
        // again. With a and c both left after the close, the expected a shows that the first in
        // the list is taken and not the one that followed b.
        auto c = bridge->createWorkspace("c", "/c");
        bridge->selectWorkspace(b.id);
        // The panel ids are read back from the restored tree in its order: index 0 is the leaf
        // with the saved text, index 1 the one that gets the agent and the shell.
        const auto bPanels = panelIds(*bridge->workspaces().tree(b.id));
        bridge->setPanelAgents({{bPanels[1], "claude"}});  // as the agent detection stores it
        ASSERT_EQ(bridge->workspaces().panelAgents(), (std::map<std::string, std::string>{{bPanels[1], "claude"}}));
        ASSERT_EQ(bridge->workspaces().savedScrollback(), (std::map<std::string, std::string>{{bPanels[0], "saved text"}}));
        // Its ports, its sandbox and the shell running under it.
        bridge->updatePorts(b.id, {3000});
        // The sandbox has to be enabled before the shell is reported, since the next call
        // dereferences the policy found for b.
        bridge->sandboxEnable(b.id);
        bridge->shellStarted(b.id, bPanels[1], agent.shellPid(), *bridge->sandboxPolicies().find(b.id));
        // The checks from here up to the close matter as much as those after it: an empty result
        // later proves a cleanup only if there was something to clean up.
        ASSERT_EQ(bridge->sandboxPolicies().shells(b.id).confined, 1);
        calls->clear();

        EXPECT_TRUE(bridge->closeWorkspace(b.id));
        EXPECT_EQ(bridge->workspaces().activeId(), a.id);
        EXPECT_EQ(focus(), bridge->workspaces().tree(a.id)->panel().id) << "focus follows to the new active workspace";
        EXPECT_TRUE(bridge->workspaces().focusedPanel().has_value());
        ASSERT_EQ(bridge->workspaces().list().size(), 2u);
        EXPECT_EQ(bridge->workspaces().list()[0].id, a.id);
        EXPECT_EQ(bridge->workspaces().list()[1].id, c.id);
        // The record is gone, and each kind of data that was set up above is then looked up by its
        // own id, so a leftover in any one of them shows by itself.
        EXPECT_EQ(bridge->workspaces().record(b.id), nullptr);
        for (const auto& id : bPanels) {
            EXPECT_FALSE(bridge->workspaces().panelCwds().contains(id));
            EXPECT_FALSE(bridge->workspaces().panelAgents().contains(id));
        }
        EXPECT_FALSE(bridge->workspaces().savedScrollback().contains(bPanels[0])) << "nothing left behind";
        EXPECT_EQ(bridge->workspaces().ports(b.id), nullptr);
        EXPECT_EQ(bridge->sandboxPolicies().find(b.id), nullptr);
        // Asking for the shells of a workspace without a record gives a default value, so the
        // comparison is with an empty ShellConfinement and not with null.
        EXPECT_EQ(bridge->sandboxPolicies().shells(b.id), ShellConfinement{}) << "its shell's record went too";
        EXPECT_TRUE(bridge->sandboxPolicies().policies().empty());

        ASSERT_EQ(bridge->workspaces().closed().size(), 1u);
        const auto& closed = bridge->workspaces().closed().front();
        EXPECT_EQ(closed.id, b.id);
        EXPECT_EQ(closed.title, "b");
        EXPECT_EQ(closed.cwd, "/b");
        EXPECT_TRUE(isWholeSecondUtc(closed.closedAt));

        const auto& event = bridge->auditLog().events().back();
        EXPECT_EQ(event.eventType, "WorkspaceClosed");
        // Closing is logged as a warning, while creating is logged as info.
        EXPECT_EQ(event.severity, AuditSeverityDTO::warning);
        EXPECT_EQ(event.workspaceId, b.id);
        EXPECT_EQ(event.description, "Closed workspace \"b\"");
        EXPECT_EQ(event.metadataJson, "{}");

        ASSERT_EQ(callTexts(), (std::vector<std::string>{"activeWorkspace " + a.id, "workspaceList"}));
        // The count is already two at the first call: the workspace left the list before anyone
        // was told.
        EXPECT_EQ(calls->front().workspaceCount, 2u);
        EXPECT_EQ(calls->front().active, a.id);
    });
}

// Closing a workspace in the background must not move activity or focus. Closing the last one then
// covers the other end, where there is nothing left to move to.
TEST_F(WorkspaceOps, ClosingAnotherWorkspaceLeavesActivityAndFocus) {
    onMainLoop([&] {
        auto a = bridge->createWorkspace("a", "/a");
        auto b = bridge->createWorkspace("b", "/b");
        const std::string bFocus = focus();
        EXPECT_TRUE(bridge->closeWorkspace(a.id));
        EXPECT_EQ(bridge->workspaces().activeId(), b.id);
        EXPECT_EQ(focus(), bFocus);

        EXPECT_TRUE(bridge->closeWorkspace(b.id));
        // Both ids become empty optionals, so code that reads them has to expect no value once the
        // last workspace is closed.
        EXPECT_FALSE(bridge->workspaces().activeId().has_value());
        EXPECT_FALSE(bridge->workspaces().focusedPanelId().has_value()) << "no workspace left, nothing focused";
        EXPECT_TRUE(bridge->workspaces().list().empty());
    });
}

// closeWorkspace returns true even for an id that isn't there, so its result does not tell whether
// something was closed. The history, the activity and the focus stay as they were.
TEST_F(WorkspaceOps, ClosingAnUnknownIdOnlyRecordsAndReports) {
    onMainLoop([&] {
        auto a = bridge->createWorkspace("a", "/a");
        const std::string aFocus = focus();
        calls->clear();
        EXPECT_TRUE(bridge->closeWorkspace("NO-SUCH-ID"));
        EXPECT_EQ(bridge->workspaces().list().size(), 1u);
        EXPECT_TRUE(bridge->workspaces().closed().empty());
        EXPECT_EQ(bridge->workspaces().activeId(), a.id);
        EXPECT_EQ(focus(), aFocus);
        const auto& event = bridge->auditLog().events().back();
        EXPECT_EQ(event.eventType, "WorkspaceClosed");
        EXPECT_EQ(event.severity, AuditSeverityDTO::warning);
        EXPECT_EQ(event.workspaceId, "NO-SUCH-ID");
        // There is no title to show for an unknown id, so the id itself takes its place in the
        // description.
        EXPECT_EQ(event.description, "Closed workspace \"NO-SUCH-ID\"");
        // Only the list is announced, since the active workspace did not change.
        EXPECT_EQ(callTexts(), std::vector<std::string>{"workspaceList"});
    });
}

// A restart of a workspace's shells keeps the workspace whole: the same id, panes, browser,
// folders, ports and policy, nothing in the history, no event. A workspace that is not the active
// one is made active first, so that the views show the shells that start; the views hear of the
// restart once. An unknown id changes nothing.
TEST_F(WorkspaceOps, RestartingShellsKeepsTheWorkspaceWholeAndShowsIt) {
    onMainLoop([&] {
        auto sandboxed = bridge->createWorkspace("box", "/box");
        const auto browser = bridge->splitBrowser("http://localhost:8000/", SplitOrientationDTO::vertical);
        bridge->splitTerminal(SplitOrientationDTO::horizontal);
        bridge->updatePanelCwd(sandboxed.id, browser.panelId, "/ignored");
        bridge->updatePorts(sandboxed.id, {8000});
        bridge->sandboxEnable(sandboxed.id);
        // Creating another workspace takes activity away from the sandboxed one, so the restart
        // has a switch to make.
        auto other = bridge->createWorkspace("other", "/other");
        ASSERT_EQ(bridge->workspaces().activeId(), other.id);
        // A copy of the whole record, taken before the restart. Were it a reference like the one
        // used afterwards, the comparisons would set the record against itself.
        const WorkspaceRecord before = *bridge->workspaces().record(sandboxed.id);
        const auto policy = copyOf(bridge->sandboxPolicies().find(sandboxed.id));
        const auto events = eventTypes();
        calls->clear();

        EXPECT_TRUE(bridge->restartWorkspaceShells(sandboxed.id));
        // The switch comes first and the restart second. No list call is expected, because the
        // list's entries are unchanged.
        EXPECT_EQ(callTexts(), (std::vector<std::string>{"activeWorkspace " + sandboxed.id,
                                                         "shellsRestarted " + sandboxed.id}));
        EXPECT_EQ(calls->back().active, sandboxed.id) << "shown before its shells start";
        const WorkspaceRecord& after = *bridge->workspaces().record(sandboxed.id);
        EXPECT_EQ(after.info.id, before.info.id);
        EXPECT_EQ(after.tree.toDict(), before.tree.toDict());
        EXPECT_EQ(after.panels, before.panels);
        EXPECT_EQ(after.ports, before.ports);
        EXPECT_EQ(copyOf(bridge->sandboxPolicies().find(sandboxed.id)), policy);
        EXPECT_EQ(bridge->workspaces().list().size(), 2u);
        EXPECT_TRUE(bridge->workspaces().closed().empty());
        EXPECT_EQ(eventTypes(), events);

        calls->clear();
        EXPECT_FALSE(bridge->restartWorkspaceShells("NO-SUCH-ID"));
        EXPECT_TRUE(calls->empty());
        EXPECT_EQ(bridge->workspaces().activeId(), sandboxed.id);
    });
}

TEST_F(WorkspaceOps, ClosedHistoryKeepsTheNewestTwenty) {
    onMainLoop([&] {
        std::vector<std::string> ids;
        // Each workspace is closed as soon as it is made, which gives 21 closes against a bound of
        // 20. The history runs newest first, from ids[20] down to ids[1], and ids[0] has dropped
        // out.
        for (int i = 0; i < 21; ++i) {
            ids.push_back(bridge->createWorkspace("w" + std::to_string(i), "/w").id);
            bridge->closeWorkspace(ids.back());
        }
        ASSERT_EQ(bridge->workspaces().closed().size(), 20u);
        EXPECT_EQ(bridge->workspaces().closed().front().id, ids[20]);
        EXPECT_EQ(bridge->workspaces().closed().back().id, ids[1]) << "the oldest entry was dropped";
    });
}

// Reopening takes the entry out of the history and uses its title and folder for a new workspace
// with a new id. The split before the close is there to show that the old pane layout does not
// come back.
TEST_F(WorkspaceOps, ReopenMakesAFreshWorkspaceFromTheHistoryEntry) {
    onMainLoop([&] {
        auto old = bridge->createWorkspace("proj", "/p");
        bridge->splitTerminal(SplitOrientationDTO::horizontal);
        bridge->closeWorkspace(old.id);
        calls->clear();

        auto reopened = bridge->historyReopen(old.id);
        EXPECT_NE(reopened.id, old.id);
        EXPECT_EQ(reopened.title, "proj");
        EXPECT_EQ(reopened.cwd, "/p");
        EXPECT_FALSE(reopened.tag.has_value());
        EXPECT_TRUE(bridge->workspaces().closed().empty());
        EXPECT_TRUE(bridge->workspaces().tree(reopened.id)->isLeaf()) << "one fresh pane, not the old tree";
        EXPECT_EQ(bridge->workspaces().activeId(), reopened.id);
        // The creation is still the last audit event, so the notice about the missing sandbox adds
        // none of its own.
        EXPECT_EQ(eventTypes().back(), "WorkspaceCreated");
        // It had no sandbox, and says so: a notification after the workspace is in place.
        const std::string notice = "Workspace \"proj\" was reopened unconfined: no sandbox was recorded when it was closed.";
        EXPECT_EQ(callTexts(), (std::vector<std::string>{"activeWorkspace " + reopened.id, "workspaceList",
                                                         "notificationReceived " + reopened.id +
                                                             " Reopened without a sandbox " + notice}));
    });
}

// What reopening from a history that went through the session file gives each kind of entry:
// the sandbox it was closed with, or none and a notice in its terminal and the notifications.
TEST_F(WorkspaceOps, AReopenedWorkspaceGetsBackItsSandboxOrSaysItHasNone) {
    onMainLoop([&] {
        // Confined and made strict; confined and then switched off; never confined.
        const auto boxed = bridge->createWorkspace("boxed", "/srv/boxed");
        bridge->sandboxEnable(boxed.id);
        // Strict enforcement and an extra path make this policy differ from a newly enabled one.
        // Otherwise the comparison after reopening could not tell a restored policy from a
        // default.
        bridge->sandboxSetEnforcement(boxed.id, "strict");
        bridge->sandboxAllowPath(boxed.id, "/opt/tools", false);
        const SandboxInfoDTO policy = *bridge->sandboxPolicies().find(boxed.id);
        const auto lifted = bridge->createWorkspace("lifted", "/srv/lifted");
        bridge->sandboxEnable(lifted.id);
        // A sandbox switched off before the close counts as none: this workspace is expected to
        // reopen just as the one that was never confined.
        bridge->sandboxDisable(lifted.id);
        const auto open = bridge->createWorkspace("open", "/srv/open");
        // With every workspace closed before the save, only the closed history can bring these
        // entries back.
        for (const auto& w : {boxed, lifted, open}) bridge->closeWorkspace(w.id);
        bridge->saveSession();
        // And one written by an older version, which recorded no policy with its history.
        Json file = Json::parse(fileBytes(kessaFolder() / "session.json"));
        file["closedWorkspaces"].push_back(
            {{"id", "OLD"}, {"title", "old"}, {"cwd", "/srv/old"}, {"closedAt", "2026-01-01T00:00:00Z"}});
        testing_support::write_file(kessaFolder() / "session.json", file.dump());

        // The workspace infos and the policy above are held by value, so their ids and settings
        // can still be compared after this step.
        remake();
        bridge->restoreSession();
        // A restore that rejected the file would leave a copy of it beside the original, which is
        // what this looks for.
        EXPECT_TRUE(damagedCopies("session.json").empty()) << "an entry without a policy is no damage";
        struct Case {
            std::string closedId, title;
            std::optional<SandboxInfoDTO> sandbox;
        };
        // A row with a policy expects that policy and silence; a row without one expects no
        // sandbox and the notice in both places.
        for (const Case& c : {Case{boxed.id, "boxed", policy}, Case{lifted.id, "lifted", std::nullopt},
                              Case{open.id, "open", std::nullopt}, Case{"OLD", "old", std::nullopt}}) {
            SCOPED_TRACE(c.title);
            // Counted anew for each row, because each workspace reopened without a sandbox adds a
            // notification to the same list.
            const auto notificationsBefore = bridge->notifications().list().size();
            const auto reopened = bridge->historyReopen(c.closedId);
            const SandboxInfoDTO* now = bridge->sandboxPolicies().find(reopened.id);
            const std::string panel = bridge->workspaces().tree(reopened.id)->panel().id;
            // The notice reaches the terminal by the same way as text saved from an earlier
            // session, and taking it also removes it, so it is read once and kept for both
            // branches.
            const auto terminalText = bridge->takeSavedScrollback(panel);
            if (c.sandbox) {
                ASSERT_TRUE(now);
                EXPECT_EQ(*now, *c.sandbox) << "the policy as it was, not the default one";
                EXPECT_EQ(bridge->notifications().list().size(), notificationsBefore);
                EXPECT_FALSE(terminalText);
                continue;
            }
            EXPECT_FALSE(bridge->sandboxPolicies().isSandboxed(reopened.id));
            const std::string notice = "Workspace \"" + c.title +
                                       "\" was reopened unconfined: no sandbox was recorded when it was closed.";
            ASSERT_EQ(bridge->notifications().list().size(), notificationsBefore + 1);
            // For this notice the panelId field carries the workspace's id, not that of its
            // terminal. The newest notification is at the front.
            EXPECT_EQ(bridge->notifications().list().front().panelId, reopened.id);
            EXPECT_EQ(bridge->notifications().list().front().body, notice);
            // The terminal gets the same sentence as the notification, with a prefix naming the
            // program.
            EXPECT_EQ(terminalText, "kessa: " + notice) << "shown above the new shell's prompt";
        }
    });
}

TEST_F(WorkspaceOps, ReopeningAnUnknownIdFailsAndChangesNothing) {
    onMainLoop([&] {
        auto ws = bridge->createWorkspace("a", "/a");
        bridge->closeWorkspace(ws.id);
        calls->clear();
        const auto eventsBefore = bridge->auditLog().events().size();
        // Caught by hand so that the code and the message can be checked too. The failure line
        // above the catch is reached only if the call returns without throwing.
        try {
            bridge->historyReopen("GONE");
            ADD_FAILURE() << "no error";
        } catch (const ControllerError& e) {
            EXPECT_STREQ(ControllerError::domain(), "kessa");
            EXPECT_EQ(e.code(), -1);
            EXPECT_STREQ(e.what(), "No closed workspace found with id GONE");
        }
        // The lookup fails before anything is touched: the other history entry stays, no workspace
        // appears, and neither an event nor a call is made.
        EXPECT_EQ(bridge->workspaces().closed().size(), 1u);
        EXPECT_TRUE(bridge->workspaces().list().empty());
        EXPECT_EQ(bridge->auditLog().events().size(), eventsBefore);
        EXPECT_TRUE(calls->empty());
    });
}

// The active workspace's policy root as a subscriber finds it.
std::string rootOfActive(const CoreBridge& bridge) {
    const SandboxInfoDTO* policy = bridge.sandboxPolicies().find(bridge.workspaces().activeId().value_or(""));
    // Having no policy gives a visible marker instead of an empty text, so the lists of what was
    // seen get one readable entry per signal.
    return policy ? policy->rootDir : "<none>";
}

TEST_F(WorkspaceOps, APolicyGivenAtCreationIsStoredBeforeAnyoneHears) {
    onMainLoop([&] {
        // What the views see while they rebuild for a new workspace: that workspace's policy.
        std::vector<std::string> seenOnListChange, seenOnActiveChange;
        // Both handlers read the policy while createWorkspace is still running. A check made only
        // after it returns would also pass if the policy were stored too late for the views.
        bridge->workspaces().signalListChanged().connect([&] { seenOnListChange.push_back(rootOfActive(*bridge)); });
        bridge->workspaces().signalActiveChanged().connect(
            [&](const std::string&) { seenOnActiveChange.push_back(rootOfActive(*bridge)); });

        SandboxInfoDTO strict;
        strict.enabled = true;
        strict.rootDir = "/srv/p";
        strict.readOnlyPaths = {"/usr"};
        strict.enforcement = EnforcementLevelDTO::strict;
        const auto ws = bridge->createWorkspace("p", "/srv/p", strict);
        // An explicit nullopt and a left-out argument must both mean no policy.
        bridge->createWorkspace("q", "/srv/q", std::nullopt);
        bridge->createWorkspace("r", "/srv/r");

        // One entry per creation and signal. If the active id still pointed at p when q was
        // announced, the second entry would be /srv/p, so the lists also show that the active id
        // is set before either signal.
        EXPECT_EQ(seenOnListChange, (std::vector<std::string>{"/srv/p", "<none>", "<none>"}));
        EXPECT_EQ(seenOnActiveChange, (std::vector<std::string>{"/srv/p", "<none>", "<none>"}));
        const auto stored = bridge->sandboxPolicies().find(ws.id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->readOnlyPaths, std::vector<std::string>{"/usr"});
        EXPECT_EQ(stored->enforcement, EnforcementLevelDTO::strict);
        EXPECT_TRUE(bridge->sandboxPolicies().isSandboxed(ws.id));
        // Only p has an entry: the two workspaces made without a policy left nothing in the map.
        EXPECT_EQ(bridge->sandboxPolicies().policies().size(), 1u);
    });
}

}  // namespace
}  // namespace controller_test
