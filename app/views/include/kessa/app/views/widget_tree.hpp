#pragma once
// GTK 4 has no generic "remove from superview": each container type removes its children its
// own way.
namespace Gtk {
class Widget;
}

namespace kessa::app::views {

// Takes `widget` out of whatever holds it (box, paned, overlay, window, revealer, frame, or a
// plain parent); nothing when it has none.
void detachFromParent(Gtk::Widget& widget);

}  // namespace kessa::app::views
