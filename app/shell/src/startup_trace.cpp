#include "kessa/app/shell/startup_trace.hpp"

#include <chrono>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>
#include <gdkmm/frameclock.h>
#include <gtkmm/window.h>

#include "kessa/app/controller/log_line.hpp"

namespace kessa::app::shell {

namespace {

using Clock = std::chrono::steady_clock;

// Names the one "after-paint" handler this file connects, so that it can take it off again.
char kFirstFrameTag;

bool tracing() {
    static const bool on = std::getenv("KESSA_STARTUP_TRACE") != nullptr;
    return on;
}

}  // namespace

void startupMark(std::string_view step) {
    if (!tracing()) return;
    static const Clock::time_point start = Clock::now();
    const std::chrono::duration<double, std::milli> since = Clock::now() - start;
    controller::logLine(fmt::format("startup +{:.1f} ms {}", since.count(), step));
}

void markFirstFrame(Gtk::Window& window) {
    if (!tracing()) return;
    auto mapped = std::make_shared<sigc::connection>();
    *mapped = window.signal_map().connect([&window, mapped] {
        mapped->disconnect();
        startupMark("window mapped");
        auto clock = window.get_frame_clock();
        if (!clock) return;
        // The frame's drawing is done at "after-paint" (gtkmm has no proxy for it).
        g_signal_connect(clock->gobj(), "after-paint", G_CALLBACK(+[](GdkFrameClock* frameClock, gpointer) {
                             startupMark("first frame painted");
                             g_signal_handlers_disconnect_matched(frameClock, G_SIGNAL_MATCH_DATA, 0, 0, nullptr,
                                                                  nullptr, &kFirstFrameTag);
                         }),
                         &kFirstFrameTag);
    });
}

}  // namespace kessa::app::shell
