#pragma once
// The shell's alerts. GTK alerts do not block, so two could stand open at once and the timers
// would run under them; here they are shown one at a time, in the order asked for, and the
// repeating work that must not run under an alert is paused from the first until the last is
// answered. Each answer's follow-up runs in its callback, before the next alert shows.
#include <functional>

#include "kessa/app/views/alert.hpp"

namespace Gtk {
class Window;
}

namespace kessa::app::shell {

// Shows the alert once those asked for before it are answered.
void queueAlert(Gtk::Window* parent, views::AlertSpec spec, std::function<void(const views::AlertAnswer&)> done);

// `pause` runs when an alert is asked for while none is open or waiting; `resume` after the last
// one's callback. Set once by the application; empty functions remove them.
void setAlertPauseHooks(std::function<void()> pause, std::function<void()> resume);

// An alert is open or waiting.
bool alertPending();

}  // namespace kessa::app::shell
