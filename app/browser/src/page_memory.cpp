#include "kessa/app/views/page_memory.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <glibmm/main.h>
#include <webkit/webkit.h>

#include "kessa/app/controller/background.hpp"
#include "kessa/app/controller/log_line.hpp"
#include "kessa/base/file.hpp"
#include "kessa/base/proc.hpp"

namespace kessa::app::views {

namespace {

// Main thread only, as WebKit is.
struct Shared {
    PageMemoryBound bound;
    WebKitWebContext* context = nullptr;  // our reference; views hold their own
    bool watching = false;
    bool scanning = false;
};

// When the watch below last ended a page process: set on its worker before the kill, since WebKit
// may tell the view of the ended process before the worker's word reaches the main loop.
// Zero: never.
std::atomic<std::chrono::steady_clock::rep> lastEnded{0};

Shared& shared() {
    static Shared state;
    return state;
}

// The kernel cuts a process's name to 15 bytes.
constexpr std::string_view kWebProcessName = "WebKitWebProces";

long residentMegabytes(std::uint32_t pid) {
    auto status = base::read_file("/proc/" + std::to_string(pid) + "/status");
    if (!status) return 0;
    const auto at = status->find("VmRSS:");
    return at == std::string::npos ? 0 : std::strtol(status->c_str() + at + 6, nullptr, 10) / 1024;
}

// On a worker: ends every page process of this program past `limit` MB; how many it ended.
int endProcessesPast(long limit) {
    int ended = 0;
    for (auto pid : base::proc::descendant_pids(static_cast<std::uint32_t>(::getpid()))) {
        auto name = base::read_file("/proc/" + std::to_string(pid) + "/comm");
        if (!name || name->substr(0, name->find('\n')) != kWebProcessName) continue;
        if (residentMegabytes(pid) <= limit) continue;
        lastEnded = std::chrono::steady_clock::now().time_since_epoch().count();
        if (::kill(static_cast<pid_t>(pid), SIGKILL) == 0) ++ended;
    }
    return ended;
}

// WebKit's own measurement asks the application's side to end a process past the kill share,
// which under load was seen not to happen for minutes while the page went on growing. This watch
// ends any page process past that share itself, at WebKit's poll interval.
void watchPageProcesses() {
    Shared& state = shared();
    if (std::exchange(state.watching, true)) return;
    const auto interval = std::chrono::milliseconds(static_cast<long>(state.bound.pollSeconds * 1000));
    Glib::signal_timeout().connect(
        [] {
            Shared& now = shared();
            if (now.scanning) return true;
            now.scanning = true;
            const long limit = static_cast<long>(now.bound.limitMegabytes * now.bound.killShare);
            controller::detail::runOnWorker([limit] {
                const int ended = endProcessesPast(limit);
                Glib::MainContext::get_default()->invoke([ended] {
                    Shared& after = shared();
                    after.scanning = false;
                    if (ended > 0) controller::logInfo("ended " + std::to_string(ended) + " page process(es) past the memory bound");
                    return false;
                });
            });
            return true;
        },
        static_cast<unsigned>(std::max<long>(interval.count(), 100)));
}

}  // namespace

bool pageProcessEndedForMemory() {
    using Clock = std::chrono::steady_clock;
    const auto ended = lastEnded.load();
    return ended != 0 && Clock::now() - Clock::time_point(Clock::duration(ended)) < std::chrono::seconds(10);
}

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
    watchPageProcesses();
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
