#include "kessa/app/oversight/oversight_timers.hpp"

#include <exception>
#include <stdexcept>

#include <glibmm/main.h>

#include "kessa/app/oversight/sandbox_protections.hpp"
#include "kessa/app/oversight/services.hpp"

namespace kessa::app::oversight {
namespace {

sigc::connection every(std::chrono::milliseconds interval, std::function<void()> tick) {
    return Glib::signal_timeout().connect(
        [tick = std::move(tick)] {
            tick();
            return true;
        },
        static_cast<unsigned>(interval.count()));
}

}  // namespace

OversightTimers::OversightTimers(std::shared_ptr<Services> services, Metadata metadata, Hooks hooks,
                                 Intervals intervals)
    : services_(std::move(services)), metadata_(metadata), hooks_(std::move(hooks)), intervals_(intervals) {
    if (!hooks_.promptScan)
        hooks_.promptScan = [services = services_](std::function<void()> done) {
            services->scanSessionPromptsAsync(std::move(done));
        };
}

OversightTimers::~OversightTimers() {
    for (auto* timer : {&flushTimer_, &metadataTimer_, &queueTimer_, &latePoll_}) timer->disconnect();
}

void OversightTimers::start() {
    mainThread_.require(__func__);
    if (started_ || stopped_) return;
    started_ = true;
    // Once, early: a sandbox's gaps on this system are shown as soon as a sandbox is.
    checkSandboxProtections(services_->bridge());
    flushTimer_ = every(intervals_.auditFlush, [this] { flushTick(); });
    if (metadata_ == Metadata::run) {
        if (hooks_.costRefresh) costStreak_.run(hooks_.costRefresh);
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
    if (started_ && hooks_.beforeStop) stopStreak_.run(hooks_.beforeStop);
    for (auto* timer : {&flushTimer_, &metadataTimer_, &queueTimer_, &latePoll_}) timer->disconnect();
}

// Each job's failures go to its own streak: the next tick tries again, an exception never ends
// the timer (or reaches the main loop), and the log tells the first failure and the recovery.
void OversightTimers::flushTick() {
    // The day-file writer logs its own failures (once per cause and day) and its recovery.
    flushStreak_.run([&] { services_->flushAuditLog(); });
    purgeStreak_.run([&] { services_->purgeStaleAuditLogs(); });
}

void OversightTimers::metadataTick() {
    if (hooks_.costRefresh) costStreak_.run(hooks_.costRefresh);
    // At most one scan at a time: a tick that finds the last one still running skips its scan.
    if (*scanInFlight_) return;
    *scanInFlight_ = true;
    scanStreak_.run([&] {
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
    queueStreak_.run(hooks_.queuePoll);
}

}  // namespace kessa::app::oversight
