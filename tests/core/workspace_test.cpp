/*
 * Checks the workspace model in memory: a WorkspaceManager holds workspaces in order with one
 * active, and a Workspace combines a split tree of panes with a map of panel records. Splits,
 * closes and tab changes have to keep the tree, the map and the focused pane in agreement, also
 * when an operation is refused. Several tests set focused_pane_id directly, because a split does
 * not move the focus. The later tests cover restoring from a snapshot and the JSON form of a
 * panel.
 */
#include <gtest/gtest.h>

#include "kessa/core/workspace.hpp"
#include "json_read.hpp"
#include "temp_home.hpp"

using namespace kessa;
using base::Uuid;
using core::Orientation;
using core::PanelInfo;
using core::PanelType;
using core::Workspace;
using core::WorkspaceManager;

namespace {

// The pane must be in the tree, as the lookup result is dereferenced without a test.
std::vector<Uuid> panels_of(const Workspace& w, Uuid pane) { return w.split_tree.find_pane(pane)->panel_ids; }

}  // namespace

TEST(Workspace, CreateMakesOneTerminalPane) {
    testing_support::TempHome home;
    WorkspaceManager m;
    // A manager without workspaces has no active one and answers with null.
    EXPECT_EQ(m.active(), nullptr);
    Workspace& w = m.create("w", "/tmp/w");
    EXPECT_EQ(m.active(), &w);
    EXPECT_EQ(w.title, "w");
    EXPECT_EQ(w.tag, std::nullopt);
    EXPECT_EQ(w.pane_count(), 1u);
    EXPECT_EQ(w.split_tree.pane_ids().front(), w.focused_pane_id);
    ASSERT_EQ(w.panels.size(), 1u);
    const PanelInfo& p = w.panels.begin()->second;
    EXPECT_EQ(p, (PanelInfo{p.id, PanelType::Terminal, "shell", "/tmp/w", false}));
    // Compares addresses: the focused panel is the record inside the workspace's own map, not a
    // copy.
    EXPECT_EQ(w.focused_panel(), &p);
    EXPECT_EQ(w.sandbox_policy, core::SandboxPolicy::make_default());
}

TEST(WorkspaceManager, CloseKeepsTheActiveWorkspace) {
    struct Case {
        // A title to close; Z stands for an id that the manager does not hold.
        const char* closed;
        const char* left;
        char active;  // 0: none
    } cases[] = {
        {"A", "BC", 'B'},  // the active workspace stays active though it moved down
        {"C", "AB", 'B'},
        {"B", "AC", 'C'},  // the active one closed: its successor
        {"Z", "ABC", 'B'},
    };
    for (const auto& c : cases) {
        WorkspaceManager m;
        std::map<char, Uuid> ids;
        for (char name : {'A', 'B', 'C'}) ids[name] = m.create(std::string(1, name), "/").id;
        // B is selected in the middle, so closing A shifts its index from 1 to 0 while closing C
        // does not. Both must leave B active.
        ASSERT_TRUE(m.select_by_id(ids['B']));
        // A random id has to be refused with an empty result and leave all three in place.
        auto closed = m.close_by_id(c.closed[0] == 'Z' ? Uuid::random() : ids[c.closed[0]]);
        EXPECT_EQ(closed.has_value(), c.closed[0] != 'Z');
        std::string left;
        for (const auto& w : m.workspaces()) left += w.title;
        EXPECT_EQ(left, c.left) << c.closed;
        // Stops here if there is no active workspace, since the next line dereferences it.
        ASSERT_NE(m.active(), nullptr);
        EXPECT_EQ(m.active()->id, ids[c.active]) << c.closed;
    }

    // Closing the active last workspace moves to the new last one; closing the only one leaves none.
    WorkspaceManager m;
    Uuid a = m.create("A", "/").id, b = m.create("B", "/").id;
    EXPECT_EQ(m.close_by_id(b)->title, "B");
    EXPECT_EQ(m.active()->id, a);
    EXPECT_TRUE(m.close_by_id(a).has_value());
    EXPECT_EQ(m.active(), nullptr);
    EXPECT_FALSE(m.select_by_id(a));
    Uuid c = m.create("C", "/").id;
    // After the manager was emptied, the next workspace starts again at index 0 and becomes
    // active.
    EXPECT_EQ(m.active_index(), 0u);
    EXPECT_EQ(m.active()->id, c);
    EXPECT_EQ(m.get(a), nullptr);
    EXPECT_EQ(m.get_mut(c)->title, "C");
}

TEST(Workspace, SplitAndAddBrowser) {
    Workspace w = Workspace::create("w", "/w");
    const Uuid first = w.focused_pane_id;
    auto term = w.split_terminal(Orientation::Horizontal);
    ASSERT_TRUE(term.ok());
    // The new pane comes after the old one in the tree, but the focus stays on the old one.
    EXPECT_EQ(w.focused_pane_id, first);
    EXPECT_EQ(w.split_tree.pane_ids(), (std::vector<Uuid>{first, term->pane_id}));
    // A new terminal starts in the workspace's own folder.
    EXPECT_EQ(w.panels.at(term->panel_id).location, "/w");

    auto web = w.split_browser("https://example.org", Orientation::Vertical);
    ASSERT_TRUE(web.ok());
    EXPECT_EQ(w.panels.at(web->panel_id),
              (PanelInfo{web->panel_id, PanelType::Browser, "Browser", "https://example.org", false}));
    EXPECT_EQ(w.pane_for_panel(web->panel_id), web->pane_id);
    EXPECT_EQ(w.pane_count(), 3u);

    auto added = w.add_browser_to_focused_pane("about:blank");
    ASSERT_TRUE(added.ok());
    EXPECT_EQ(panels_of(w, first).back(), *added);
    // An added browser goes to the end of the pane's list and is selected at once.
    EXPECT_EQ(w.focused_panel()->id, *added);
    // The first shell, the split terminal, the split browser and the added browser.
    EXPECT_EQ(w.panels.size(), 4u);

    // A refused split leaves no panel record behind.
    w.focused_pane_id = Uuid::random();
    auto refused = w.split_terminal(Orientation::Horizontal);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "cannot split: pane " + w.focused_pane_id.to_string() + " not found in tree");
    auto not_added = w.add_browser_to_focused_pane("about:blank");
    ASSERT_FALSE(not_added.ok());
    EXPECT_EQ(not_added.error().kind(), core::CoreError::Kind::PaneNotFound);
    // Still four, so neither refused call left a record that belongs to no pane.
    EXPECT_EQ(w.panels.size(), 4u);
    EXPECT_EQ(w.focused_panel(), nullptr);
}

// Splitting the newest pane each time reaches the cap in as few steps as possible; the next split
// must then fail without touching the panel map.
TEST(Workspace, SplitsStopAtTheDepthCap) {
    Workspace w = Workspace::create("deep", "/");
    for (std::size_t i = 0; i < core::SplitTree::kMaxSplitDepth; ++i) {
        auto made = w.split_terminal(Orientation::Vertical);
        ASSERT_TRUE(made.ok()) << i;
        w.focused_pane_id = made->pane_id;
    }
    // A copy, so it can be compared after the refused split.
    const auto before = w.panels;
    auto refused = w.split_browser("about:blank", Orientation::Vertical);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind(), core::CoreError::Kind::Other);
    EXPECT_EQ(w.panels, before);
}

TEST(Workspace, ClosePane) {
    Workspace w = Workspace::create("w", "/w");
    const Uuid first = w.focused_pane_id;
    // A workspace must keep at least one pane.
    auto only = w.close_pane(first);
    ASSERT_FALSE(only.ok());
    EXPECT_EQ(only.error().message(), "cannot close last pane");
    const Uuid unknown = Uuid::random();
    // With one pane left, an unknown id is still reported as not found, so the lookup comes before
    // the last-pane check.
    EXPECT_EQ(w.close_pane(unknown).error().message(), "pane not found: " + unknown.to_string());

    auto second = *w.split_terminal(Orientation::Horizontal);
    auto third = *w.split_terminal(Orientation::Horizontal);  // tree order: first, third, second
    w.focused_pane_id = second.pane_id;
    ASSERT_TRUE(w.close_pane(second.pane_id).ok());
    EXPECT_EQ(w.focused_pane_id, first);  // the closed pane was last; the focus goes to the first
    // Closing a pane also drops the records of the panels it held.
    EXPECT_FALSE(w.panels.count(second.panel_id));
    EXPECT_EQ(w.split_tree.pane_ids(), (std::vector<Uuid>{first, third.pane_id}));

    ASSERT_TRUE(w.close_pane(third.pane_id).ok());
    // The closed pane was not focused, so the focus does not move.
    EXPECT_EQ(w.focused_pane_id, first);
    EXPECT_EQ(w.panels.size(), 1u);
}

TEST(Workspace, ClosePanel) {
    Workspace w = Workspace::create("w", "/w");
    const Uuid pane = w.focused_pane_id;
    const Uuid a = w.panels.begin()->first;
    const Uuid b = *w.add_browser_to_focused_pane("b");
    const Uuid c = *w.add_browser_to_focused_pane("c");
    ASSERT_TRUE(w.select_panel(b));

    // The returned flag tells whether the pane was emptied. The order is a, b, c with b selected,
    // so closing b selects c.
    EXPECT_EQ(w.close_panel(pane, b).value(), false);
    EXPECT_EQ(w.focused_panel()->id, c);  // the right neighbour
    EXPECT_EQ(w.close_panel(pane, b).error().message(), "panel not found: " + b.to_string());
    // An unknown pane is reported as a missing panel, even though the panel itself exists.
    EXPECT_EQ(w.close_panel(Uuid::random(), a).error().kind(), core::CoreError::Kind::PanelNotFound);
    EXPECT_EQ(w.close_panel(pane, c).value(), false);
    EXPECT_EQ(w.focused_panel()->id, a);  // the new last one

    // An emptied pane beside others is closed and the focus moves to the first pane.
    auto other = *w.split_terminal(Orientation::Vertical);
    w.focused_pane_id = other.pane_id;
    // Its only panel is gone, so the flag is true and the pane disappears with it.
    EXPECT_EQ(w.close_panel(other.pane_id, other.panel_id).value(), true);
    EXPECT_EQ(w.pane_count(), 1u);
    EXPECT_EQ(w.focused_pane_id, pane);

    // The only panel of the only pane: the pane stays, empty and focused.
    EXPECT_EQ(w.close_panel(pane, a).value(), true);
    EXPECT_EQ(w.pane_count(), 1u);
    EXPECT_EQ(w.focused_pane_id, pane);
    EXPECT_TRUE(panels_of(w, pane).empty());
    EXPECT_EQ(w.focused_panel(), nullptr);
    EXPECT_TRUE(w.panels.empty());
}

TEST(Workspace, CyclePanelsAndPanes) {
    Workspace w = Workspace::create("w", "/w");
    const Uuid a = w.panels.begin()->first;
    // With a single panel, moving on arrives at the same one.
    EXPECT_EQ(w.next_panel(), a);
    const Uuid b = *w.add_browser_to_focused_pane("b");
    const Uuid c = *w.add_browser_to_focused_pane("c");
    // Adding c selected it, so the step from the end of a, b, c goes back to a.
    EXPECT_EQ(w.next_panel(), a);  // from c, wrapping
    EXPECT_EQ(w.prev_panel(), c);  // from a, wrapping
    EXPECT_EQ(w.prev_panel(), b);

    const Uuid first = w.focused_pane_id;
    auto second = *w.split_terminal(Orientation::Horizontal);
    // Selection searches the focused pane alone, so a panel that exists elsewhere is refused and
    // the focus stays.
    EXPECT_FALSE(w.select_panel(second.panel_id));  // not in the focused pane
    EXPECT_TRUE(w.select_panel(c));
    w.focus_next_pane();
    EXPECT_EQ(w.focused_pane_id, second.pane_id);
    // Cycling through two panes wraps around in both directions.
    w.focus_next_pane();
    EXPECT_EQ(w.focused_pane_id, first);
    w.focus_prev_pane();
    EXPECT_EQ(w.focused_pane_id, second.pane_id);

    w.focused_pane_id = Uuid::random();
    EXPECT_EQ(w.next_panel(), std::nullopt);
    // With a focus outside the tree there is no position to step from, so both calls leave it as
    // it is.
    const Uuid lost = w.focused_pane_id;
    w.focus_next_pane();
    w.focus_prev_pane();
    EXPECT_EQ(w.focused_pane_id, lost);
}

// A restored workspace must match the one it came from, and a damaged or incomplete snapshot must
// still give a usable focus.
TEST(Workspace, RestoreFromSnapshot) {
    Workspace w = Workspace::create("w", "/w");
    auto second = *w.split_browser("https://a", Orientation::Vertical);
    // The second pane is focused, so a restore that just takes the first pane would be noticed.
    w.focused_pane_id = second.pane_id;
    w.tag = "t";
    w.sandbox_policy = core::SandboxPolicy::confined_to("/w");

    auto snap = w.to_snapshot();
    ASSERT_EQ(snap.panels.size(), 2u);
    for (const auto& p : snap.panels) {
        EXPECT_EQ(p.scrollback, std::nullopt);
        // The url is filled for browsers alone; a terminal's location is not repeated there.
        EXPECT_EQ(p.url, p.info.panel_type == PanelType::Browser ? std::optional<std::string>("https://a") : std::nullopt);
    }

    Workspace back = Workspace::restore_from_snapshot(snap);
    EXPECT_EQ(back.id, w.id);
    EXPECT_EQ(back.tag, "t");
    EXPECT_EQ(back.split_tree, w.split_tree);
    EXPECT_EQ(back.panels, w.panels);
    EXPECT_EQ(back.focused_pane_id, second.pane_id);
    EXPECT_EQ(back.sandbox_policy, w.sandbox_policy);

    // A later entry for the same panel wins; a focus outside the tree goes to the first pane.
    auto renamed = snap.panels.front();
    renamed.info.title = "renamed";
    // The list now holds two entries with one id, and the map filled from it keeps the last.
    snap.panels.push_back(renamed);
    snap.focused_pane_id = Uuid::random();
    back = Workspace::restore_from_snapshot(snap);
    EXPECT_EQ(back.panels.at(renamed.info.id).title, "renamed");
    EXPECT_EQ(back.focused_pane_id, w.split_tree.pane_ids().front());
    // A snapshot without a focus gets the same fallback as one with an unknown focus.
    snap.focused_pane_id.reset();
    EXPECT_EQ(Workspace::restore_from_snapshot(snap).focused_pane_id, w.split_tree.pane_ids().front());
}

TEST(PanelInfo, JsonForm) {
    // The id is given in upper case and must be written in lower case, while still comparing equal
    // after reading.
    PanelInfo p{Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF").value(), PanelType::Browser, "B \"1\"", "https://x/é",
                true};
    auto text = base::json::compact(core::to_json(p));
    EXPECT_EQ(text, R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","panel_type":"browser","title":"B \"1\"",)"
                    R"("location":"https://x/é","has_unread":true})");
    EXPECT_EQ(base::json::from_text<PanelInfo>(text), p);

    auto error_of = testing_support::read_error<PanelInfo>;
    // Removes one key from an otherwise valid object, so the error can come from that field alone.
    auto without = [&](const std::string& key) {
        auto o = core::to_json(p);
        o.erase(key);
        return base::json::compact(o);
    };
    EXPECT_EQ(error_of(without("has_unread")), "missing field `has_unread`");
    EXPECT_EQ(error_of(without("title")), "missing field `title`");
    auto wrong = text;
    // Replaces the seven letters of the first "browser", which is the panel type's value.
    wrong.replace(wrong.find("browser"), 7, "editor");
    EXPECT_EQ(error_of(wrong), "unknown variant `editor`, expected `terminal` or `browser`");
    EXPECT_EQ(error_of("true"), "invalid type: boolean `true`, expected struct PanelInfo");
}

TEST(Workspace, StartsWithEmptyNotificationStore) {
    auto w = kessa::core::Workspace::create("w", "/tmp");
    EXPECT_EQ(w.notifications.unread_count(), 0u);
    EXPECT_EQ(w.notifications.limit(), 1000u);
    // A restored workspace begins with an empty notification store too.
    auto restored = kessa::core::Workspace::restore_from_snapshot(w.to_snapshot());
    EXPECT_TRUE(restored.notifications.notifications().empty());
}
