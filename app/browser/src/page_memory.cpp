#include "kessa/app/views/page_memory.hpp"

#include <utility>

#include <webkit/webkit.h>

namespace kessa::app::views {

namespace {

// Main thread only, as WebKit is.
struct Shared {
    PageMemoryBound bound;
    WebKitWebContext* context = nullptr;  // our reference; views hold their own
};

Shared& shared() {
    static Shared state;
    return state;
}

}  // namespace

void setPageMemoryBound(const PageMemoryBound& bound) {
    Shared& state = shared();
    if (state.bound == bound) return;
    state.bound = bound;
    // The settings are fixed when a context is made: the next view gets a new one.
    if (state.context) g_object_unref(std::exchange(state.context, nullptr));
}

const PageMemoryBound& pageMemoryBound() { return shared().bound; }

WebKitWebContext* pageWebContext() {
    Shared& state = shared();
    if (state.context) return state.context;
    const PageMemoryBound& bound = state.bound;
    WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(settings, bound.limitMegabytes);
    // Each share is checked against the other as it is set: the strict one (above the default
    // conservative one) first.
    webkit_memory_pressure_settings_set_strict_threshold(settings, bound.strictShare);
    webkit_memory_pressure_settings_set_conservative_threshold(settings, bound.conservativeShare);
    webkit_memory_pressure_settings_set_kill_threshold(settings, bound.killShare);
    webkit_memory_pressure_settings_set_poll_interval(settings, bound.pollSeconds);
    state.context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", settings, nullptr));
    webkit_memory_pressure_settings_free(settings);
    return state.context;
}

}  // namespace kessa::app::views
