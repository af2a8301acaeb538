#pragma once
// What the window benchmarks share: running the main loop, timing a change to the next painted
// frame, and the median of their runs.
#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include <gdkmm/frameclock.h>
#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <gtkmm/window.h>

namespace bench {

using Clock = std::chrono::steady_clock;

// Runs the main loop until `done` or `limit`; gives the longest single turn.
inline Clock::duration runUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto context = Glib::MainContext::get_default();
    const auto end = Clock::now() + limit;
    Clock::duration longest{};
    while (!done() && Clock::now() < end) {
        const auto start = Clock::now();
        context->iteration(true);
        longest = std::max(longest, Clock::now() - start);
    }
    return longest;
}

// Milliseconds from `change` to the end of the next frame the window paints ("after-paint"
// follows the paint phase, in which the window's surface is rendered).
inline double timeToFrame(Gtk::Window& window, const std::function<void()>& change) {
    struct Frame {
        bool painted = false;
        Clock::time_point end;
    } frame;
    auto clock = window.get_frame_clock();
    const gulong handler = g_signal_connect(clock->gobj(), "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
        auto* f = static_cast<Frame*>(data);
        if (f->painted) return;
        f->end = Clock::now();
        f->painted = true;
    }), &frame);
    const auto start = Clock::now();
    change();
    window.queue_draw();
    runUntil([&] { return frame.painted; });
    g_signal_handler_disconnect(clock->gobj(), handler);
    return std::chrono::duration<double, std::milli>(frame.end - start).count();
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace bench
