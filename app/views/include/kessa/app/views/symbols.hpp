#pragma once
// Symbol names, as the interface names its pictures ("xmark", "folder", ...), mapped to
// symbolic icons of the icon theme, or to a few of our own where the theme has none.
#include <optional>
#include <span>
#include <string_view>

#include <gdkmm/display.h>
#include <glibmm/refptr.h>

namespace Gtk {
class Button;
class Image;
class Widget;
}  // namespace Gtk

namespace kessa::app::views {

struct SymbolIcon {
    std::string_view symbol;  // the interface's name
    std::string_view icon;    // the icon theme's name
};

std::span<const SymbolIcon> symbolIcons();
std::optional<std::string_view> iconForSymbol(std::string_view symbol);

// Makes our own icons known to the display's icon theme (idempotent).
void registerIcons(const Glib::RefPtr<Gdk::Display>& display = Gdk::Display::get_default());

// An image of the symbol `pixels` high, whose accessible description is `description` (none
// when empty). A symbol not in the table gives an image without a picture.
Gtk::Image* makeSymbolImage(std::string_view symbol, int pixels, std::string_view description = {});

// A borderless button showing only the symbol; the tooltip is also the image's description. A
// click leaves the keyboard focus where it was.
Gtk::Button* makeSymbolButton(std::string_view symbol, std::string_view tooltip, int pixels = 16);

// A control of the window's chrome (pane bar, sidebar, status bar): a click leaves the keys where
// they were, and focus never lands on it, by Tab or when the focused widget goes away.
void noKeyboardFocus(Gtk::Widget& control);

}  // namespace kessa::app::views
