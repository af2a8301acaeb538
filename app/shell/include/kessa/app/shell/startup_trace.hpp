#pragma once
// The launch's trace marks (see the controller's startup_trace.hpp), and the two that need the
// window.
#include "kessa/app/controller/startup_trace.hpp"

namespace Gtk {
class Window;
}

namespace kessa::app::shell {

using controller::startupMark;

// Marks "window mapped" and "first frame painted" once each for `window`.
void markFirstFrame(Gtk::Window& window);

}  // namespace kessa::app::shell
