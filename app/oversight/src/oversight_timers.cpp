#include "kessa/app/oversight/oversight_timers.hpp"

#include <exception>

#include <glibmm/main.h>

#include "kessa/app/controller/core_bridge.hpp"

namespace kessa::app::oversight {
namespace {

// Timer work drops its failures: the next tick tries again, and an exception must not end the
// timer (or reach the main loop) over one bad tick.
template <class Work>
void dropFailure(Work&& work) {
    try {
        work();
    } catch (const std::exception&) {
    }
}

sigc::connection every(std::chrono::milliseconds interval, std::function<void()> tick) {
    return Glib::signal_timeout().connect(
        [tick = std::move(tick)] {
            tick();
            return true;
        },
        static_cast<unsigned>(interval.count()));
}

}  // namespace

OversightTimers::OversightTimers(std::shared_ptr<controller::CoreBridge> bridge, Metadata metadata, Hooks hooks,
                                 Intervals intervals)
    : bridge_(std::move(bridge)), metadata_(metadata), hooks_(std::move(hooks)), intervals_(intervals) {
    if (!hooks_.promptScan)
        hooks_.promptScan = [bridge = bridge_](std::function<void()> done) {
            bridge->scanSessionPromptsAsync(std::move(done));
        };
}

OversightTimers::~OversightTimers() {
    for (auto* timer : {&flushTimer_, &metadataTimer_, &queueTimer_, &latePoll_}) timer->disconnect();
}

void OversightTimers::start() {
    mainThread_.require(__func__);
    if (started_ || stopped_) return;
    started_ = true;
    flushTimer_ = every(intervals_.auditFlush, [this] { flushTick(); });
    if (metadata_ == Metadata::run) {
        if (hooks_.costRefresh) dropFailure(hooks_.costRefresh);
        metadataTimer_ = every(intervals_.metadata, [this] { metadataTick(); });
    }
    if (hooks_.queuePoll) queueTimer_ = every(intervals_.queuePoll, [this] { queueTick(); });
}

void OversightTimers::pause() {
    mainThread_.require(__func__);
    ++pauseDepth_;
}

void OversightTimers::resume() {
    mainThread_.require(__func__);
    if (pauseDepth_ == 0 || --pauseDepth_ > 0) return;
    if (!pollMissed_ || stopped_) return;
    pollMissed_ = false;
    // As a timer held up by a modal loop fires once when the loop ends: one poll, not a burst.
    latePoll_ = Glib::signal_idle().connect([this] {
        queueTick();
        return false;
    });
}

void OversightTimers::stop() {
    mainThread_.require(__func__);
    if (stopped_) return;
    stopped_ = true;
    if (started_ && hooks_.beforeStop) dropFailure(hooks_.beforeStop);
    for (auto* timer : {&flushTimer_, &metadataTimer_, &queueTimer_, &latePoll_}) timer->disconnect();
}

void OversightTimers::flushTick() {
    dropFailure([&] {
        bridge_->flushAuditLog();
        bridge_->purgeStaleAuditLogs();
    });
}

void OversightTimers::metadataTick() {
    if (hooks_.costRefresh) dropFailure(hooks_.costRefresh);
    // At most one scan at a time: a tick that finds the last one still running skips its scan.
    if (*scanInFlight_) return;
    *scanInFlight_ = true;
    dropFailure([&] {
        try {
            hooks_.promptScan([inFlight = scanInFlight_] { *inFlight = false; });
        } catch (...) {
            *scanInFlight_ = false;  // it never started, so no completion will come
            throw;
        }
    });
}

void OversightTimers::queueTick() {
    if (pauseDepth_ > 0) {
        pollMissed_ = true;
        return;
    }
    dropFailure(hooks_.queuePoll);
}

}  // namespace kessa::app::oversight
