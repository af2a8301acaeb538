/*
 * Logs a startup step the first time it is reached, with the milliseconds since the first mark, if
 * KESSA_STARTUP_TRACE is set, even to an empty value.
 */
#include "kessa/app/controller/startup_trace.hpp"

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>

#include <fmt/format.h>

#include "kessa/app/controller/log_line.hpp"

namespace kessa::app::controller {

namespace {

using Clock = std::chrono::steady_clock;

bool tracing() {
    static const bool on = std::getenv("KESSA_STARTUP_TRACE") != nullptr;
    return on;
}

}  // namespace

void startupMark(std::string_view step) {
    if (!tracing()) return;
    // Set by the first traced call, so the first step reads about +0.0 ms.
    static const Clock::time_point start = Clock::now();
    static std::set<std::string, std::less<>> written;
    if (written.contains(step)) return;
    written.emplace(step);
    const std::chrono::duration<double, std::milli> since = Clock::now() - start;
    logMessage(fmt::format("startup +{:.1f} ms {}", since.count(), step));
}

}  // namespace kessa::app::controller
