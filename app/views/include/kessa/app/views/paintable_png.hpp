#pragma once
// PNG files of what the views show: a widget drawn again from its paintable with its window's
// renderer (so a covered or off-screen widget works too), and textures written to private files.
#include <filesystem>
#include <string>
#include <string_view>

#include <gdk/gdk.h>

#include "kessa/base/result.hpp"

namespace Gtk {
class Widget;
}

namespace kessa::app::views {

// Draws `paintable` at `shownBy`'s size with the renderer of `shownBy`'s window: the PNG, empty
// when the widget is in no realized window.
std::string paintablePng(GdkPaintable* paintable, Gtk::Widget& shownBy);

// The same written by writePrivatePng to "STEM.png" in `folder`: the path or the reason.
base::Result<std::filesystem::path, std::string> savePaintablePng(GdkPaintable* paintable, Gtk::Widget& shownBy,
                                                                  const std::filesystem::path& folder,
                                                                  const std::string& stem);

// The PNG form of a texture. On the main thread: a texture may have to be read back from the GPU.
std::string texturePng(GdkTexture* texture);

// Writes `png` to a new file "STEM.png" in `folder`, or "STEM-2.png", "STEM-3.png"... when a name
// is taken (by anything, a link included, which is never followed), readable by the owner only.
// Gives the path or the reason it failed. Any thread.
base::Result<std::filesystem::path, std::string> writePrivatePng(std::string_view png, const std::filesystem::path& folder,
                                                                 const std::string& stem);

}  // namespace kessa::app::views
