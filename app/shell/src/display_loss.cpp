#include "kessa/app/shell/display_loss.hpp"

#include <cstdlib>
#include <utility>

#include <gdk/x11/gdkx.h>

namespace kessa::app::shell {
namespace {

std::function<void()>& lastWorkSlot() {
    static std::function<void()> work;
    return work;
}

// Taken out before it runs: should it reach the broken connection after all, the handler comes
// back here and ends the process as the toolkit would.
void runLastWork() {
    if (auto work = std::exchange(lastWorkSlot(), nullptr)) work();
}

XIOErrorHandler& toolkitHandler() {
    static XIOErrorHandler handler = nullptr;
    return handler;
}

int onConnectionBroken(Display* display) {
    runLastWork();
    if (XIOErrorHandler toolkit = toolkitHandler()) return toolkit(display);
    std::_Exit(1);
}

}  // namespace

void whenDisplayLost(const Glib::RefPtr<Gdk::Display>& display, std::function<void()> lastWork) {
    if (!display) return;
    static bool watched = false;
    lastWorkSlot() = std::move(lastWork);
    if (std::exchange(watched, true)) return;
    display->signal_closed().connect([](bool) { runLastWork(); });
    // The toolkit's handler says what broke and ends the process; it still does, after the work.
    if (GDK_IS_X11_DISPLAY(display->gobj())) toolkitHandler() = XSetIOErrorHandler(onConnectionBroken);
}

}  // namespace kessa::app::shell
