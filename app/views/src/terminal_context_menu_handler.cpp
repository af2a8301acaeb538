#include "kessa/app/views/terminal_context_menu_handler.hpp"

#include <giomm/menu.h>
#include <giomm/simpleactiongroup.h>
#include <gtkmm/popovermenu.h>
#include <gtkmm/widget.h>

#include "kessa/app/views/terminal_view.hpp"

namespace kessa::app::views {

namespace {

struct MenuEntry {
    const char* label;
    const char* action;
    void (TerminalContextMenuHandler::*run)();
    int section;  // a separator between sections
};
constexpr MenuEntry kEntries[] = {
    {"Copy", "copy", &TerminalContextMenuHandler::copyClicked, 0},
    {"Paste", "paste", &TerminalContextMenuHandler::pasteClicked, 0},
    {"Take Screenshot", "screenshot", &TerminalContextMenuHandler::screenshotClicked, 1},
    {"Git Diff", "git-diff", &TerminalContextMenuHandler::gitDiffClicked, 1},
    {"Find in Terminal", "find", &TerminalContextMenuHandler::findClicked, 2},
};
constexpr const char* kGroup = "terminal";

// The entries as a menu, made once for every terminal (each has its own actions under the same
// names). A popover menu keeps a section of the model it is made from alive after it goes (GTK
// 4.8): a model of its own for each terminal grew the process by some 7 KB at every pane split
// and closed again. Never freed: it lives as long as the process.
const Glib::RefPtr<Gio::Menu>& menuModel() {
    static const auto* model = new Glib::RefPtr<Gio::Menu>([] {
        auto made = Gio::Menu::create();
        Glib::RefPtr<Gio::Menu> section;
        int current = -1;
        for (const MenuEntry& entry : kEntries) {
            if (entry.section != current) {
                section = Gio::Menu::create();
                made->append_section(section);
                current = entry.section;
            }
            section->append(entry.label, std::string(kGroup) + "." + entry.action);
        }
        return made;
    }());
    return *model;
}

}  // namespace

void TerminalContextMenuHandler::installMenu(KessaTerminalView& terminal) {
    auto actions = Gio::SimpleActionGroup::create();
    for (const MenuEntry& entry : kEntries)
        actions->add_action(entry.action, [weak = weak_from_this(), run = entry.run] {
            if (auto self = weak.lock()) ((*self).*run)();
        });
    terminal.widget().insert_action_group(kGroup, actions);
    terminal.setMenu(Gtk::make_managed<Gtk::PopoverMenu>(menuModel()));
}

void TerminalContextMenuHandler::copyClicked() {
    if (auto terminal = terminalView.lock()) terminal->copy();
}

void TerminalContextMenuHandler::pasteClicked() {
    if (auto terminal = terminalView.lock()) terminal->paste();
}

void TerminalContextMenuHandler::screenshotClicked() {
    if (onScreenshot) onScreenshot();
}

void TerminalContextMenuHandler::gitDiffClicked() {
    if (onGitDiff) onGitDiff();
}

void TerminalContextMenuHandler::findClicked() {
    if (onFind) onFind();
}

}  // namespace kessa::app::views
