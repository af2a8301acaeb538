// The one key table as the user meets it: the menu bar's items and their live accelerators, the
// help panel's keys, the tooltips that name keys, and the leader key typed into the window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include <gtkmm/application.h>
#include <gtkmm/button.h>
#include <gtkmm/popover.h>
#include <vte/vte.h>

#include "kessa/app/panels/help_panel.hpp"
#include "kessa/app/shell/app_delegate.hpp"
#include "kessa/app/shell/main_menu.hpp"
#include "kessa/app/views/key_table.hpp"
#include "kessa/app/views/split_container.hpp"
#include "kessa/app/views/terminal_view.hpp"
#include "shell_test.hpp"
#include "ui/screenshot.hpp"
#include "ui/widget_find.hpp"
#include "ui/x_input.hpp"

namespace shell_test {
namespace {

using kessa::app::shell::AppDelegate;
using kessa::app::views::KeyCommand;
using testing_support::ui::runUntil;
using namespace std::chrono_literals;

// An accelerator as the help and the tooltips write it ("<Control><Shift>comma" is
// "Ctrl+Shift+,"), worked out by GTK's parser rather than by the table.
std::string keyLabel(const Glib::ustring& accel) {
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(accel.c_str(), &key, &mods);
    std::string text;
    if (mods & GDK_CONTROL_MASK) text += "Ctrl+";
    if (mods & GDK_ALT_MASK) text += "Alt+";
    if (mods & GDK_SHIFT_MASK) text += "Shift+";
    const gunichar c = gdk_keyval_to_unicode(key);
    if (c > ' ' && !g_unichar_isspace(c))
        text += Glib::ustring(1, g_unichar_toupper(c)).raw();
    else
        text += gdk_keyval_name(key);
    return text;
}

// The window and its controller inside a registered application, with the menu built.
class MenuTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        if (HasFatalFailure()) return;
        // No session bus: the application stays in this process.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
        application = Gtk::Application::create("com.kessa.keys_test", Gio::Application::Flags::NON_UNIQUE);
        application->register_application();
        delegate = AppDelegate::create();
        delegate->attachWindow(controller);
        application->add_window(window());
        menu = kessa::app::shell::MainMenu::build(*delegate, application.get());
    }
    void TearDown() override {
        if (application) application->remove_window(window());
        delegate.reset();
        ShellTest::TearDown();
    }
    // The key that the application answers with the command's action; empty when none.
    std::string liveKey(KeyCommand command) {
        const auto& binding = kessa::app::views::keyBinding(command);
        auto accels = application->get_accels_for_action("win." + std::string(binding.action));
        if (accels.empty() && !binding.accel.empty()) {
            // A key shared by two items belongs to the first; it must still run an action.
            if (application->get_actions_for_accel(std::string(binding.accel)).empty()) return {};
            return keyLabel(std::string(binding.accel));
        }
        return accels.empty() ? std::string() : keyLabel(accels.front());
    }

    Glib::RefPtr<Gtk::Application> application;
    std::shared_ptr<AppDelegate> delegate;
    Glib::RefPtr<Gio::Menu> menu;
};

std::string attribute(GMenuModel* model, int item, const char* name) {
    gchar* value = nullptr;
    if (!g_menu_model_get_item_attribute(model, item, name, "s", &value)) return {};
    std::string text = value;
    g_free(value);
    return text;
}

// The model behind a link ("submenu", "section"); the caller unreferences it.
GMenuModel* link(GMenuModel* model, int item, const char* name) { return g_menu_model_get_item_link(model, item, name); }

TEST_F(MenuTest, MenuBarItemsAndTheirKeys) {
    struct Item {
        std::string title, key;
    };
    struct Submenu {
        std::string title;
        std::vector<std::vector<Item>> sections;
    };
    const std::vector<Submenu> expected = {
        {"kessa", {{{"About kessa", ""}}, {{"Settings\u2026", "Ctrl+Shift+,"}}, {{"Quit kessa", "Ctrl+Shift+Q"}}}},
        {"File",
         {{{"New Workspace", "Ctrl+Shift+T"}, {"Rename Workspace", "Ctrl+Shift+R"}},
          {{"Close Workspace", "Ctrl+Alt+Shift+W"}, {"Close Panel", "Ctrl+Shift+W"}}}},
        {"Edit", {{{"Cut", "Ctrl+Shift+X"}, {"Copy", "Ctrl+Shift+C"}, {"Paste", "Ctrl+Shift+V"}, {"Select All", "Ctrl+Alt+Shift+A"}}}},
        {"View",
         {{{"Toggle Sidebar", "Ctrl+Alt+Shift+B"}},
          {{"Split Right", "Ctrl+Shift+D"}, {"Split Down", "Ctrl+Shift+E"}},
          {{"Zoom In", "Ctrl+Shift+="}, {"Zoom Out", "Ctrl+Shift+-"}, {"Reset Zoom", "Ctrl+Shift+0"}},
          {{"Toggle Pane Zoom", "Ctrl+Shift+Z"}},
          // A key bound to two items is shown once.
          {{"Next Panel Tab", "Ctrl+Shift+]"}, {"Previous Panel Tab", "Ctrl+Shift+["}, {"Next Pane", ""},
           {"Previous Pane", ""}},
          {{"Notifications", "Ctrl+Shift+I"}, {"Audit Log", "Ctrl+Shift+A"}, {"CC Token Usage", "Ctrl+Shift+U"},
           {"Agent Queue", "Ctrl+Shift+P"}, {"Sandbox", "Ctrl+Shift+S"}, {"Git Diff", "Ctrl+Shift+G"},
           {"Processed", "Ctrl+Shift+L"}},
          {{"Find in Terminal", "Ctrl+Shift+F"}},
          {{"Enter Full Screen", "F11"}}}},
        {"Window", {{{"Minimize", "Ctrl+Shift+M"}, {"Zoom", ""}}}},
        {"Help", {{{"kessa Help", "F1"}}}},
    };
    GMenuModel* bar = G_MENU_MODEL(menu->gobj());
    ASSERT_EQ(g_menu_model_get_n_items(bar), static_cast<int>(expected.size()));
    std::set<std::string> keys;
    for (int m = 0; m < g_menu_model_get_n_items(bar); ++m) {
        SCOPED_TRACE(expected[m].title);
        EXPECT_EQ(attribute(bar, m, "label"), expected[m].title);
        auto submenu = Glib::wrap(link(bar, m, "submenu"));
        ASSERT_TRUE(submenu);
        ASSERT_EQ(submenu->get_n_items(), static_cast<int>(expected[m].sections.size()));
        for (int s = 0; s < submenu->get_n_items(); ++s) {
            auto sectionModel = Glib::wrap(link(submenu->gobj(), s, "section"));
            ASSERT_TRUE(sectionModel);
            GMenuModel* section = sectionModel->gobj();
            const auto& items = expected[m].sections[s];
            ASSERT_EQ(g_menu_model_get_n_items(section), static_cast<int>(items.size()));
            for (int i = 0; i < g_menu_model_get_n_items(section); ++i) {
                SCOPED_TRACE(items[i].title);
                EXPECT_EQ(attribute(section, i, "label"), items[i].title);
                const std::string accel = attribute(section, i, "accel");
                EXPECT_EQ(accel.empty() ? std::string() : keyLabel(accel), items[i].key);
                // The key shown is the key that runs the item's action.
                const std::string action = attribute(section, i, "action");
                ASSERT_TRUE(action.starts_with("win."));
                EXPECT_TRUE(window().lookup_action(action.substr(4))) << action;
                if (!accel.empty()) {
                    const auto actions = application->get_actions_for_accel(accel);
                    ASSERT_FALSE(actions.empty());
                    if (!keys.insert(items[i].key).second) continue;  // a shared key: its first item
                    EXPECT_EQ(actions.front().raw(), action);
                }
            }
        }
    }
}

TEST_F(MenuTest, HelpKeysAreTheLiveAccelerators) {
    kessa::app::panels::HelpPanel panel;
    const std::string text = panel.textView.get_buffer()->get_text();
    EXPECT_FALSE(panel.textView.get_editable());
    // The sections in their order.
    std::size_t at = 0;
    for (const char* heading : {"kessa Help\n\n", "Leader Key\n", "Ctrl+Shift+B \u2014", "Leader Sequences (Ctrl+Shift+B, then\u2026)\n",
                                "  c  New workspace\n", "  1-9  Jump to workspace by number\n", "General Shortcuts\n",
                                "Splits & Navigation\n", "  Alt+H/J/K/L  Focus pane, outside a terminal (left/down/up/right)\n", "Zoom\n",
                                "Browser (Hint Mode)\n", "  Escape  Cancel hints\n", "Tips\n",
                                "  \u2022 Right-side panels are mutually exclusive", "leader key (Ctrl+Shift+B)",
                                "~/.config/kessa/config",
                                "  \u2022 Agent queue tasks run headlessly \u2014 no workspace or terminal is created.\n"}) {
        const auto found = text.find(heading, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << heading;
        at = found;
    }
    // Every listed command's key is the one the application answers to.
    int rows = 0;
    for (const auto& binding : kessa::app::views::keyTable()) {
        if (binding.help.empty() || binding.action.empty()) continue;
        const std::string key = liveKey(binding.command);
        ASSERT_FALSE(key.empty()) << binding.help;
        EXPECT_NE(text.find("  " + key + "  " + std::string(binding.help) + "\n"), std::string::npos) << binding.help;
        ++rows;
    }
    EXPECT_EQ(rows, 22);
    // A key bound to two commands is listed once, naming both.
    for (const char* shared : {"  Ctrl+Shift+]  Next Panel Tab / Next Pane\n", "  Ctrl+Shift+[  Previous Panel Tab / Previous Pane\n"}) {
        const std::string key = std::string(shared).substr(0, std::string(shared).find("  ", 2));
        EXPECT_NE(text.find(shared), std::string::npos) << shared;
        EXPECT_EQ(text.find(key, text.find(key) + 1), std::string::npos) << key;
    }
}

// Edit's items act on the widget that had the keys before a menu took them, and give the keys
// back: Select All (a key of its own) selects the terminal's whole text.
TEST_F(MenuTest, EditItemsActOnTheWidgetThatHadTheKeys) {
    ASSERT_TRUE(testing_support::ui::show(window()));
    auto& container = *window().workspaceView().activeContainer();
    auto& terminal = *container.panelViews(*bridge->workspaces().focusedPanelId())->terminalView;
    ASSERT_TRUE(runUntil([&] { return window().get_focus() == &terminal.widget(); }));
    ASSERT_TRUE(runUntil([&] { return terminal.bufferText().find_first_not_of(" \n") != std::string::npos; }));
    // An open menu holds the keys.
    Gtk::Popover menuStandIn;
    Gtk::Button item("Select All");
    menuStandIn.set_child(item);
    menuStandIn.set_parent(window().statusBarView());
    menuStandIn.popup();
    ASSERT_TRUE(runUntil([&] { return item.grab_focus() && window().get_focus() == &item; }));
    EXPECT_FALSE(vte_terminal_get_has_selection(terminal.vte()));
    window().activate_action("win.select-all");
    EXPECT_TRUE(vte_terminal_get_has_selection(terminal.vte()));
    menuStandIn.popdown();
    EXPECT_TRUE(runUntil([&] { return window().get_focus() == &terminal.widget(); }));
    menuStandIn.unparent();
    EXPECT_EQ(liveKey(KeyCommand::selectAll), "Ctrl+Alt+Shift+A");
}

// A menu of the menu bar opened with the mouse gives the keys back to the terminal that had them
// when it closes, however it closes: typed text then reaches the shell, not the menu bar (where a
// space would open a menu and Return run its first item).
TEST_F(MenuTest, KeysGoBackToTheTerminalWhenAMenuCloses) {
    application->set_menubar(menu);
    window().set_show_menubar(true);
    ASSERT_TRUE(testing_support::ui::show(window()));
    auto& container = *window().workspaceView().activeContainer();
    auto& terminal = *container.panelViews(*bridge->workspaces().focusedPanelId())->terminalView;
    ASSERT_TRUE(runUntil([&] { return terminal.bufferText().find_first_not_of(" \n") != std::string::npos; }));
    // The bar's item of a title, and whether a menu of the bar is open.
    const auto barItem = [&](const std::string& title) -> Gtk::Widget* {
        for (auto* bar : testing_support::ui::findAll(window(), [](Gtk::Widget& w) { return GTK_IS_POPOVER_MENU_BAR(w.gobj()); }))
            if (auto* label = testing_support::ui::shownLabel(*bar, title)) return label;
        return nullptr;
    };
    const auto menuOpen = [&] {
        return !testing_support::ui::findAll(window(), [](Gtk::Widget& w) { return GTK_IS_POPOVER(w.gobj()) && w.get_visible(); })
                    .empty();
    };
    struct Case {
        const char* name;
        std::function<bool()> close;
    };
    const Case cases[] = {
        {"Escape", [&] { return testing_support::ui::pressKeys("Escape"); }},
        {"a click elsewhere", [&] { return testing_support::ui::clickWidget(window().statusBarView()); }},
        {"an item",
         [&] {
             Gtk::Widget* item = nullptr;
             runUntil([&] {
                 for (auto* popover : testing_support::ui::findAll(window(), [](Gtk::Widget& w) { return GTK_IS_POPOVER(w.gobj()) && w.get_visible(); }))
                     if ((item = testing_support::ui::shownLabel(*popover, "Zoom In"))) return true;
                 return false;
             });
             return item && testing_support::ui::clickWidget(*item);
         }},
    };
    int typed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(runUntil([&] { return terminal.widget().grab_focus() && window().get_focus() == &terminal.widget(); }));
        Gtk::Widget* view = barItem("View");
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(testing_support::ui::clickWidget(*view));
        ASSERT_TRUE(runUntil(menuOpen));
        ASSERT_TRUE(c.close());
        ASSERT_TRUE(runUntil([&] { return !menuOpen(); }));
        EXPECT_TRUE(runUntil([&] { return window().get_focus() == &terminal.widget(); }))
            << "the keys are with " << (window().get_focus() ? G_OBJECT_TYPE_NAME(window().get_focus()->gobj()) : "nobody");
        const std::string line = "echo b" + std::to_string(++typed);
        ASSERT_TRUE(testing_support::ui::typeKeys(line));
        ASSERT_TRUE(testing_support::ui::pressKeys("Return"));
        EXPECT_TRUE(runUntil([&] { return terminal.bufferText().find(line + "\nb" + std::to_string(typed) + "\n") != std::string::npos; }))
            << terminal.bufferText();
        EXPECT_FALSE(menuOpen());
        EXPECT_FALSE(window().isSidebarCollapsed()) << "View's first item ran";
    }
}

TEST_F(MenuTest, ShiftedSymbolChordsAnswerAsTheyArrive) {
    // Shift turns ",", "=", "-", "0" and "]" into other symbols on the X server's US layout, and
    // GTK matches the symbol that arrives.
    const std::vector<std::pair<std::string, std::string>> chords{
        {"<Control><Shift>less", "win.show-settings"},  {"<Control><Shift>plus", "win.zoom-in"},
        {"<Control><Shift>underscore", "win.zoom-out"}, {"<Control><Shift>parenright", "win.reset-zoom"},
        {"<Control><Shift>braceright", "win.next-panel-tab"}};
    for (const auto& [accel, action] : chords) {
        const auto actions = application->get_actions_for_accel(accel);
        EXPECT_NE(std::find(actions.begin(), actions.end(), Glib::ustring(action)), actions.end()) << accel;
    }
    EXPECT_EQ(liveKey(KeyCommand::settings), "Ctrl+Shift+,") << "the table's key stays the one shown";
}

TEST_F(MenuTest, TooltipsNameTheLiveKeys) {
    ASSERT_TRUE(testing_support::ui::show(window()));
    std::set<std::string> tooltips;
    for (Gtk::Widget* w : testing_support::ui::findAll(window(), [](Gtk::Widget& w) { return w.get_has_tooltip(); }))
        tooltips.insert(w->get_tooltip_text());
    // Header bar and sidebar, as drawn.
    struct Shown {
        std::string words;
        KeyCommand command;
    };
    for (const auto& s : {Shown{"Settings", KeyCommand::settings}, Shown{"Help", KeyCommand::showHelp},
                          Shown{"New workspace", KeyCommand::newWorkspace},
                          Shown{"Collapse sidebar", KeyCommand::toggleSidebar},
                          Shown{"Token usage", KeyCommand::showTokenUsage}}) {
        const std::string tooltip = s.words + " (" + liveKey(s.command) + ")";
        EXPECT_TRUE(tooltips.contains(tooltip)) << tooltip;
    }
    // The pane tab bar's six buttons.
    const std::vector<std::pair<KeyCommand, std::string>> tabBar = {
        {KeyCommand::screenshot, "Screenshot"},
        {KeyCommand::showGitDiff, "Git Diff (Ctrl+Shift+G)"},
        {KeyCommand::findInTerminal, "Find (Ctrl+Shift+F)"},
        {KeyCommand::splitRight, "Split Right (Ctrl+Shift+D)"},
        {KeyCommand::splitDown, "Split Down (Ctrl+Shift+E)"},
        {KeyCommand::closePane, "Close Pane (Ctrl+Alt+Shift+X)"},
    };
    for (const auto& [command, tooltip] : tabBar) {
        EXPECT_EQ(kessa::app::views::keyTooltip(command), tooltip);
        const auto open = tooltip.find('(');
        if (open != std::string::npos) {
            EXPECT_EQ(tooltip.substr(open + 1, tooltip.size() - open - 2), liveKey(command));
        }
    }
}

// Three workspaces, the third active; the leader then one key, typed into the window whose
// terminal has the focus.
TEST_F(ShellTest, LeaderCommands) {
    bridge->createWorkspace("two", home().string());
    bridge->createWorkspace("three", home().string());
    ASSERT_TRUE(testing_support::ui::show(window()));
    struct Case {
        std::string key;
        int active;
        bool panelStays = false;
    };
    const std::vector<Case> cases = {
        {"2", 1}, {"5", 2}, {"shift+n", 2}, {"n", 2}, {"p", 1}, {"Escape", 2, true}, {"1", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        bridge->selectWorkspace(bridge->workspaces().list()[2].id);
        if (c.panelStays) window().showRightPanel(RightPanelType::settings);
        ASSERT_TRUE(testing_support::ui::pressKey(window(), "ctrl+shift+b"));
        ASSERT_TRUE(runUntil([&] { return window().isLeaderActive() && window().statusBarView().leaderIndicatorShown(); }));
        ASSERT_TRUE(testing_support::ui::pressKey(window(), c.key));
        ASSERT_TRUE(runUntil([&] { return !window().isLeaderActive(); }));
        EXPECT_FALSE(window().statusBarView().leaderIndicatorShown());
        EXPECT_EQ(bridge->workspaces().activeId(), bridge->workspaces().list()[c.active].id);
        if (c.panelStays) {
            EXPECT_EQ(window().rightPanelType(), RightPanelType::settings);
            window().hideRightPanel();
        }
    }
}

// The armed leader ends with its indicator and at a mouse press, so a later key reaches the
// terminal instead of running as a command.
TEST_F(ShellTest, LeaderDisarms) {
    ASSERT_TRUE(testing_support::ui::show(window()));
    ASSERT_TRUE(testing_support::ui::pressKey(window(), "ctrl+shift+b"));
    ASSERT_TRUE(runUntil([&] { return window().isLeaderActive(); }));
    auto shot = testing_support::ui::Screenshot::capture(window(), artifacts() / "leader.png");
    ASSERT_TRUE(shot);
    EXPECT_NE(shot->ocr({0, shot->height() - 28, 200, 28}).find("LEADER"), std::string::npos);
    ASSERT_TRUE(runUntil([&] { return !window().statusBarView().leaderIndicatorShown(); }));
    EXPECT_FALSE(window().isLeaderActive());

    ASSERT_TRUE(testing_support::ui::pressKey(window(), "ctrl+shift+b"));
    ASSERT_TRUE(runUntil([&] { return window().isLeaderActive(); }));
    ASSERT_TRUE(testing_support::ui::click(window(), window().get_width() / 2, window().get_height() / 2));
    ASSERT_TRUE(runUntil([&] { return !window().isLeaderActive(); }));
    EXPECT_FALSE(window().statusBarView().leaderIndicatorShown());
}

// Alt+h/j/k/l move the pane focus only when the focused widget leaves them: a terminal keeps them
// as its Meta keys.
TEST_F(ShellTest, AltKeysMoveThePaneFocusAfterTheTerminal) {
    bridge->splitTerminal(kessa::app::controller::SplitOrientationDTO::horizontal);
    bridge->splitTerminal(kessa::app::controller::SplitOrientationDTO::horizontal);
    ASSERT_TRUE(testing_support::ui::show(window()));
    std::vector<std::string> panels;
    for (const auto& panel : bridge->workspaces().tree(*bridge->workspaces().activeId())->allPanels()) panels.push_back(panel.id);
    ASSERT_EQ(panels.size(), 3u);
    bridge->setFocusedPanelId(panels[0]);
    auto& container = *window().workspaceView().containers().at(*bridge->workspaces().activeId());

    // The terminal has the keyboard: Alt+j is its own.
    Gtk::Widget& terminal = container.panelViews(panels[0])->terminalView->widget();
    ASSERT_TRUE(runUntil([&] { return terminal.grab_focus() && terminal.has_focus(); }));
    ASSERT_TRUE(testing_support::ui::pressKey(window(), "alt+j"));
    // No widget has it: the window's keys move the focus, h and k back, j and l on, wrapping.
    const std::vector<std::pair<std::string, std::size_t>> steps = {
        {"alt+j", 1}, {"alt+l", 2}, {"alt+j", 0}, {"alt+h", 2}, {"alt+k", 1}};
    for (const auto& [keys, expected] : steps) {
        SCOPED_TRACE(keys);
        // The moved focus reaches its terminal's view on a later turn; take it away after that.
        runUntil([] { return !Glib::MainContext::get_default()->pending(); }, 2s);
        window().unset_focus();
        ASSERT_TRUE(testing_support::ui::pressKey(window(), keys));
        EXPECT_TRUE(runUntil([&] { return bridge->workspaces().focusedPanelId() == panels[expected]; }))
            << "focused: " << bridge->workspaces().focusedPanelId().value_or("none");
    }
}

}  // namespace
}  // namespace shell_test
