// OversightTimers under a real main loop, with intervals of a few milliseconds. Waits are for
// something to happen (or for other timers to have ticked), never timing assertions.
#include <gtest/gtest.h>

#include <fstream>

#include "services_fixture.hpp"
#include "kessa/app/controller/audit_event.hpp"
#include "kessa/app/oversight/audit_day_files.hpp"
#include "kessa/app/oversight/oversight_timers.hpp"
#include "kessa/base/file.hpp"

namespace controller_test {
namespace {
namespace fs = std::filesystem;
using kessa::app::oversight::OversightTimers;
using namespace std::chrono_literals;

constexpr OversightTimers::Intervals kFast{10ms, 10ms, 2ms};

class Timers : public ServicesTest {
protected:
    std::string dayFileText() const {
        auto text = kessa::base::read_file(kessa::app::oversight::auditFilePath(kessa::app::oversight::localDay(kessa::base::now_utc())));
        return text ? *text : "";
    }
    // Appends an event and runs the loop until a flush tick has written it: proof that at least
    // one whole flush interval has passed since the previous such wait.
    void waitForFlushTick() {
        bridge->appendAuditEvent(makeAuditEvent("Tick", AuditSeverityDTO::info, "", std::nullopt, "tick"));
        const auto size = static_cast<std::int64_t>(bridge->auditLog().events().size());
        runLoopUntil([&] { return flushedCount() == size; });
    }
};

}  // namespace

TEST_F(Timers, EachFlushTickWritesNewEventsAndPurgesStaleDayFiles) {
    const fs::path dir = kessa::app::oversight::auditLogDirectory();
    const auto today = kessa::app::oversight::localDay(kessa::base::now_utc());
    const auto dayFile = [&](int daysAgo) {
        return kessa::app::oversight::auditFilePath(std::chrono::sys_days(today) - std::chrono::days(daysAgo));
    };
    // A week of day files: the stale one is not among the eight newest, which the purge keeps.
    for (int daysAgo = 1; daysAgo <= 8; ++daysAgo) testing_support::write_file(dayFile(daysAgo), "{}\n");
    testing_support::write_file(dir / "audit.jsonl", "{}\n");

    OversightTimers timers(services, OversightTimers::Metadata::leftToShell, {}, kFast);
    timers.start();
    runLoopUntil([&] { return !fs::exists(dayFile(8)); });
    EXPECT_FALSE(fs::exists(dir / "audit.jsonl"));
    EXPECT_TRUE(fs::exists(dayFile(7)));
    EXPECT_NE(dayFileText().find(R"("event_type":"AppLaunched")"), std::string::npos);

    bridge->appendAuditEvent(makeAuditEvent("Later", AuditSeverityDTO::info, "", std::nullopt, "later"));
    runLoopUntil([&] { return dayFileText().find(R"("event_type":"Later")") != std::string::npos; });
    // The line is on disk before the write's outcome reaches the main loop.
    runLoopUntil([&] { return !services->auditFlushInFlight(); });
    EXPECT_EQ(flushedCount(), static_cast<std::int64_t>(bridge->auditLog().events().size()));
}

TEST_F(Timers, OnePromptScanAtATimeAndACostRefreshEveryTick) {
    int refreshes = 0, scans = 0;
    std::function<void()> pending;
    OversightTimers::Hooks hooks;
    hooks.costRefresh = [&] { ++refreshes; };
    hooks.promptScan = [&](std::function<void()> done) {
        ++scans;
        pending = std::move(done);
    };
    auto timers = std::make_unique<OversightTimers>(services, OversightTimers::Metadata::run, hooks, kFast);
    timers->start();
    EXPECT_EQ(refreshes, 1);  // once at start, right after the session restore
    EXPECT_EQ(scans, 0);

    // Ticks that find the scan still running refresh costs but start no second scan.
    runLoopUntil([&] { return refreshes >= 5; });
    EXPECT_EQ(scans, 1);
    EXPECT_TRUE(timers->promptScanInFlight());

    auto done = std::exchange(pending, {});
    done();
    EXPECT_FALSE(timers->promptScanInFlight());
    runLoopUntil([&] { return scans == 2; });

    // A completion that comes after the timers are gone touches nothing of theirs.
    timers.reset();
    std::exchange(pending, {})();
}

TEST_F(Timers, TheRealPromptScanLogsTranscriptLinesThatTheNextFlushWrites) {
    onMainLoop([&] { bridge->createWorkspace("w", "/a/app"); });
    testing_support::write_file(
        home.path() / ".claude/projects/-a-app/s.jsonl",
        R"({"type":"user","uuid":"u1","timestamp":"2099-01-01T00:00:00Z","sessionId":"S",)"
        R"("message":{"role":"user","content":"please tidy the parser"}})"
        "\n");
    OversightTimers timers(services, OversightTimers::Metadata::run, {}, kFast);
    timers.start();
    runLoopUntil([&] { return dayFileText().find("Claude prompt: please tidy the parser") != std::string::npos; });
}

TEST_F(Timers, MetadataLeftToTheShellRunsNoCostRefreshAndNoScan) {
    int metadataWork = 0;
    OversightTimers::Hooks hooks;
    hooks.costRefresh = [&] { ++metadataWork; };
    hooks.promptScan = [&](std::function<void()> done) {
        ++metadataWork;
        done();
    };
    OversightTimers timers(services, OversightTimers::Metadata::leftToShell, hooks, {5ms, 1ms, 2ms});
    timers.start();
    for (int i = 0; i < 3; ++i) waitForFlushTick();
    EXPECT_EQ(metadataWork, 0);
}

TEST_F(Timers, PauseHoldsOnlyTheQueuePollAndNests) {
    int polls = 0;
    OversightTimers::Hooks hooks;
    hooks.queuePoll = [&] { ++polls; };
    OversightTimers timers(services, OversightTimers::Metadata::leftToShell, hooks, kFast);
    timers.start();
    runLoopUntil([&] { return polls >= 2; });

    timers.pause();
    timers.pause();  // a second alert over the first
    const int held = polls;
    // Two flush ticks apart means a whole flush interval (five poll intervals) went by.
    waitForFlushTick();
    waitForFlushTick();
    timers.resume();
    waitForFlushTick();
    waitForFlushTick();
    EXPECT_EQ(polls, held);

    timers.resume();
    runLoopUntil([&] { return polls > held + 2; });
    timers.resume();  // unbalanced: ignored, not a negative depth
    timers.pause();
    const int heldAgain = polls;
    waitForFlushTick();
    waitForFlushTick();
    EXPECT_EQ(polls, heldAgain);
}

TEST_F(Timers, APollMissedWhilePausedRunsOnceRightAfterResume) {
    int polls = 0;
    OversightTimers::Hooks hooks;
    hooks.queuePoll = [&] { ++polls; };
    OversightTimers timers(services, OversightTimers::Metadata::leftToShell, hooks, {1h, 1h, 40ms});
    timers.start();
    timers.pause();
    runLoopFor(150ms);  // several polls fall due and are held
    ASSERT_EQ(polls, 0);
    timers.resume();
    // No waiting: what is ready now runs, and the next regular poll is still up to 40 ms away.
    auto context = Glib::MainContext::get_default();
    for (int i = 0; i < 10 && context->pending(); ++i) context->iteration(false);
    EXPECT_GE(polls, 1);
    EXPECT_LE(polls, 2);  // one late poll, not one per missed tick (at most the next regular one)
}

TEST_F(Timers, AThrowingHookKeepsItsTimer) {
    int polls = 0;
    OversightTimers::Hooks hooks;
    hooks.queuePoll = [&] {
        if (++polls == 1) throw std::runtime_error("the queue file is busy");
    };
    OversightTimers timers(services, OversightTimers::Metadata::leftToShell, hooks, kFast);
    timers.start();
    runLoopUntil([&] { return polls >= 3; });
}

// A streak of failures is one line with the first reason; the success that ends it is another.
TEST_F(Timers, AFailingHookIsLoggedOnceThenItsRecovery) {
    int polls = 0;
    OversightTimers::Hooks hooks;
    hooks.queuePoll = [&] {
        ++polls;
        if (polls <= 3) throw std::runtime_error("the queue file is busy (" + std::to_string(polls) + ")");
    };
    OversightTimers timers(services, OversightTimers::Metadata::leftToShell, hooks, kFast);
    testing::internal::CaptureStderr();
    timers.start();
    runLoopUntil([&] { return polls >= 6; });
    timers.stop();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kessa: queue poll failed: the queue file is busy (1)\nkessa: queue poll recovered\n");
}

TEST_F(Timers, StopRunsItsHookOnceWhileTimersStillStandThenEndsThem) {
    int polls = 0;
    std::vector<std::string> stops;
    OversightTimers::Hooks hooks;
    hooks.queuePoll = [&] { ++polls; };
    hooks.beforeStop = [&] {
        // The queue runner ends its task here and records it: the final flush must still find it.
        bridge->appendAuditEvent(makeAuditEvent("QueueTaskFailed", AuditSeverityDTO::alert, "", std::nullopt, "ended"));
        stops.push_back("beforeStop");
    };
    OversightTimers stopping(services, OversightTimers::Metadata::leftToShell, hooks, kFast);
    stopping.start();
    runLoopUntil([&] { return polls >= 1; });
    stopping.stop();
    stopping.stop();
    EXPECT_EQ(stops, std::vector<std::string>{"beforeStop"});

    const int before = polls;
    // A write begun by a tick before the stop may still land; no tick after it starts another.
    runLoopUntil([&] { return !services->auditFlushInFlight(); });
    const auto flushed = flushedCount();
    ASSERT_LT(flushed, static_cast<std::int64_t>(bridge->auditLog().events().size()));
    runLoopFor(60ms);  // six flush intervals, thirty poll intervals
    EXPECT_EQ(polls, before);
    EXPECT_EQ(flushedCount(), flushed);
    stopping.resume();  // nothing is left to run
    stopping.start();   // nor to restart
    runLoopFor(30ms);
    EXPECT_EQ(polls, before);

    // Timers stopped before they started run no hook.
    OversightTimers unstarted(services, OversightTimers::Metadata::leftToShell, hooks, kFast);
    unstarted.stop();
    EXPECT_EQ(stops.size(), 1u);
}

}  // namespace controller_test
