// Keyboard focus follows the focus ring: after every change of the shown workspace, the layout or
// the focused panel, the focused panel's terminal has the window's focus; a text field outside
// the panes, or in the focused pane, keeps it; a clicked pane button leaves it where it was.
#include <functional>

#include <glibmm/main.h>
#include <gtkmm/box.h>
#include <gtkmm/entry.h>

#include "kessa/app/views/terminal_search_bar_view.hpp"
#include "ui/screenshot.hpp"
#include "ui/x_input.hpp"
#include "workspace_test.hpp"

namespace {

using kessa::app::controller::SplitOrientationDTO;
using testing_support::ui::runUntil;

class KeyboardFocus : public WorkspaceTest {
protected:
    // The focused panel's terminal, found from the bridge and the container's views.
    Gtk::Widget* ringedTerminal() {
        const auto focused = bridge->workspaces().focusedPanel();
        auto* views = focused ? findPanel(focused->id) : nullptr;
        return views && views->terminalView ? &views->terminalView->widget() : nullptr;
    }
    bool keysAtRing() {
        return runUntil([&] { return ringedTerminal() && window->get_focus() == ringedTerminal(); });
    }
    // Lets the work queued for the next main-loop turns run (the rule's second pass among it).
    void settle() {
        bool done = false;
        Glib::signal_idle().connect_once([&] { done = true; }, Glib::PRIORITY_LOW);
        ASSERT_TRUE(runUntil([&] { return done; }));
    }
    bool keysIn(Gtk::Widget& field) {
        Gtk::Widget* focus = window->get_focus();
        return focus && (focus == &field || focus->is_ancestor(field));
    }
};

TEST_F(KeyboardFocus, TheFocusedPanelsTerminalTakesTheKeysAfterEveryChange) {
    const std::string home = this->home().string();
    std::string first;
    const std::vector<std::pair<std::string, std::function<void()>>> steps = {
        {"shown at start", [] {}},
        {"split right", [&] { splitFocused(SplitOrientationDTO::horizontal); }},
        {"split down", [&] { splitFocused(SplitOrientationDTO::vertical); }},
        {"next pane", [&] { bridge->focusPanelAtOffset(1); }},
        {"previous pane", [&] { bridge->focusPanelAtOffset(-1); }},
        {"previous pane again", [&] { bridge->focusPanelAtOffset(-1); }},
        {"pane zoomed", [&] { view->toggleZoomPane(); }},
        {"pane zoomed back", [&] { view->toggleZoomPane(); }},
        {"pane closed", [&] { bridge->closePane(); }},
        {"panel closed", [&] { bridge->closePanel(*bridge->workspaces().focusedPanelId()); }},
        {"split before leaving", [&] { splitFocused(SplitOrientationDTO::horizontal); }},
        {"new workspace", [&] {
             first = workspaceId;
             bridge->createWorkspace("second", home);
         }},
        {"workspace switched back", [&] { bridge->selectWorkspace(first); }},
        {"workspace restarted", [&] { bridge->restartWorkspaceShells(first); }},
    };
    for (const auto& [name, change] : steps) {
        SCOPED_TRACE(name);
        change();
        // The ring marks the focused panel too (a workspace shown again focuses its first panel).
        if (shown().paneContainers.size() >= 2) {
            EXPECT_TRUE(ringed(shown().paneContainers.at(bridge->workspaces().focusedPanel()->id)));
        }
        EXPECT_TRUE(keysAtRing()) << "focus on " << (window->get_focus() ? G_OBJECT_TYPE_NAME(window->get_focus()->gobj())
                                                                         : "nothing");
    }
}

TEST_F(KeyboardFocus, FieldsKeepTheKeysOnlyOutsideThePanesOrInTheFocusedPane) {
    // A side panel's field: a text field beside the workspace view.
    window->unset_child();
    Gtk::Box column(Gtk::Orientation::VERTICAL);
    Gtk::Entry field;
    column.append(*view);
    column.append(field);
    window->set_child(column);
    ASSERT_TRUE(keysAtRing());

    field.grab_focus();
    ASSERT_TRUE(runUntil([&] { return keysIn(field); }));
    splitFocused(SplitOrientationDTO::horizontal);
    settle();
    EXPECT_TRUE(keysIn(field)) << "the side field keeps the keys";

    // The focused pane's find bar keeps them through a rebuild; a move to another pane takes them.
    const std::string ringed = *bridge->workspaces().focusedPanelId();
    shown().toggleFindInTerminal();
    auto& search = panel(ringed).terminalWrapper->searchBar.searchField;
    ASSERT_TRUE(runUntil([&] { return keysIn(search); }));
    shown().rebuild();
    settle();
    EXPECT_TRUE(keysIn(search)) << "the find bar keeps the keys";
    bridge->focusPanelAtOffset(1);
    EXPECT_TRUE(keysAtRing()) << "the other pane's terminal takes them";

    window->unset_child();
    column.remove(*view);
    column.remove(field);
}

TEST_F(KeyboardFocus, AClickedPaneButtonLeavesTheKeysWithTheTerminal) {
    const std::string second = splitFocused(SplitOrientationDTO::horizontal);
    ASSERT_TRUE(keysAtRing());
    for (const std::string& id : {panelId, second})
        for (int i = 0; i < kessa::app::views::TabBarView::kButtonCount; ++i) {
            Gtk::Button& button = *tabBarOf(id).button(i);
            EXPECT_FALSE(button.get_focusable()) << id << " " << i;
            EXPECT_FALSE(button.get_focus_on_click()) << id << " " << i;
        }
    // The git button of the pane without the ring: nothing changes, the keys stay put.
    bool asked = false;
    view->setOnGitDiff([&] { asked = true; });
    ASSERT_TRUE(testing_support::ui::clickWidget(*tabBarOf(panelId).button(1)));
    ASSERT_TRUE(runUntil([&] { return asked; }));
    EXPECT_EQ(window->get_focus(), &terminalOf(second).widget());
}

}  // namespace
