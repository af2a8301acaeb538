#include "kessa/app/shell/startup_trace.hpp"

#include <memory>

#include <gdkmm/frameclock.h>
#include <gtkmm/window.h>

namespace kessa::app::shell {

namespace {

// Names the one "after-paint" handler this file connects, so that it can take it off again.
char kFirstFrameTag;

}  // namespace

void markFirstFrame(Gtk::Window& window) {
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
