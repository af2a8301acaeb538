/*
 * Drives the KessaBridge facade through its public calls and checks each outcome by what the
 * queries return afterwards and by the exact, ordered text of the callback calls. Tests mostly
 * build their workspaces and panels first and call record_calls() after that, so the log holds
 * only what the calls under test reported. Failures are compared by their full text through
 * error_of, which makes the wording of an error part of the tested behaviour.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "bridge_fixture.hpp"
#include "log_capture.hpp"

using namespace kessa::bridge;
using bridge_test::BridgeTest;
using bridge_test::error_of;
using bridge_test::kUnknownId;
using bridge_test::upper;
using Calls = std::vector<std::string>;

TEST_F(BridgeTest, FreshFacadeHasNothingAndWritesNothing) {
    EXPECT_TRUE(bridge->list_workspaces().empty());
    EXPECT_EQ(bridge->active_workspace(), std::nullopt);
    EXPECT_TRUE(bridge->list_panels().empty());
    EXPECT_EQ(bridge->focused_panel(), std::nullopt);
    // "Horizontal" here and "next" below are valid arguments, so the error can only come from the
    // missing workspace.
    EXPECT_EQ(error_of([&] { bridge->split_terminal(SplitOrientation::Horizontal); }), "Workspace not found");
    EXPECT_EQ(error_of([&] { bridge->close_pane(); }), "Workspace not found");
    EXPECT_EQ(error_of([&] { bridge->focus_direction("next"); }), "Workspace not found");
    // There is no result to check: with no workspace the call has to return quietly, and an
    // exception would fail the test.
    bridge->next_panel();
    EXPECT_FALSE(bridge->select_panel(kUnknownId));
    // The folders exist; no session or history file was written.
    EXPECT_TRUE(std::filesystem::is_directory(home.path() / ".config/kessa/sessions"));
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".config/kessa/sessions/session.json"));
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".config/kessa/sessions/history.json"));
}

TEST_F(BridgeTest, ConfigFileThatCannotBeReadIsAConfigError) {
    // Declared outside the try block so that a constructor that does not throw leaves it empty and
    // fails the last comparison.
    std::string message;
    try {
        KessaBridge other((home.path() / "missing.conf").string());
    } catch (const BridgeError& e) {
        EXPECT_EQ(e.kind(), BridgeError::Kind::ConfigError);
        message = e.message();
    }
    EXPECT_EQ(message, "Config error: config file error: No such file or directory");
}

TEST(BridgeConstruction, FoldersThatCannotBeMadeAreOnlyAWarning) {
    testing_support::TempHome home;
    // The temporary stream closes at the end of this statement, so the plain file is in place
    // before the facade is constructed. A file named .config makes it impossible to create the
    // folders below it.
    std::ofstream(home.path() / ".config") << "a file where the folder belongs";
    // Must exist before the facade does, or a warning logged during construction would be missed.
    testing_support::LogCapture logs;
    KessaBridge facade;
    EXPECT_TRUE(facade.history_list().empty());
    auto records = logs.records();
    // Stops the test here on a wrong count, because records[0] is read next.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, spdlog::level::warn);
    EXPECT_TRUE(records[0].message.starts_with("Failed to create platform directories: ")) << records[0].message;
}

TEST_F(BridgeTest, CreateReportsTheListThenTheNewWorkspace) {
    auto calls = record_calls();
    WorkspaceInfo info = bridge->create_workspace("w", "/tmp");
    EXPECT_EQ(info.title, "w");
    EXPECT_EQ(info.cwd, "/tmp");
    EXPECT_EQ(info.pane_count, 1u);
    EXPECT_EQ(info.panel_count, 1u);
    EXPECT_EQ(info.unread_notifications, 0u);
    EXPECT_EQ(bridge->active_workspace(), info);
    // The order matters: the list is reported first, so a listener can already know the new
    // workspace when it is named as the active one.
    EXPECT_EQ(calls->calls, (Calls{"workspace_list_changed()", "workspace_changed(" + info.id + ")"}));
}

TEST_F(BridgeTest, AFolderHoldingANulIsRefused) {
    auto calls = record_calls();
    // The length 9 counts "/tmp", the NUL and "/etc" (4 + 1 + 4). Without it the string would end
    // at the NUL and be the ordinary folder "/tmp".
    EXPECT_EQ(error_of([&] { bridge->create_workspace("w", std::string("/tmp\0/etc", 9)); }),
              "Invalid operation: Workspace folder contains a NUL character");
    EXPECT_TRUE(bridge->list_workspaces().empty());
    EXPECT_TRUE(calls->calls.empty());
}

TEST_F(BridgeTest, SelectReportsTheIdAsGiven) {
    const auto first = bridge->create_workspace("a", "/a");
    bridge->create_workspace("b", "/b");
    auto calls = record_calls();

    // The lookup ignores letter case. The callback repeats the caller's upper-case spelling, while
    // active_workspace() still returns the stored one.
    EXPECT_TRUE(bridge->select_workspace(upper(first.id)));
    EXPECT_EQ(bridge->active_workspace()->id, first.id);
    // A well-formed but unknown id yields false and no report; the malformed "abc" below throws
    // instead, and its message ends with the length found, 3.
    EXPECT_FALSE(bridge->select_workspace(kUnknownId));
    EXPECT_EQ(calls->calls, (Calls{"workspace_changed(" + upper(first.id) + ")"}));

    const std::string bad = error_of([&] { bridge->select_workspace("abc"); });
    EXPECT_EQ(bad, "Invalid operation: Invalid UUID: invalid length: expected length 32 for simple format, found 3");
}

TEST_F(BridgeTest, CloseReportsTheNowActiveWorkspaceOnlyWhenThereIsOne) {
    const auto a = bridge->create_workspace("a", "/a");
    const auto b = bridge->create_workspace("b", "/b");
    auto calls = record_calls();

    EXPECT_FALSE(bridge->close_workspace(kUnknownId));
    // b was created last and is active, so closing it reports the list and then a, which takes
    // over. Closing a leaves nothing active, so only the list is reported, which makes three calls
    // in total.
    EXPECT_TRUE(bridge->close_workspace(b.id));
    EXPECT_TRUE(bridge->close_workspace(a.id));
    EXPECT_EQ(calls->calls,
              (Calls{"workspace_list_changed()", "workspace_changed(" + a.id + ")", "workspace_list_changed()"}));
    EXPECT_EQ(bridge->active_workspace(), std::nullopt);
}

TEST_F(BridgeTest, RenameFailsForAnUnknownWorkspace) {
    const auto a = bridge->create_workspace("a", "/a");
    auto calls = record_calls();
    EXPECT_TRUE(bridge->rename_workspace(a.id, "renamed"));
    EXPECT_EQ(bridge->list_workspaces().at(0).title, "renamed");
    EXPECT_EQ(error_of([&] { bridge->rename_workspace(kUnknownId, "x"); }), "Workspace not found");
    // One entry for two calls: the successful rename reports the list alone, even though a is the
    // active workspace, and the failed one reports nothing.
    EXPECT_EQ(calls->calls, (Calls{"workspace_list_changed()"}));
}

TEST_F(BridgeTest, SplitsAndClosesReportTheLayout) {
    const auto ws = bridge->create_workspace("a", "/a");
    auto calls = record_calls();

    SplitResult term = bridge->split_terminal(SplitOrientation::Vertical);
    SplitResult web = bridge->split_browser("https://example.org", SplitOrientation::Horizontal);
    // Adds a tab to an existing pane, so it causes no layout report. The two splits bring one pane
    // to three, and with the tab the panels number 1 + 1 + 1 + 1 = 4.
    const std::string tab = bridge->add_browser_panel("https://tab.example");
    EXPECT_EQ(calls->calls, (Calls{"pane_layout_changed(" + ws.id + ")", "pane_layout_changed(" + ws.id + ")"}));
    EXPECT_EQ(bridge->active_workspace()->pane_count, 3u);
    EXPECT_EQ(bridge->list_panels().size(), 4u);
    EXPECT_EQ(bridge->focused_panel()->id, tab);  // added to the focused (first) pane and selected

    auto panels = bridge->list_panels();
    auto browser = std::find_if(panels.begin(), panels.end(), [&](const PanelInfo& p) { return p.id == web.panel_id; });
    // Guards the dereferences below.
    ASSERT_NE(browser, panels.end());
    EXPECT_EQ(browser->panel_type, BridgePanelType::Browser);
    EXPECT_EQ(browser->location, "https://example.org");

    // Drops the reports of the splits so that the final count covers only the closings.
    calls->calls.clear();
    // The result tells whether the pane was left without panels, not whether the panel was closed.
    EXPECT_FALSE(bridge->close_panel(tab));  // the first pane still holds its terminal
    EXPECT_EQ(error_of([&] { bridge->close_panel(kUnknownId); }), "Panel not found");
    EXPECT_TRUE(bridge->close_panel(term.panel_id));  // its pane is closed with it
    bridge->close_pane();
    EXPECT_EQ(bridge->active_workspace()->pane_count, 1u);
    EXPECT_EQ(error_of([&] { bridge->close_pane(); }), "Internal error: cannot close last pane");
    // Three reports match the three closings that succeeded; the unknown panel and the refused
    // last pane add none.
    EXPECT_EQ(calls->calls, Calls(3, "pane_layout_changed(" + ws.id + ")"));
}

TEST_F(BridgeTest, ClosingTheOnlyPanelKeepsThePane) {
    bridge->create_workspace("a", "/a");
    const auto only = bridge->focused_panel();
    ASSERT_TRUE(only);
    // True because the pane is now empty. As the last pane of its workspace it stays open, so
    // focused_panel() has nothing to return.
    EXPECT_TRUE(bridge->close_panel(only->id));
    EXPECT_EQ(bridge->active_workspace()->pane_count, 1u);
    EXPECT_EQ(bridge->focused_panel(), std::nullopt);
}

TEST_F(BridgeTest, PanelAndFocusMovesNeedNoCallback) {
    bridge->create_workspace("a", "/a");
    const auto first = bridge->focused_panel()->id;
    const auto tab = bridge->add_browser_panel("https://x.example");
    bridge->split_terminal(SplitOrientation::Horizontal);
    auto calls = record_calls();

    // The first pane keeps the focus after the split and holds `first` and `tab`, with `tab`
    // selected. Moving on from the last tab wraps round to `first`, and moving back wraps to
    // `tab`.
    bridge->next_panel();
    EXPECT_EQ(bridge->focused_panel()->id, first);
    bridge->prev_panel();
    EXPECT_EQ(bridge->focused_panel()->id, tab);
    EXPECT_TRUE(bridge->select_panel(first));
    // A malformed id is simply not found here, whereas select_workspace throws for one.
    EXPECT_FALSE(bridge->select_panel("not-an-id"));

    bridge->focus_next_pane();
    const auto second_pane_panel = bridge->focused_panel()->id;
    EXPECT_NE(second_pane_panel, first);
    // Returning to the first pane shows `first` again, since each pane keeps its own selected
    // panel.
    bridge->focus_prev_pane();
    EXPECT_EQ(bridge->focused_panel()->id, first);
    bridge->focus_direction("next");
    EXPECT_EQ(bridge->focused_panel()->id, second_pane_panel);
    bridge->focus_direction("prev");
    EXPECT_EQ(bridge->focused_panel()->id, first);
    // The words are matched exactly: a capital letter or an empty word is refused, and the message
    // repeats the word as given.
    for (const char* word : {"up", "Next", ""})
        EXPECT_EQ(error_of([&] { bridge->focus_direction(word); }),
                  std::string("Invalid operation: Unknown direction: ") + word + ". Use 'next' or 'prev'");
    EXPECT_TRUE(calls->calls.empty());
}

TEST_F(BridgeTest, ReplacingTheCallbackReleasesTheOldOne) {
    auto first = record_calls();
    auto second = record_calls();
    // Registering the second callback releases the first at once, not when the facade goes away.
    EXPECT_EQ(first->released, 1);
    bridge->create_workspace("a", "/a");
    EXPECT_TRUE(first->calls.empty());
    EXPECT_EQ(second->calls.size(), 2u);
    // Destroying the facade releases the callback it still holds.
    bridge.reset();
    EXPECT_EQ(second->released, 1);
}
