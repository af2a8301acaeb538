#pragma once
// Where the start-up's time goes: with KESSA_STARTUP_TRACE set (to anything) in the environment,
// each step of the launch writes "kessa: startup +N.N ms STEP" to standard error, N counted from
// the first mark (the program's main). Without it, nothing is written.
#include <string_view>

namespace Gtk {
class Window;
}

namespace kessa::app::shell {

void startupMark(std::string_view step);

// Marks "window mapped" and "first frame painted" once each for `window`.
void markFirstFrame(Gtk::Window& window);

}  // namespace kessa::app::shell
