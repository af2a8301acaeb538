#pragma once
// OversightTimers: the repeating work that keeps the oversight services current, run on the main
// loop: the audit flush and purge, the metadata work (cost refresh and transcript prompt scan)
// and the agent-queue poll. One object serves the headless server and the windowed application;
// other subsystems add their work through Hooks, given at construction.
#include <chrono>
#include <functional>
#include <memory>

#include <sigc++/connection.h>

#include "kessa/app/controller/failure_streak.hpp"
#include "kessa/app/controller/main_thread.hpp"

namespace kessa::app::oversight {

class Services;

struct OversightIntervals {
    std::chrono::milliseconds auditFlush{10'000};  // flushAuditLog, then purgeStaleAuditLogs
    std::chrono::milliseconds metadata{10'000};    // cost refresh, then the prompt scan
    std::chrono::milliseconds queuePoll{2'000};
};

// Work other subsystems plug into OversightTimers; each may be left empty.
struct OversightHooks {
    // Runs once in start() (the caller starts the timers after the session restore) and with
    // every metadata tick.
    std::function<void()> costRefresh;
    // The agent-queue poll; held while paused.
    std::function<void()> queuePoll;
    // Runs first in stop(), while the session and the audit log can still record what it does
    // (a running queue task is ended here).
    std::function<void()> beforeStop;
    // The prompt scan, which calls `done` on the main loop when it ends; empty means the
    // services' scanSessionPromptsAsync.
    std::function<void(std::function<void()> done)> promptScan;
};

class OversightTimers {
public:
    using Intervals = OversightIntervals;
    using Hooks = OversightHooks;
    // The windowed shell refreshes costs and scans prompts inside its own metadata refresh, so
    // there the metadata work stays out of this object.
    enum class Metadata { run, leftToShell };

    OversightTimers(std::shared_ptr<Services> services, Metadata metadata, Hooks hooks = {},
                    Intervals intervals = {});
    ~OversightTimers();  // drops the timers; runs no hook
    OversightTimers(const OversightTimers&) = delete;
    OversightTimers& operator=(const OversightTimers&) = delete;

    // Creates the timers; the first tick of each comes one interval later. Once only.
    void start();
    // Hold the queue poll while a modal alert runs; saving and flushing go on. Pauses nest. A
    // poll that fell due while paused runs once, soon after the last resume().
    void pause();
    void resume();
    // Runs beforeStop, then removes every timer; later calls do nothing. A prompt scan under way
    // still records its events. The caller saves the session and flushes the audit log after.
    void stop();

    bool promptScanInFlight() const { return *scanInFlight_; }

private:
    void flushTick();
    void metadataTick();
    void queueTick();

    controller::MainThread mainThread_{"OversightTimers"};
    std::shared_ptr<Services> services_;
    Metadata metadata_;
    Hooks hooks_;
    Intervals intervals_;
    bool started_ = false, stopped_ = false;
    int pauseDepth_ = 0;
    bool pollMissed_ = false;  // a queue tick came while paused
    // Shared with the scan's completion, which may come after this object is gone.
    std::shared_ptr<bool> scanInFlight_ = std::make_shared<bool>(false);
    sigc::connection flushTimer_, metadataTimer_, queueTimer_, latePoll_;
    controller::FailureStreak flushStreak_{"audit log flush"}, purgeStreak_{"audit log purge"},
        costStreak_{"cost refresh"}, scanStreak_{"prompt scan"}, queueStreak_{"queue poll"},
        stopStreak_{"queue shutdown"};
};

}  // namespace kessa::app::oversight
