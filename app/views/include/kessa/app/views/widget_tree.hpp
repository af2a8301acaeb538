#pragma once
// GTK 4 has no generic "remove from superview": each container type removes its children its
// own way.
#include <string_view>

namespace Gtk {
class Box;
class Widget;
}

namespace kessa::app::views {

// Takes `widget` out of whatever holds it (box, paned, overlay, window, revealer, frame, or a
// plain parent); nothing when it has none.
void detachFromParent(Gtk::Widget& widget);

// Takes every child out of `box`; managed children die with it.
void removeAllChildren(Gtk::Box& box);

// Sets the tooltip. GTK asks the X server where the pointer is whenever a visible widget's
// tooltip is set (a round trip each, a fifth of a millisecond or more); a widget not yet in a
// window has no tooltip showing, so it is set while hidden, which skips that question; a text
// already set is not set again.
void setTooltip(Gtk::Widget& widget, std::string_view text);

}  // namespace kessa::app::views
