// The workspace store's own rules, on a store alone: the pane tree and focus under any sequence
// of pane operations, the bounded closed history, the order of a restore's announcements, a
// closed workspace leaving nothing behind and the cost the session file keeps.
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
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
        for (const WorkspaceRecord& record : store.records()) {
            for (const PanelInfoDTO& panel : record.tree.allPanels()) {
                EXPECT_TRUE(seen.insert(panel.id).second) << panel.id << " shows twice";
                if (terminals.contains(panel.id)) {
                    EXPECT_NE(store.storedDirectory(panel.id), nullptr) << panel.id;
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
                                                      .title = "Terminal", .location = "/s1", .hasUnread = false}),
                         std::nullopt});
        saved.push_back({workspace("S2"), {}, {},
                         SplitNode::split(SplitOrientationDTO::vertical, SplitNode::leaf(b), SplitNode::leaf(c2)),
                         std::nullopt});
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

// The list says where it changed, as a list model does, before its other signals: a view that
// keeps a model of it splices that place and finds the active workspace already there.
TEST(WorkspaceStore, EachChangeOfTheListSaysWhereFirst) {
    WorkspaceStore store;
    std::vector<std::string> log;
    store.signalListSpliced().connect([&](std::size_t at, std::size_t removed, std::size_t added) {
        log.push_back("splice " + std::to_string(at) + " -" + std::to_string(removed) + " +" + std::to_string(added) +
                      " active " + store.activeId().value_or(""));
    });
    store.signalActiveChanged().connect([&](const std::string& id) { log.push_back("active " + id); });
    store.signalListChanged().connect([&] { log.push_back("list"); });
    const struct {
        const char* name;
        std::function<void()> change;
        std::vector<std::string> log;
    } steps[] = {
        {"add", [&] { store.add(workspace("A"), "A0"); }, {"splice 0 -0 +1 active A", "active A", "list"}},
        {"add", [&] { store.add(workspace("B"), "B0"); }, {"splice 1 -0 +1 active B", "active B", "list"}},
        {"restore",
         [&] {
             std::vector<WorkspaceStore::Saved> saved;
             for (const char* id : {"C", "D"})
                 saved.push_back({workspace(id), {}, {},
                                  SplitNode::leaf(PanelInfoDTO{.id = std::string(id) + "0", .panelType = PanelTypeDTO::terminal,
                                                               .title = "Terminal", .location = "/", .hasUnread = false}),
                                  std::nullopt});
             store.restore(std::nullopt, std::move(saved), "C", {});
         },
         {"splice 2 -0 +2 active C", "list", "active C"}},
        {"close another", [&] { store.close("A"); }, {"splice 0 -1 +0 active C", "list"}},
        {"close the active", [&] { store.close("C"); }, {"splice 1 -1 +0 active B", "active B", "list"}},
        {"rename", [&] { store.rename("D", "d"); }, {"list"}},
        {"close unknown", [&] { store.close("X"); }, {"list"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        log.clear();
        step.change();
        EXPECT_EQ(log, step.log);
    }
    std::vector<std::string> ids;
    for (const auto& w : store.list()) ids.push_back(w.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"B", "D"}));
}

// Everything a workspace gathered (folders, agents, saved text, ports, git state, its cost) goes
// with it when it closes, as a panel's go with its pane; the workspace beside it keeps all of its
// own, and a report for a closed one's panel stores nothing.
TEST(WorkspaceStore, AClosedWorkspaceLeavesNothingBehind) {
    WorkspaceStore store;
    auto leaf = [](const std::string& id, const std::string& folder) {
        return SplitNode::leaf(PanelInfoDTO{.id = id, .panelType = PanelTypeDTO::terminal, .title = "Terminal",
                                            .location = folder, .hasUnread = false});
    };
    std::vector<WorkspaceStore::Saved> saved;
    for (const std::string id : {"A", "B"})
        saved.push_back({workspace(id), {{id + "1", "/" + id}}, {{id + "1", id + "'s text"}}, leaf(id + "1", "/" + id), 2.5});
    store.restore(std::nullopt, std::move(saved), "B", {});
    const auto focused = store.focusedPanelInActiveTree();
    ASSERT_TRUE(focused);
    store.splitTerminal(*focused, SplitOrientationDTO::vertical, "B2", "/B/sub");
    store.splitBrowser(*store.focusedPanelInActiveTree(), SplitOrientationDTO::vertical, "B3", "http://b");
    ASSERT_TRUE(store.setPanelLocation("B3", "http://b/next"));
    ASSERT_TRUE(store.setPanelAgents({{"A1", "claude"}, {"B1", "claude"}, {"B2", "codex"}}));
    ASSERT_TRUE(store.setPorts("A", {3000}));
    ASSERT_TRUE(store.setPorts("B", {4000}));
    ASSERT_TRUE(store.beginGitRefresh());
    ASSERT_TRUE(store.finishGitRefresh({{"/A", GitInfo{"main", false}}, {"/B", GitInfo{"dev", true}}}));
    store.setFocusedPanelId("B2");
    ASSERT_TRUE(store.closePane());  // its panel's entries go with it
    EXPECT_EQ(store.storedDirectory("B2"), nullptr);
    EXPECT_EQ(store.panelAgent("B2"), nullptr);

    const auto a = store.record("A");
    ASSERT_TRUE(a);
    const WorkspaceRecord aBefore = *a;
    const auto panelsB = store.record("B")->panels;
    ASSERT_EQ(panelsB.size(), 2u);
    store.close("B");

    EXPECT_EQ(store.record("B"), nullptr);
    for (const auto& [panelId, entries] : panelsB) {
        SCOPED_TRACE(panelId);
        EXPECT_EQ(store.storedDirectory(panelId), nullptr);
        EXPECT_EQ(store.panelAgent(panelId), nullptr);
        EXPECT_FALSE(store.takeSavedScrollback(panelId));
        EXPECT_FALSE(store.setPanelLocation(panelId, "http://late"));
        EXPECT_FALSE(store.setPanelAgents({{panelId, "claude"}}));
        EXPECT_FALSE(store.setPanelDirectory("B", panelId, "/late"));
    }
    EXPECT_FALSE(store.setPorts("B", {5000}));
    EXPECT_EQ(store.ports("B"), nullptr);
    EXPECT_FALSE(store.keepCost("B", 1));
    EXPECT_EQ(store.panelCwds(), (std::map<std::string, std::string>{{"A1", "/A"}}));
    EXPECT_EQ(store.panelAgents(), (std::map<std::string, std::string>{{"A1", "claude"}}));
    EXPECT_EQ(store.savedScrollback(), (std::map<std::string, std::string>{{"A1", "A's text"}}));
    const WorkspaceRecord& aAfter = *store.record("A");
    EXPECT_EQ(aAfter.panels, aBefore.panels);
    EXPECT_EQ(aAfter.ports, aBefore.ports);
    EXPECT_EQ(aAfter.git, (std::map<std::string, GitInfo>{{"/A", GitInfo{"main", false}}}));
    EXPECT_EQ(aAfter.cost, 2.5);
    ASSERT_EQ(store.closed().size(), 1u);
    EXPECT_EQ(store.closed().front().id, "B");
}

// The figure the session file carries for a workspace is its last cost above 0, also one the file
// brought; a workspace that never cost anything carries none.
TEST(WorkspaceStore, TheSessionFileKeepsTheLastCostAboveZero) {
    WorkspaceStore store;
    std::vector<WorkspaceStore::Saved> saved;
    saved.push_back({workspace("R"), {}, {},
                     SplitNode::leaf(PanelInfoDTO{.id = "R1", .panelType = PanelTypeDTO::terminal,
                                                  .title = "Terminal", .location = "/R", .hasUnread = false}),
                     7});
    store.restore(std::nullopt, std::move(saved), "", {});
    store.add(workspace("W"), "W1");
    store.add(workspace("N"), "N1");
    struct Step {
        const char* name;
        double w, r;  // the costs found
        std::optional<double> keptW, keptR, keptN;
    };
    const Step steps[] = {
        {"nothing counted yet", 0, 0, std::nullopt, 7, std::nullopt},
        {"a cost", 2, 1, 2, 1, std::nullopt},
        {"the cost gone again", 0, 0, 2, 1, std::nullopt},
        {"a new cost", 4, 0, 4, 1, std::nullopt},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(store.keepCost("W", step.w), step.keptW);
        EXPECT_EQ(store.keepCost("R", step.r), step.keptR);
        EXPECT_EQ(store.keepCost("N", 0), step.keptN);
    }
}

}  // namespace
}  // namespace kessa::app::controller
