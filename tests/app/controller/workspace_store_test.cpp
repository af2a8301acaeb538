// The workspace store's own rules, on a store alone: the pane tree and focus under any sequence
// of pane operations, the bounded closed history, and the order of a restore's announcements.
#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kessa/app/controller/workspace_store.hpp"

namespace kessa::app::controller {
namespace {

WorkspaceInfoDTO workspace(const std::string& id) {
    return WorkspaceInfoDTO{.id = id, .title = id, .cwd = "/" + id, .tag = std::nullopt,
                            .paneCount = 1, .panelCount = 1, .unreadNotifications = 0};
}

std::vector<std::string> ids(const SplitNode& tree) {
    std::vector<std::string> out;
    for (const PanelInfoDTO& panel : tree.allPanels()) out.push_back(panel.id);
    return out;
}

// A long seeded run of every pane operation over two workspaces. After each step: the focus names
// a panel of the active tree; no panel shows twice; every terminal shown has a folder; a split's
// new panel sits right after the one it split and holds the focus; the panel count moves by one
// per split and per close that succeeds, and a workspace's last pane never goes.
TEST(WorkspaceStore, AnySequenceOfPaneOperationsKeepsTheFocusOnAShownPanel) {
    WorkspaceStore store;
    store.add(workspace("A"), "A0");
    store.add(workspace("B"), "B0");
    std::size_t layoutSignals = 0;
    store.signalPaneLayoutChanged().connect([&](const std::string& id) {
        EXPECT_EQ(id, *store.activeId());
        ++layoutSignals;
    });
    std::mt19937 random(20240611);
    auto pick = [&](std::size_t count) { return static_cast<std::size_t>(random() % count); };
    int nextPanel = 1;
    std::set<std::string> terminals{"A0", "B0"};

    for (int step = 0; step < 2000; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const std::vector<std::string> before = ids(*store.activeTree());
        const std::string focused = *store.focusedPanelId();
        const std::size_t signalsBefore = layoutSignals;
        bool signalled = true;
        bool switched = false;
        std::ptrdiff_t grown = 0;
        switch (pick(7)) {
            case 0:
            case 1: {
                const std::string id = "P" + std::to_string(nextPanel++);
                const auto orientation = pick(2) ? SplitOrientationDTO::horizontal : SplitOrientationDTO::vertical;
                const auto from = store.focusedPanelInActiveTree();
                ASSERT_TRUE(from);
                if (pick(3) == 0) {
                    store.splitBrowser(*from, orientation, id, "https://example.org");
                } else {
                    store.splitTerminal(*from, orientation, id, store.directoryForSplit(*from));
                    terminals.insert(id);
                    EXPECT_EQ(store.lastPaneAction()->panelId, id);
                }
                const std::vector<std::string> after = ids(*store.activeTree());
                const auto at = std::find(after.begin(), after.end(), focused);
                ASSERT_NE(at, after.end());
                ASSERT_NE(at + 1, after.end());
                EXPECT_EQ(*(at + 1), id) << "the new pane goes right after the split one";
                EXPECT_EQ(*store.focusedPanelId(), id);
                grown = 1;
                break;
            }
            case 2:
                EXPECT_TRUE(store.closePane());
                EXPECT_EQ(store.lastPaneAction()->kind, PaneAction::Kind::close);
                EXPECT_EQ(store.lastPaneAction()->panelId, focused);
                grown = before.size() > 1 ? -1 : 0;
                break;
            case 3: {
                const bool closed = store.closePanel(before[pick(before.size())]);
                EXPECT_EQ(closed, before.size() > 1);
                signalled = closed;
                grown = closed ? -1 : 0;
                break;
            }
            case 4:
                EXPECT_TRUE(store.focusPanelAtOffset(static_cast<std::int64_t>(pick(11)) - 5));
                break;
            case 5:
                signalled = store.reorderPanel(before[pick(before.size())], static_cast<std::int64_t>(pick(before.size())));
                break;
            case 6:
                EXPECT_TRUE(store.select(*store.activeId() == "A" ? "B" : "A"));
                signalled = false;
                switched = true;
                break;
        }
        EXPECT_EQ(layoutSignals - signalsBefore, signalled ? 1u : 0u);

        const std::vector<std::string> shown = ids(*store.activeTree());
        ASSERT_TRUE(store.focusedPanelId());
        EXPECT_NE(std::find(shown.begin(), shown.end(), *store.focusedPanelId()), shown.end());
        if (!switched) {
            EXPECT_EQ(static_cast<std::ptrdiff_t>(shown.size()), static_cast<std::ptrdiff_t>(before.size()) + grown);
        }
        std::set<std::string> seen;
        for (const auto& [workspaceId, tree] : store.trees()) {
            for (const PanelInfoDTO& panel : tree.allPanels()) {
                EXPECT_TRUE(seen.insert(panel.id).second) << panel.id << " shows twice";
                if (terminals.contains(panel.id)) {
                    EXPECT_TRUE(store.panelCwds().contains(panel.id)) << panel.id;
                }
            }
        }
        if (::testing::Test::HasFailure()) return;
    }
}

ClosedWorkspaceDTO closedEntry(int number) {
    const std::string id = "old" + std::to_string(number);
    return ClosedWorkspaceDTO{.id = id, .title = id, .cwd = "/" + id, .tag = std::nullopt,
                              .closedAt = "2024-01-01T00:00:00Z"};
}

// A session file may bring more than the bound; the next close brings the history back to it,
// keeping the newest. Taking an entry out for a reopen signals nothing (the reopen's creation does).
TEST(WorkspaceStore, TheNextCloseCutsAnOverfullHistoryToTheNewest) {
    WorkspaceStore store;
    std::vector<ClosedWorkspaceDTO> saved;
    for (int i = 0; i < 25; ++i) saved.push_back(closedEntry(i));  // newest first
    store.restore(saved, {}, "", {});
    ASSERT_EQ(store.closed().size(), 25u) << "a restore keeps what the file holds";

    store.add(workspace("W"), "W0");
    int listSignals = 0;
    store.signalListChanged().connect([&] { ++listSignals; });
    store.close("W");
    EXPECT_EQ(listSignals, 1);
    std::vector<std::string> expected{"W"};
    for (int i = 0; i < 19; ++i) expected.push_back("old" + std::to_string(i));
    std::vector<std::string> history;
    for (const ClosedWorkspaceDTO& entry : store.closed()) history.push_back(entry.id);
    EXPECT_EQ(history, expected);

    auto taken = store.takeClosed("old3");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->cwd, "/old3");
    EXPECT_FALSE(store.takeClosed("old3"));
    EXPECT_EQ(store.closed().size(), 19u);
    EXPECT_EQ(listSignals, 1);
}

// The restore's own announcements come after its caller's (audit events, configuration), which
// already see the finished state; the saved active workspace wins, else the first one present.
TEST(WorkspaceStore, ARestoreAnnouncesAfterTheCallersHookSeesTheWholeState) {
    struct Case {
        const char* savedActive;
        const char* active;
        const char* focus;
    };
    for (const Case& c : {Case{"S2", "S2", "S2-b"}, Case{"gone", "A", "A0"}}) {
        SCOPED_TRACE(c.savedActive);
        WorkspaceStore store;
        store.add(workspace("A"), "A0");
        std::vector<std::string> log;
        store.signalListChanged().connect([&] { log.push_back("list"); });
        store.signalActiveChanged().connect([&](const std::string& id) { log.push_back("active " + id); });
        PanelInfoDTO b{.id = "S2-b", .panelType = PanelTypeDTO::terminal, .title = "Terminal", .location = "/s2",
                       .hasUnread = false};
        PanelInfoDTO c2 = b;
        c2.id = "S2-c";
        std::vector<WorkspaceStore::Saved> saved;
        saved.push_back({workspace("S1"), {{"S1-a", "/here"}}, {{"S1-a", "text"}},
                         SplitNode::leaf(PanelInfoDTO{.id = "S1-a", .panelType = PanelTypeDTO::terminal,
                                                      .title = "Terminal", .location = "/s1", .hasUnread = false})});
        saved.push_back({workspace("S2"), {}, {},
                         SplitNode::split(SplitOrientationDTO::vertical, SplitNode::leaf(b), SplitNode::leaf(c2))});
        store.restore(std::nullopt, std::move(saved), c.savedActive, [&] {
            log.push_back("hook");
            EXPECT_EQ(store.list().size(), 3u);
            EXPECT_EQ(store.activeId(), c.active);
            EXPECT_EQ(store.focusedPanelId(), c.focus);
        });
        EXPECT_EQ(log, (std::vector<std::string>{"hook", "list", std::string("active ") + c.active}));
        EXPECT_EQ(store.panelCwds().at("S1-a"), "/here");
        EXPECT_EQ(store.takeSavedScrollback("S1-a"), "text");
        EXPECT_FALSE(store.takeSavedScrollback("S1-a")) << "handed out once";
    }
}

}  // namespace
}  // namespace kessa::app::controller
