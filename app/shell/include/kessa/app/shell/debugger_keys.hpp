#pragma once
// GTK answers Ctrl+Shift+I and Ctrl+Shift+D in every window with its interactive debugger, and Debian's GTK
// has that switched on for every user; each opening keeps an X connection and threads for good.
// Both chords are the application's own (Notifications, Split Right).
namespace kessa::app::shell {

// From now on every window of the process, made before or after, takes the two chords before
// anything in it does: a window of the application runs the application's action for the chord,
// any other (a dialog) does nothing with it. Called once GTK is initialised.
void claimDebuggerKeys();

}  // namespace kessa::app::shell
