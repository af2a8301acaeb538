#include "kessa/app/shell/main_menu.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <vector>

#include <glibmm/main.h>
#include <gtkmm/aboutdialog.h>
#include <gtkmm/application.h>

#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/oversight/services.hpp"
#include "kessa/app/shell/alert_queue.hpp"
#include "kessa/app/shell/app_delegate.hpp"
#include "kessa/app/shell/main_window.hpp"
#include "kessa/app/shell/main_window_controller.hpp"
#include "kessa/app/views/split_container.hpp"
#include "kessa/app/views/terminal_view.hpp"
#include "kessa/app/views/weak_widget.hpp"
#include "kessa/base/paths.hpp"
#include "kessa/base/version.hpp"

namespace kessa::app::shell::MainMenu {
namespace {

using K = views::KeyCommand;
using Section = std::vector<K>;

struct Submenu {
    const char* title;
    std::vector<Section> sections;
};

// The menu bar, left to right; each inner list is a section, drawn with a separator between.
const std::array<Submenu, 6>& menuBar() {
    static const std::array<Submenu, 6> bar = {{
        {"kessa", {{K::about}, {K::settings}, {K::quit}}},
        {"File", {{K::newWorkspace, K::renameWorkspace}, {K::closeWorkspace, K::closePanel}}},
        {"Edit", {{K::cut, K::copy, K::paste, K::selectAll}}},
        {"View",
         {{K::toggleSidebar},
          {K::splitRight, K::splitDown},
          {K::zoomIn, K::zoomOut, K::resetZoom},
          {K::toggleZoomPane},
          {K::nextPanelTab, K::previousPanelTab, K::nextPane, K::previousPane},
          {K::showNotifications, K::showAuditLog, K::showTokenUsage, K::showAgentQueue, K::showSandbox, K::showGitDiff,
           K::showPlans},
          {K::findInTerminal},
          {K::toggleFullScreen}}},
        {"Window", {{K::minimize, K::zoomWindow}}},
        {"Help", {{K::showHelp}}},
    }};
    return bar;
}

struct PanelCommand {
    K command;
    RightPanelType panel;
};
constexpr std::array<PanelCommand, 9> kPanels = {{
    {K::settings, RightPanelType::settings},
    {K::showNotifications, RightPanelType::notifications},
    {K::showAuditLog, RightPanelType::audit},
    {K::showTokenUsage, RightPanelType::tokenUsage},
    {K::showAgentQueue, RightPanelType::agentQueue},
    {K::showSandbox, RightPanelType::sandbox},
    {K::showGitDiff, RightPanelType::gitDiff},
    {K::showPlans, RightPanelType::plans},
    {K::showHelp, RightPanelType::help},
}};

// The terminal whose view is `focus` or holds it, if one does.
views::KessaTerminalView* focusedTerminal(MainWindow& window, Gtk::Widget& focus) {
    for (auto& [id, container] : window.workspaceView().containers())
        for (auto& [panelId, views] : container->panels)
            if (views.terminalView &&
                (&focus == &views.terminalView->widget() || focus.is_ancestor(views.terminalView->widget())))
                return views.terminalView.get();
    return nullptr;
}

bool isEdit(K command) { return command == K::cut || command == K::copy || command == K::paste || command == K::selectAll; }

// Cut, Copy, Paste and Select All on `focus`, the widget that had the keys: a terminal's own
// copy, paste and select all, or the clipboard and selection actions of GTK's text widgets. The
// keys go back to it: choosing the item in the menu bar took them into the menu.
void edit(MainWindow& window, K command, Gtk::Widget* focus) {
    if (!focus || focus->get_root() != &window) return;
    if (auto* terminal = focusedTerminal(window, *focus)) {
        if (command == K::copy) terminal->copy();
        if (command == K::paste) terminal->paste();
        if (command == K::selectAll) terminal->selectAll();
    } else {
        const char* action = command == K::cut    ? "clipboard.cut"
                             : command == K::copy ? "clipboard.copy"
                             : command == K::paste ? "clipboard.paste"
                                                   : "selection.select-all";
        gtk_widget_activate_action(focus->gobj(), action, nullptr);
    }
    focus->grab_focus();
}

// Whether the widget is part of a menu: the menu bar or an open menu's popover.
bool inMenu(Gtk::Widget& widget) {
    for (Gtk::Widget* at = &widget; at; at = at->get_parent())
        if (GTK_IS_POPOVER(at->gobj()) || GTK_IS_POPOVER_MENU_BAR(at->gobj())) return true;
    return false;
}

// The menu bar holding `widget` outside any of its menus (one of the bar's titles); null otherwise.
Gtk::Widget* barHolding(Gtk::Widget& widget) {
    for (Gtk::Widget* at = &widget; at; at = at->get_parent()) {
        if (GTK_IS_POPOVER(at->gobj())) return nullptr;
        if (GTK_IS_POPOVER_MENU_BAR(at->gobj())) return at;
    }
    return nullptr;
}

bool anyMenuOpen(Gtk::Widget& bar) {
    for (Gtk::Widget* child = bar.get_first_child(); child; child = child->get_next_sibling())
        if ((GTK_IS_POPOVER(child->gobj()) && child->get_visible()) || anyMenuOpen(*child)) return true;
    return false;
}

// A menu that closes (Escape, a click elsewhere, an item) leaves the keys on its title in the
// bar, where a space opens a menu again and Return runs its first item. Once no menu of the bar
// is open, they go back to the widget that had them, or else to the focused pane.
void giveKeysBackFromBar(MainWindow& window, const std::shared_ptr<views::WeakWidget<>>& hadKeys) {
    // On the next turn: moving from one menu to the next passes the keys through the bar.
    Glib::signal_idle().connect_once(sigc::track_obj(
        [&window, hadKeys] {
            Gtk::Widget* focus = window.get_focus();
            Gtk::Widget* bar = focus ? barHolding(*focus) : nullptr;
            if (!bar || anyMenuOpen(*bar)) return;
            Gtk::Widget* back = hadKeys->get();
            if (back && back->get_root() == &window && back->get_mapped() && back->grab_focus()) return;
            window.workspaceView().focusFocusedPanel();
        },
        window));
}

void closeCurrentWorkspace(MainWindow& window) {
    const auto active = window.stores().workspaces.get().activeWorkspace();
    if (!active) return;
    // Always asked, whatever "confirm-close" says.
    views::AlertSpec spec;
    spec.style = views::AlertStyle::warning;
    spec.message = "Close workspace \"" + active->title + "\"?";
    spec.informativeText = "This will close all panes and panels in this workspace.";
    spec.buttons = {"Close", "Cancel"};
    queueAlert(&window, std::move(spec), [services = window.services(), id = active->id](const views::AlertAnswer& answer) {
        if (answer.button == 0) services->bridge()->closeWorkspace(id);
    });
}

void closeCurrentPanel(MainWindow& window) {
    const auto panel = window.stores().workspaces.get().focusedPanel();
    if (!panel) return;
    window.confirmClose("Close this panel?", "The panel will be closed.", [services = window.services(), id = panel->id](bool yes) {
        if (yes) services->bridge()->closePanel(id);
    });
}

void showAbout(MainWindow& window) {
    // One for the process, kept to its end: it hides when closed and shows again when asked.
    static Gtk::AboutDialog* about = nullptr;
    if (!about) {
        about = new Gtk::AboutDialog();
        about->set_program_name("kessa");
        about->set_version(std::string(base::kVersion));
        about->set_hide_on_close(true);
    }
    about->set_transient_for(window);
    about->present();
}

}  // namespace

void perform(AppDelegate& target, K command) {
    if (!target.mainWindowController() || !target.bridge()) return;
    MainWindowController& controller = *target.mainWindowController();
    MainWindow& window = controller.window();
    controller::CoreBridge& bridge = *target.bridge();
    for (const auto& entry : kPanels)
        if (entry.command == command) return window.showRightPanel(entry.panel);
    try {
        switch (command) {
        case K::about: return showAbout(window);
        // The window's close request runs the normal shutdown.
        case K::quit: window.close(); return;
        case K::newWorkspace:
            bridge.createWorkspace("workspace", base::paths::home_or_fallback().string());
            return;
        case K::renameWorkspace: return window.showRenameWorkspaceDialog();
        case K::closeWorkspace: return closeCurrentWorkspace(window);
        case K::closePanel: return closeCurrentPanel(window);
        case K::cut:
        case K::copy:
        case K::paste:
        case K::selectAll: return edit(window, command, window.get_focus());
        case K::toggleSidebar: return window.toggleSidebar();
        case K::splitRight: bridge.splitTerminal(controller::SplitOrientationDTO::horizontal); return;
        case K::splitDown: bridge.splitTerminal(controller::SplitOrientationDTO::vertical); return;
        case K::zoomIn: return controller.adjustFontSize(1);
        case K::zoomOut: return controller.adjustFontSize(-1);
        case K::resetZoom: return controller.resetFontSize();
        case K::toggleZoomPane: return controller.toggleZoomPane();
        case K::nextPanelTab:
        case K::nextPane: return bridge.focusPanelAtOffset(1);
        case K::previousPanelTab:
        case K::previousPane: return bridge.focusPanelAtOffset(-1);
        case K::findInTerminal: return controller.toggleFindInTerminal();
        case K::toggleFullScreen: return window.is_fullscreen() ? window.unfullscreen() : window.fullscreen();
        case K::minimize: return window.minimize();
        case K::zoomWindow: return window.is_maximized() ? window.unmaximize() : window.maximize();
        case K::closePane: return window.closeFocusedPane();
        default: return;
        }
    } catch (const std::exception&) {
        // The bridge's failures are dropped: the views stay as they were.
    }
}

namespace {

// The accelerator, and the same chord as GTK receives it when Shift turns the key into another
// symbol: Ctrl+Shift+, arrives as Ctrl+Shift+< on a US keyboard, and GTK matches a shifted key
// by the symbol Shift gives it, so "<Control><Shift>comma" alone would never fire. The shifted
// symbol comes from the keyboard's own layout.
std::vector<Glib::ustring> acceleratorsFor(std::string_view accel) {
    std::vector<Glib::ustring> accels{Glib::ustring(std::string(accel))};
    guint key = 0;
    GdkModifierType mods{};
    GdkDisplay* display = gdk_display_get_default();
    // Letters need nothing: GTK matches their case itself.
    if (!display || !gtk_accelerator_parse(accels.front().c_str(), &key, &mods) || !(mods & GDK_SHIFT_MASK) ||
        gdk_keyval_to_upper(key) != gdk_keyval_to_lower(key))
        return accels;
    GdkKeymapKey* keys = nullptr;
    int count = 0;
    if (!gdk_display_map_keyval(display, key, &keys, &count)) return accels;
    for (int i = 0; i < count; ++i) {
        guint shifted = 0;
        if (keys[i].level != 0 || !gdk_display_translate_key(display, keys[i].keycode, GDK_SHIFT_MASK, keys[i].group,
                                                             &shifted, nullptr, nullptr, nullptr) ||
            shifted == key)
            continue;
        char* name = gtk_accelerator_name(shifted, mods);
        if (std::find(accels.begin(), accels.end(), Glib::ustring(name)) == accels.end()) accels.emplace_back(name);
        g_free(name);
    }
    g_free(keys);
    return accels;
}

}  // namespace

Glib::RefPtr<Gio::Menu> build(AppDelegate& target, Gtk::Application* application) {
    MainWindow& window = target.mainWindowController()->window();
    // The widget that had the keys before a menu took them: the Edit items act on it.
    auto hadKeys = std::make_shared<views::WeakWidget<>>();
    *hadKeys = window.get_focus();
    window.property_focus_widget().signal_changed().connect(sigc::track_obj(
        [&window, hadKeys] {
            Gtk::Widget* focus = window.get_focus();
            if (focus && !inMenu(*focus)) *hadKeys = focus;
            else if (focus && barHolding(*focus)) giveKeysBackFromBar(window, hadKeys);
        },
        window));
    std::set<std::string_view> taken;
    for (const auto& binding : views::keyTable()) {
        if (binding.action.empty()) continue;
        const std::string name(binding.action);
        window.add_action(name, [weak = target.weak_from_this(), command = binding.command, hadKeys] {
            auto delegate = weak.lock();
            if (!delegate) return;
            if (isEdit(command) && delegate->mainWindowController())
                return edit(delegate->mainWindowController()->window(), command, hadKeys->get());
            perform(*delegate, command);
        });
        // Two items sharing a key (the tab and pane moves do the same): the first takes it.
        if (application && !binding.accel.empty() && taken.insert(binding.accel).second)
            application->set_accels_for_action("win." + name, acceleratorsFor(binding.accel));
    }

    std::set<std::string_view> shown;  // a key shared by two items is shown on the first

    auto bar = Gio::Menu::create();
    for (const auto& submenu : menuBar()) {
        auto menu = Gio::Menu::create();
        for (const auto& section : submenu.sections) {
            auto items = Gio::Menu::create();
            for (K command : section) {
                const auto& binding = views::keyBinding(command);
                auto item = Gio::MenuItem::create(std::string(binding.title), "win." + std::string(binding.action));
                if (!binding.accel.empty() && shown.insert(binding.accel).second)
                    item->set_attribute_value("accel", Glib::Variant<Glib::ustring>::create(std::string(binding.accel)));
                items->append_item(item);
            }
            menu->append_section(items);
        }
        bar->append_submenu(submenu.title, menu);
    }
    return bar;
}

}  // namespace kessa::app::shell::MainMenu
