#pragma once
// Small views the panels share. (Scroll content needs no flipped container here: GTK lays
// out from the top down already.)
#include <string_view>

namespace Gtk {
class Widget;
}

namespace kessa::app::views::ViewFactories {

// The panels' "nothing here" view, `height` pixels high: the symbol faint at 32 px, the title,
// and the hint wrapped to at most three lines, all centred in the tertiary text colour.
Gtk::Widget* makeEmptyState(std::string_view icon, std::string_view title, std::string_view hint, int height);

// A line 1 px high in the divider colour, as wide as its parent makes it.
Gtk::Widget* makeDivider();

// An empty box that takes the free width of a row, pushing what follows it to the end.
Gtk::Widget* makeSpacer();

}  // namespace kessa::app::views::ViewFactories
