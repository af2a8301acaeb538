// Splits, closes, reorders, focus moves, panel directories and the font size.
#include <limits>

#include <gtest/gtest.h>

#include "controller_fixture.hpp"
#include "git_repo.hpp"
#include "split_layout.hpp"

namespace controller_test {
namespace {

using O = SplitOrientationDTO;

// Adds named panels to the controller fixture, so that a tree can be written as a short text such
// as "h(t1, v(t2, t3))": h and v are the split orientations, t a terminal, b a browser, and the
// number tells which of the three panels it is.
class PaneOps : public ControllerTest {
public:  // the tables name the panels by member pointer
    // One workspace whose panels are A, B, C in tree order: h(t1, v(t2, t3)), C focused.
    void makeThreePanels() {
        // The order matters: a new workspace focuses its first panel, and each split works on the
        // focused panel and then focuses the new one. A is split into A and B, then B into B and
        // C, which nests the second split on the right.
        ws = bridge->createWorkspace("w", "/w");
        a = *bridge->workspaces().focusedPanelId();
        b = bridge->splitTerminal(O::horizontal).panelId;
        c = bridge->splitTerminal(O::vertical).panelId;
        // Drops the reports of the setup, so tests can count those of the operation they check.
        calls->clear();
    }
    // The active tree's layout, A, B and C numbered 1, 2 and 3.
    std::string named() const { return testing_support::PanelNames({a, b, c}).layout(activeTree()); }

    // The copy taken at creation, used for its id; current values are read back through the
    // bridge.
    WorkspaceInfoDTO ws;
    // Empty until a test or makeThreePanels fills them in.
    std::string a, b, c;
};

TEST_F(PaneOps, SplittingPutsANewTerminalBesideTheFocusedOne) {
    onMainLoop([&] {
        ws = bridge->createWorkspace("w", "/w");
        a = *bridge->workspaces().focusedPanelId();
        calls->clear();

        auto right = bridge->splitTerminal(O::horizontal);
        b = right.panelId;
        EXPECT_TRUE(isUpperUuid(right.paneId));
        EXPECT_EQ(named(), "h(t1, t2)");
        EXPECT_EQ(focus(), b);
        EXPECT_EQ(bridge->workspaces().panelCwds().at(b), "/w");

        // Moves B away from the directory the workspace was created with, so the next split shows
        // which of the two it takes over.
        bridge->updatePanelCwd(ws.id, b, "/w/sub");
        calls->clear();
        c = bridge->splitTerminal(O::vertical).panelId;
        EXPECT_EQ(named(), "h(t1, v(t2, t3))");
        EXPECT_EQ(focus(), c);
        EXPECT_EQ(bridge->workspaces().panelCwds().at(c), "/w/sub") << "the new panel starts in the split panel's directory";
        // allPanels lists the leaves in tree order, left to right and top to bottom, so index 2 is
        // the panel just added.
        const PanelInfoDTO newPanel = activeTree().allPanels()[2];
        EXPECT_EQ(newPanel.panelType, PanelTypeDTO::terminal);
        EXPECT_EQ(newPanel.title, "Terminal");
        EXPECT_EQ(newPanel.location, "/w/sub");

        ASSERT_TRUE(bridge->workspaces().lastPaneAction().has_value());
        EXPECT_EQ(bridge->workspaces().lastPaneAction()->kind, CoreBridge::PaneAction::Kind::split);
        EXPECT_EQ(bridge->workspaces().lastPaneAction()->panelId, c);
        EXPECT_EQ(bridge->workspaces().lastPaneAction()->orientation, O::vertical);

        const auto& events = bridge->auditLog().events();
        // Guards the index below: with fewer than two events, size() - 2 would wrap round to a
        // huge number. A failed ASSERT leaves only this lambda, not the test.
        ASSERT_GE(events.size(), 2u);
        const auto& rightEvent = events[events.size() - 2];
        const auto& downEvent = events.back();
        EXPECT_EQ(rightEvent.eventType, "PaneSplit");
        EXPECT_EQ(rightEvent.description, "Split pane right");
        // The event names the panel that was added, not the one that was split, and its metadata
        // holds the directory the new panel starts in.
        EXPECT_EQ(rightEvent.panelId, b);
        EXPECT_EQ(rightEvent.metadataJson, R"({"cwd":"/w"})");
        EXPECT_EQ(downEvent.description, "Split pane down");
        EXPECT_EQ(downEvent.workspaceId, ws.id);
        EXPECT_EQ(downEvent.panelId, c);
        EXPECT_EQ(downEvent.metadataJson, R"({"cwd":"/w/sub"})");

        ASSERT_EQ(callTexts(), std::vector<std::string>{"paneLayout " + ws.id});
        // The focus as it was when the report came: subscribers already see the new panel focused.
        EXPECT_EQ(calls->front().focus, c);
        EXPECT_EQ(bridge->workspaces().list().front().paneCount, 1u) << "counts are not kept up to date";
    });
}

TEST_F(PaneOps, ABrowserSplitLeavesNoDirectoryActionOrEvent) {
    onMainLoop([&] {
        ws = bridge->createWorkspace("w", "/w");
        a = *bridge->workspaces().focusedPanelId();
        calls->clear();
        const auto eventsBefore = bridge->auditLog().events().size();

        // The address goes into the panel's location. Panel directories are kept for terminals, so
        // a browser gets no entry there, and the split leaves neither an action nor an audit event
        // behind.
        b = bridge->splitBrowser("http://localhost:3000", O::vertical).panelId;
        EXPECT_EQ(named(), "v(t1, b2)");
        const PanelInfoDTO browser = activeTree().allPanels()[1];
        EXPECT_EQ(browser.title, "Browser");
        EXPECT_EQ(browser.location, "http://localhost:3000");
        EXPECT_FALSE(bridge->workspaces().panelCwds().contains(b));
        EXPECT_FALSE(bridge->workspaces().lastPaneAction().has_value());
        EXPECT_EQ(bridge->auditLog().events().size(), eventsBefore);
        EXPECT_EQ(focus(), b);
        EXPECT_EQ(callTexts(), std::vector<std::string>{"paneLayout " + ws.id});
    });
}

TEST_F(PaneOps, ASplitWithoutAFocusedPanelInTheActiveTreeChangesNothing) {
    struct Case {
        const char* name;
        std::optional<std::string> focus;  // set after creating the workspace
    };
    for (const auto& c : std::vector<Case>{{"no focus", std::nullopt}, {"stale focus", "NOT-IN-THIS-TREE"}}) {
        for (bool browser : {false, true}) {
            // Runs the fixture's setup again for each round, so that no row builds on the
            // workspaces, actions or reports of the one before.
            SetUp();
            onMainLoop([&] {
                ws = bridge->createWorkspace("w", "/w");
                bridge->setFocusedPanelId(c.focus);
                const std::string before = testing_support::layoutText(activeTree());
                const auto cwdsBefore = bridge->workspaces().panelCwds();
                const auto eventsBefore = bridge->auditLog().events().size();
                // Cleared after the focus is set, so that only reports from the split itself would
                // be counted.
                calls->clear();

                auto result = browser ? bridge->splitBrowser("http://x", O::horizontal)
                                      : bridge->splitTerminal(O::horizontal);
                // The result holds a well-formed id even though no panel was added. A caller
                // cannot tell from the id alone that the split did nothing; the tree has to be
                // looked at.
                EXPECT_TRUE(isUpperUuid(result.panelId)) << c.name;
                EXPECT_EQ(testing_support::layoutText(activeTree()), before) << c.name;
                EXPECT_EQ(bridge->workspaces().focusedPanelId(), c.focus) << c.name;
                EXPECT_EQ(bridge->workspaces().panelCwds(), cwdsBefore) << c.name;
                EXPECT_FALSE(bridge->workspaces().lastPaneAction().has_value()) << c.name;
                EXPECT_EQ(bridge->auditLog().events().size(), eventsBefore) << c.name;
                EXPECT_TRUE(calls->empty()) << c.name;
            });
        }
    }
}

TEST_F(PaneOps, ClosePaneRemovesTheFocusedLeafButNeverTheLast) {
    onMainLoop([&] {
        ws = bridge->createWorkspace("w", "/w");
        a = *bridge->workspaces().focusedPanelId();
        calls->clear();
        // Closing the only pane still records a close action and reports the layout, although tree
        // and focus stay as they were. closePanel differs: for the only panel it returns false and
        // reports nothing.
        bridge->closePane();
        EXPECT_EQ(named(), "t1") << "the only pane stays";
        EXPECT_EQ(focus(), a);
        ASSERT_TRUE(bridge->workspaces().lastPaneAction().has_value());
        EXPECT_EQ(bridge->workspaces().lastPaneAction()->kind, CoreBridge::PaneAction::Kind::close);
        EXPECT_EQ(bridge->workspaces().lastPaneAction()->panelId, a);
        // An orientation belongs to splits only; a close leaves it empty.
        EXPECT_FALSE(bridge->workspaces().lastPaneAction()->orientation.has_value());
        EXPECT_EQ(callTexts(), std::vector<std::string>{"paneLayout " + ws.id});

        b = bridge->splitTerminal(O::horizontal).panelId;
        // Gives the panel an agent, so that its removal can be seen once the pane is closed.
        bridge->setPanelAgents({{b, "claude"}});  // as the agent detection stores it
        calls->clear();
        bridge->closePane();
        EXPECT_EQ(named(), "t1");
        EXPECT_EQ(focus(), a);
        EXPECT_EQ(bridge->workspaces().lastPaneAction()->panelId, b);
        // Kept, they added up at every split closed again, and the status bar showed the agent.
        EXPECT_FALSE(bridge->workspaces().panelCwds().contains(b)) << "the closed panel's directory goes with it";
        EXPECT_TRUE(bridge->workspaces().panelAgents().empty()) << "and so does its agent";
        EXPECT_TRUE(bridge->workspaces().panelCwds().contains(a));
        ASSERT_EQ(callTexts(), std::vector<std::string>{"paneLayout " + ws.id});
        EXPECT_EQ(calls->front().focus, a);

        // A focus on another workspace's panel closes nothing there; that panel keeps its folder.
        const WorkspaceInfoDTO other = bridge->createWorkspace("x", "/x");
        const std::string elsewhere = *bridge->workspaces().focusedPanelId();
        // Brings the first workspace back to the front, so the focus set next names a panel that
        // exists, but not in the active tree.
        bridge->selectWorkspace(ws.id);
        bridge->setFocusedPanelId(elsewhere);
        bridge->closePane();
        EXPECT_EQ(named(), "t1");
        // The lookup gives a pointer, so it is checked before it is followed.
        ASSERT_NE(bridge->workspaces().storedDirectory(elsewhere), nullptr);
        EXPECT_EQ(*bridge->workspaces().storedDirectory(elsewhere), "/x");
        // Read through the workspace's record, because activeTree() shows the other workspace
        // here.
        EXPECT_EQ(bridge->workspaces().record(other.id)->tree.allPanels().size(), 1u);
    });
}

TEST_F(PaneOps, ClosePanelTable) {
    // The rows name panels by member pointer since the ids do not exist yet when the table is
    // built; they are looked up after makeThreePanels has filled them in. When the focused panel
    // closes, the focus goes to the first panel of the tree, not to the neighbour: closing B
    // beside C focuses A. When another panel closes, the focus stays.
    struct Case {
        const char* name;
        std::string PaneOps::*target;
        std::string PaneOps::*focusBefore;
        const char* tree;
        std::string PaneOps::*focusAfter;
    };
    const std::string ghost = "NOT-IN-TREE";
    for (const auto& c : std::vector<Case>{
             {"focused panel", &PaneOps::c, &PaneOps::c, "h(t1, t2)", &PaneOps::a},
             {"unfocused panel", &PaneOps::a, &PaneOps::c, "v(t2, t3)", &PaneOps::c},
             {"focused, first of its split", &PaneOps::b, &PaneOps::b, "h(t1, t3)", &PaneOps::a},
         }) {
        SetUp();
        onMainLoop([&] {
            makeThreePanels();
            bridge->setFocusedPanelId(this->*c.focusBefore);
            const std::string target = this->*c.target;
            bridge->setPanelAgents({{target, "claude"}});  // as the agent detection stores it
            ASSERT_EQ(bridge->workspaces().panelAgents(), (std::map<std::string, std::string>{{target, "claude"}})) << c.name;
            calls->clear();
            EXPECT_TRUE(bridge->closePanel(target)) << c.name;
            // A split left with one child is replaced by that child: without A, h(t1, v(t2, t3))
            // becomes v(t2, t3).
            EXPECT_EQ(named(), c.tree) << c.name;
            EXPECT_EQ(focus(), this->*c.focusAfter) << c.name;
            EXPECT_FALSE(bridge->workspaces().panelCwds().contains(target)) << c.name;
            EXPECT_FALSE(bridge->workspaces().panelAgents().contains(target)) << c.name;
            ASSERT_EQ(callTexts(), std::vector<std::string>{"paneLayout " + ws.id}) << c.name;
            EXPECT_EQ(calls->front().focus, this->*c.focusAfter);
        });
    }

    SetUp();
    onMainLoop([&] {
        makeThreePanels();
        EXPECT_TRUE(bridge->closePanel(ghost)) << "a panel not in the tree still reports a change";
        EXPECT_EQ(named(), "h(t1, v(t2, t3))");
        EXPECT_EQ(callTexts(), std::vector<std::string>{"paneLayout " + ws.id});
    });

    // The last panel is refused outright: false is returned, its directory is kept and no report
    // goes out.
    SetUp();
    onMainLoop([&] {
        ws = bridge->createWorkspace("w", "/w");
        a = *bridge->workspaces().focusedPanelId();
        calls->clear();
        EXPECT_FALSE(bridge->closePanel(a)) << "the only panel stays";
        EXPECT_EQ(named(), "t1");
        EXPECT_TRUE(bridge->workspaces().panelCwds().contains(a));
        EXPECT_TRUE(calls->empty());
    });
}

TEST_F(PaneOps, ClosePanelWithTheFocusItselfAsArgument) {
    onMainLoop([&] {
        makeThreePanels();
        // The argument refers to the focus that the close moves.
        EXPECT_TRUE(bridge->closePanel(*bridge->workspaces().focusedPanelId()));
        EXPECT_EQ(named(), "h(t1, t2)");
        // C was the focus when the call was made and A is the focus after it. If the id were read
        // again once the focus had moved, A's directory would be dropped in place of C's.
        EXPECT_FALSE(bridge->workspaces().panelCwds().contains(c));
        EXPECT_TRUE(bridge->workspaces().panelCwds().contains(a));
    });
}

TEST_F(PaneOps, ReorderSwapsTwoPanelsAndKeepsTheShape) {
    // The index counts from 0 in tree order. Moving A to 2 swaps it with C and leaves B alone, so
    // h(t1, v(t2, t3)) becomes h(t3, v(t2, t1)); moving C to 0 gives the same tree. The panel's
    // own index, a negative one, or one from 3 up changes nothing and returns false.
    struct Case {
        std::string PaneOps::*panel;
        std::int64_t index;
        bool changed;
        const char* tree;
    };
    for (const auto& c : std::vector<Case>{
             {&PaneOps::a, 2, true, "h(t3, v(t2, t1))"},
             {&PaneOps::c, 0, true, "h(t3, v(t2, t1))"},
             {&PaneOps::b, 0, true, "h(t2, v(t1, t3))"},
             {&PaneOps::a, 0, false, "h(t1, v(t2, t3))"},
             {&PaneOps::a, 3, false, "h(t1, v(t2, t3))"},
             {&PaneOps::a, -1, false, "h(t1, v(t2, t3))"},
             {&PaneOps::a, std::numeric_limits<std::int64_t>::max(), false, "h(t1, v(t2, t3))"},
         }) {
        SetUp();
        onMainLoop([&] {
            makeThreePanels();
            EXPECT_EQ(bridge->reorderPanel(this->*c.panel, c.index), c.changed) << c.tree << " " << c.index;
            EXPECT_EQ(named(), c.tree) << c.index;
            // Only a real swap is reported.
            EXPECT_EQ(calls->size(), c.changed ? 1u : 0u);
        });
    }
    SetUp();
    onMainLoop([&] {
        makeThreePanels();
        // Index 0 is valid here, so the refusal comes from the unknown panel alone.
        EXPECT_FALSE(bridge->reorderPanel("NOT-IN-TREE", 0));
    });
}

TEST_F(PaneOps, FocusMovesWrapBothWays) {
    // The new position is the old one plus the offset, modulo the number of panels and never
    // negative. From A, at 0, an offset of -5 gives -5, which is 1 modulo 3, so B. A focus that
    // names no panel counts as position 0, so an offset of 1 leads to B.
    struct Case {
        std::string PaneOps::*from;  // null: a focus naming no panel
        std::int64_t offset;
        std::string PaneOps::*to;
    };
    // Adding either extreme to a position directly could overflow, so the offset has to be reduced
    // first. The largest value is 1 modulo 3, and from C, at 2, that gives 3, which wraps to A.
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    for (const auto& c : std::vector<Case>{
             {&PaneOps::a, -1, &PaneOps::c},
             {&PaneOps::c, 1, &PaneOps::a},
             {&PaneOps::a, 1, &PaneOps::b},
             {&PaneOps::b, 0, &PaneOps::b},
             {&PaneOps::a, 4, &PaneOps::b},
             {&PaneOps::a, -5, &PaneOps::b},
             {nullptr, 1, &PaneOps::b},
             {&PaneOps::c, kMin, &PaneOps::a},  // -(2^63) is 1 modulo 3
             {&PaneOps::c, kMax, &PaneOps::a},  // no overflow past the largest offset
         }) {
        SetUp();
        onMainLoop([&] {
            makeThreePanels();
            bridge->setFocusedPanelId(c.from ? this->*c.from : std::string("NOT-IN-TREE"));
            bridge->focusPanelAtOffset(c.offset);
            EXPECT_EQ(focus(), this->*c.to) << c.offset;
            // One report for each move, even for the offset 0 that stays on B.
            ASSERT_EQ(callTexts(), std::vector<std::string>{"paneLayout " + ws.id});
            EXPECT_EQ(calls->front().focus, this->*c.to);
        });
    }
}

TEST_F(PaneOps, FocusedPanelReadsTheFocusOrTheFirstPanel) {
    onMainLoop([&] {
        makeThreePanels();
        EXPECT_EQ(bridge->workspaces().focusedPanel()->id, c);
        // No focus and a stale focus differ: without one the first panel stands in, while an id
        // that is not in the tree gives no panel at all.
        bridge->setFocusedPanelId(std::nullopt);
        EXPECT_EQ(bridge->workspaces().focusedPanel()->id, a);
        bridge->setFocusedPanelId("NOT-IN-TREE");
        EXPECT_FALSE(bridge->workspaces().focusedPanel().has_value());
    });
}

TEST_F(PaneOps, UpdatePanelCwdNormalisesTheReportedDirectory) {
    struct Case {
        const char* reported;
        const char* stored;
    };
    for (const auto& c : std::vector<Case>{
             {"file:///Users/me/my%20dir/", "/Users/me/my dir"},
             {"/", "/"},
             {"file:///", "/"},
             {"/tmp/", "/tmp"},
             {"/tmp//", "/tmp/"},
             {"/caf%C3%A9", "/caf\xC3\xA9"},
             {"/100%", "/100%"},              // an escape cut short
             {"/a%zzb", "/a%zzb"},            // not hex digits
             {"/a%FFb", "/a%FFb"},            // decodes to bytes that are not UTF-8
             {"/a%00b", "/a%00b"},            // an escaped NUL
             {"/plain dir", "/plain dir"},
         }) {
        SetUp();
        onMainLoop([&] {
            ws = bridge->createWorkspace("w", "/w");
            a = *bridge->workspaces().focusedPanelId();
            calls->clear();
            bridge->updatePanelCwd(ws.id, a, c.reported);
            EXPECT_EQ(bridge->workspaces().panelCwds().at(a), c.stored) << c.reported;
            EXPECT_EQ(bridge->workspaces().list().front().cwd, c.stored) << "the focused panel leads the workspace";
            ASSERT_EQ(callTexts(), std::vector<std::string>{"sidebarMetadata"}) << c.reported;
            EXPECT_EQ(calls->front().text, "sidebarMetadata");

            calls->clear();
            // The comparison has to use the normalised form: "/tmp/" is stored as "/tmp", so
            // comparing the raw text would report a change each time.
            bridge->updatePanelCwd(ws.id, a, c.reported);
            EXPECT_TRUE(calls->empty()) << "a repeat is no change: " << c.reported;
        });
    }
}

TEST_F(PaneOps, AnUnfocusedPanelsDirectoryLeavesTheWorkspaceCwd) {
    onMainLoop([&] {
        makeThreePanels();
        // C has the focus, so A's move is stored for A only.
        bridge->updatePanelCwd(ws.id, a, "/elsewhere");
        EXPECT_EQ(bridge->workspaces().panelCwds().at(a), "/elsewhere");
        EXPECT_EQ(bridge->workspaces().list().front().cwd, "/w");
        // An unknown workspace id does not stop the panel's own entry from being stored, but no
        // workspace takes the directory over, even though C is the focused panel.
        bridge->updatePanelCwd("NO-SUCH-WS", c, "/x");
        EXPECT_EQ(bridge->workspaces().panelCwds().at(c), "/x");
        EXPECT_EQ(bridge->workspaces().list().front().cwd, "/w");
        // Both updates changed a panel's directory, so both were reported.
        EXPECT_EQ(calls->size(), 2u);
    });
}

TEST_F(PaneOps, PanelLocationsListEveryPanelWithItsGitState) {
    // A folder outside any repository and a repository with a change in it.
    testing_support::TempDir w;
    testing_support::GitRepo repo(w.path());
    testing_support::write_file(repo.path() / "tracked.txt", "two\n");
    onMainLoop([&] {
        ws = bridge->createWorkspace("w", w.path().string());
        a = *bridge->workspaces().focusedPanelId();
        b = bridge->splitBrowser("http://localhost:8080", O::horizontal).panelId;
        // Back to A before the second split, which puts C below A: the tree is h(v(A, C), B),
        // hence the order A, C, B further down.
        bridge->setFocusedPanelId(a);
        c = bridge->splitTerminal(O::vertical).panelId;
        bridge->updatePanelCwd(ws.id, c, repo.dir());
    });
    // The refresh ends later, through its callback on the main loop, so the loop has to be run
    // until the flag is set. The flag must outlive the callback, which holds a reference to it.
    bool refreshed = false;
    onMainLoop([&] { bridge->refreshGitInfoAsync([&] { refreshed = true; }); });
    runLoopUntil(refreshed);
    onMainLoop([&] {
        auto locations = bridge->workspaces().panelLocations(ws.id);
        ASSERT_EQ(locations.size(), 3u);  // A, C, B in tree order
        EXPECT_EQ(locations[0].cwd, w.path().string());
        EXPECT_FALSE(locations[0].gitBranch.has_value());
        EXPECT_EQ(locations[1].cwd, repo.dir());
        EXPECT_EQ(locations[1].gitBranch, "main");
        EXPECT_TRUE(locations[1].gitDirty);
        EXPECT_EQ(locations[2].cwd, "http://localhost:8080") << "a browser without an entry shows its location";
        EXPECT_FALSE(locations[2].gitDirty);

        EXPECT_TRUE(bridge->workspaces().panelLocations("NO-SUCH-WS").empty());
    });
}

TEST_F(PaneOps, FontSizeIsTheWholeTextAsAPositiveDecimalNumber) {
    // The fallback is 14, used when the value is missing or when any part of the text does not
    // fit: a unit, a space on either side, a decimal comma, hex digits. Zero, negative, infinite
    // and NaN values are refused too, as is "1e999", which is beyond the range of a double. An
    // exponent is accepted: "1e1" is 10.
    struct Case {
        std::optional<std::string> value;
        double size;
    };
    for (const auto& c : std::vector<Case>{
             {std::nullopt, 14.0}, {"16", 16.0},    {"16.5", 16.5},  {"1e1", 10.0},  {"16pt", 14.0},
             {" 16", 14.0},        {"16 ", 14.0},   {"\t16", 14.0},  {"", 14.0},     {"16,5", 14.0},
             {"0x10", 14.0},       {"inf", 14.0},   {"nan", 14.0},   {"0", 14.0},    {"-3", 14.0},
             {"1e999", 14.0},
         }) {
        SetUp();
        onMainLoop([&] {
            // The row without a value sets nothing, so it reads the default of an untouched
            // configuration.
            if (c.value) bridge->setConfigValue("font-size", *c.value);
            EXPECT_DOUBLE_EQ(bridge->configuration().number("font-size"), c.size) << c.value.value_or("<missing>");
        });
    }
}

}  // namespace
}  // namespace controller_test
