#pragma once
// GTK 4 has no generic "remove from superview": each container type removes its children its
// own way.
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

}  // namespace kessa::app::views
