#pragma once
// A PNG of what a widget shows, drawn again from its paintable with its window's renderer, so
// it works for a covered or off-screen widget too.
#include <filesystem>

#include <gdk/gdk.h>

namespace Gtk {
class Widget;
}

namespace kessa::app::views {

// Draws `paintable` at `shownBy`'s size with the renderer of `shownBy`'s window and writes the
// PNG. False when the widget is in no realized window or the file cannot be written.
bool savePaintablePng(GdkPaintable* paintable, Gtk::Widget& shownBy, const std::filesystem::path& file);

}  // namespace kessa::app::views
