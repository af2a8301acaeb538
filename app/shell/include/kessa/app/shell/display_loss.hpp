#pragma once
// The display going away before the application (a logout that ends the X server first, a killed
// server): what must not be lost is done before the process ends.
#include <functional>

#include <gdkmm/display.h>

namespace kessa::app::shell {

// Runs `lastWork` once, on the main thread, when `display` closes or, on X11, when its connection
// breaks. The toolkit ends the process as soon as an X connection breaks (status 1), so there
// `lastWork` runs inside that handling, just before the end; it must not draw or talk to the
// display. Later calls replace the work.
void whenDisplayLost(const Glib::RefPtr<Gdk::Display>& display, std::function<void()> lastWork);

}  // namespace kessa::app::shell
