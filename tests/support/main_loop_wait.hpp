#pragma once
// The one way tests wait on the GLib main loop: it runs until what the test waits for has
// happened, with a limit only for when it never does.
#include <chrono>
#include <functional>

#include <glibmm/main.h>

namespace testing_support {

// Runs the default main context until `condition` holds or `limit` passes; gives whether it held.
inline bool runMainLoopUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    auto context = Glib::MainContext::get_default();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // A short timer wakes the blocking iteration, so the condition is checked again even when
    // nothing else happens; no fixed sleeps.
    auto wake = Glib::signal_timeout().connect([] { return true; }, 5);
    bool held = condition();
    while (!held && std::chrono::steady_clock::now() < deadline) {
        context->iteration(true);
        held = condition();
    }
    wake.disconnect();
    return held;
}

}  // namespace testing_support
