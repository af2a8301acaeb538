#pragma once
// What the window benchmarks share: running the main loop, timing a change to the next painted
// frame, and the median and list of their figures.
#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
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

inline double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Queues a draw of `window` and lets `run` turn the main loop until the next frame is painted
// ("after-paint" follows the paint phase, in which the window's surface is rendered); `run` gets
// the condition to run until. Gives the time that frame ended.
inline Clock::time_point untilNextFrame(Gtk::Window& window,
                                        const std::function<void(const std::function<bool()>&)>& run) {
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
    window.queue_draw();
    run([&] { return frame.painted; });
    g_signal_handler_disconnect(clock->gobj(), handler);
    return frame.end;
}

// Milliseconds from `change` to the end of the next frame the window paints.
inline double timeToFrame(Gtk::Window& window, const std::function<void()>& change) {
    const auto start = Clock::now();
    change();
    return ms(untilNextFrame(window, [](const std::function<bool()>& done) { runUntil(done); }) - start);
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// "12.3 4.5 ...": every figure of a list, as the benchmarks print them.
inline std::string msList(const std::vector<double>& v) {
    std::string text;
    for (double d : v) text += fmt::format("{:.1f} ", d);
    return text;
}

}  // namespace bench
