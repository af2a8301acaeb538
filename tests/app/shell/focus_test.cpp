// The main window's keyboard focus: the focused panel's terminal has it once the window shows,
// after a click on a sidebar row and when a side panel that had it closes; no button of the
// window's chrome takes it.
#include <gtest/gtest.h>

#include <gtkmm/button.h>
#include <gtkmm/entry.h>

#include "kessa/app/views/split_container.hpp"
#include "kessa/app/views/terminal_view.hpp"
#include "kessa/app/views/workspace_row_view.hpp"
#include "shell_test.hpp"
#include "ui/widget_find.hpp"
#include "ui/x_input.hpp"

namespace shell_test {
namespace {

using testing_support::ui::clickWidget;
using testing_support::ui::runUntil;

class Focus : public ShellTest {
protected:
    Gtk::Widget* ringedTerminal() {
        auto* container = window().workspaceView().activeContainer();
        const auto focused = bridge->workspaces().focusedPanel();
        if (!container || !focused) return nullptr;
        auto* views = container->panelViews(focused->id);
        return views && views->terminalView ? &views->terminalView->widget() : nullptr;
    }
    bool keysAtRing() {
        const bool there = runUntil([&] { return ringedTerminal() && window().get_focus() == ringedTerminal(); });
        if (!there) ADD_FAILURE() << "focus on " << (window().get_focus() ? G_OBJECT_TYPE_NAME(window().get_focus()->gobj()) : "nothing");
        return there;
    }
};

TEST_F(Focus, TheTerminalHasTheKeysAtStartAfterARowClickAndAfterAPanelCloses) {
    ASSERT_TRUE(testing_support::ui::show(window()));
    EXPECT_TRUE(keysAtRing()) << "at start";

    const std::string first = bridge->workspaces().activeWorkspace()->id;
    bridge->createWorkspace("second", home().string());
    EXPECT_TRUE(keysAtRing()) << "new workspace";
    ASSERT_TRUE(runUntil([&] { return window().sidebarView().rowView(0) && !window().sidebarView().rowWorkPending(); }));
    ASSERT_TRUE(clickWidget(*window().sidebarView().rowView(0)));
    ASSERT_TRUE(runUntil([&] { return bridge->workspaces().activeWorkspace()->id == first; }));
    EXPECT_TRUE(keysAtRing()) << "sidebar row clicked";

    // A side panel's field had the keys: they come back when the panel closes.
    window().setPanelMaker([](RightPanelType) -> std::unique_ptr<Gtk::Widget> { return std::make_unique<Gtk::Entry>(); });
    window().showRightPanel(RightPanelType::settings);
    ASSERT_TRUE(window().activePanel());
    window().activePanel()->grab_focus();
    ASSERT_TRUE(runUntil([&] { return window().get_focus() && window().get_focus()->is_ancestor(*window().activePanel()); }));
    window().hideRightPanel();
    EXPECT_TRUE(keysAtRing()) << "panel closed";
}

TEST_F(Focus, ChromeButtonsNeverTakeTheKeys) {
    ASSERT_TRUE(testing_support::ui::show(window()));
    ASSERT_TRUE(keysAtRing());
    int buttons = 0;
    for (Gtk::Widget* chrome : {static_cast<Gtk::Widget*>(&window().sidebarView()), static_cast<Gtk::Widget*>(&window().statusBarView())})
        for (Gtk::Widget* widget : testing_support::ui::findAll(*chrome, [](Gtk::Widget& w) { return dynamic_cast<Gtk::Button*>(&w); })) {
            EXPECT_FALSE(widget->get_focusable()) << G_OBJECT_TYPE_NAME(widget->gobj()) << " " << widget->get_tooltip_text();
            EXPECT_FALSE(widget->get_focus_on_click()) << G_OBJECT_TYPE_NAME(widget->gobj()) << " " << widget->get_tooltip_text();
            ++buttons;
        }
    EXPECT_GE(buttons, 8);
    // The status bar's audit button opens its panel; the terminal keeps the keys.
    ASSERT_TRUE(clickWidget(window().statusBarView().auditButton));
    ASSERT_TRUE(runUntil([&] { return window().rightPanelType() == RightPanelType::audit; }));
    EXPECT_EQ(window().get_focus(), ringedTerminal());
}

}  // namespace
}  // namespace shell_test
