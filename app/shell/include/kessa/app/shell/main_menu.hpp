#pragma once
// MainMenu: the menu bar "kessa", "File", "Edit", "View", "Window", "Help", built once at launch
// from the key table, with one window action per command ("win.new-workspace", ...) and, when
// an application is given, its accelerators, which GTK handles before the focused widget.
#include <giomm/menu.h>

#include "kessa/app/views/key_table.hpp"

namespace Gtk {
class Application;
}

namespace kessa::app::shell {

class AppDelegate;

namespace MainMenu {

// Adds the actions to the delegate's main window, sets the accelerators on `application` (when
// given) and gives the menu bar's model.
Glib::RefPtr<Gio::Menu> build(AppDelegate& target, Gtk::Application* application = nullptr);

// What a command does, as its menu item, its key or a button chose it.
void perform(AppDelegate& target, views::KeyCommand command);

}  // namespace MainMenu
}  // namespace kessa::app::shell
