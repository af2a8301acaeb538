// Work on a worker thread, its result handed back to the main loop.
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "bridge_without_facade.hpp"
#include "controller_fixture.hpp"
#include "kessa/app/controller/background.hpp"
#include "kessa/app/controller/main_thread.hpp"

namespace controller_test {
namespace {

// Like every owner in the application, it holds the main thread, whose ownership of the default
// context keeps a worker's hand-off from running on the worker itself.
struct Owner {
    MainThread mainThread{"Owner"};
    int deliveries = 0;
};

TEST(Background, WorkRunsOnAWorkerAndItsResultOnTheMainThread) {
    const auto mainThread = std::this_thread::get_id();
    auto owner = std::make_shared<Owner>();
    std::thread::id deliveredOn;
    bool done = false;
    runInBackground(
        owner, [] { return std::make_pair(std::this_thread::get_id(), std::string(10'000, 'x')); },
        [&](Owner& o, std::pair<std::thread::id, std::string> result) {
            EXPECT_NE(result.first, mainThread) << "the work ran on a worker";
            EXPECT_EQ(result.second.size(), 10'000u) << "the whole result arrives";
            deliveredOn = std::this_thread::get_id();
            ++o.deliveries;
            done = true;
        });
    runLoopUntil(done);
    EXPECT_EQ(deliveredOn, mainThread);
    EXPECT_EQ(owner->deliveries, 1);
}

// Emptied on the main loop once the hand-off has run, whether or not it delivered.
struct Sentinel {
    bool& gone;
    ~Sentinel() { gone = true; }
};

TEST(Background, AResultForAnOwnerThatIsGoneIsDropped) {
    const MainThread loop{"test"};  // outlives the owner, so the hand-off still runs on this thread
    auto owner = std::make_shared<Owner>();
    std::promise<void> ownerReleased;
    auto released = ownerReleased.get_future().share();
    bool delivered = false, handOffDone = false;
    // Made in place: a temporary copied in would set the flag as it died, and the hand-off's own
    // copy would write it later, into whatever the stack holds by then.
    auto sentinel = std::make_shared<Sentinel>(handOffDone);
    runInBackground(
        owner,
        [released] {
            released.wait();
            return 42;
        },
        [&delivered, sentinel](Owner&, int) { delivered = true; });
    sentinel.reset();
    std::weak_ptr<Owner> watch = owner;
    owner.reset();
    EXPECT_TRUE(watch.expired()) << "the worker holds the owner weakly";
    ownerReleased.set_value();
    runLoopUntil(handOffDone);
    EXPECT_FALSE(delivered);
}

TEST(Background, TheControllerReceivesAResultOnItsOwnThread) {
    testing_support::TempHome home;
    auto bridge = testing_support::bridgeWithoutFacade();
    bool done = false;
    // postNotification checks its thread, so a delivery anywhere but the main thread would stop the test.
    runInBackground(
        bridge, [] { return std::string("scan finished"); },
        [&](CoreBridge& b, std::string title) {
            b.postNotification("WS", title, "", NotifyUrgencyDTO::low);
            done = true;
        });
    runLoopUntil(done);
    EXPECT_EQ(bridge->notifications().list().front().title, "scan finished");
}

TEST(Background, DeliveryWaitsForTheMainLoopEvenWhenItIsIdle) {
    testing_support::TempHome home;
    auto bridge = testing_support::bridgeWithoutFacade();
    std::promise<void> finished;
    auto workDone = finished.get_future();
    bool delivered = false;
    runInBackground(
        bridge, [&finished] {
            finished.set_value();
            return 1;
        },
        [&](CoreBridge&, int) { delivered = true; });
    // The worker finishes while no loop runs here; the result must wait for the main thread.
    workDone.wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(delivered);
    runLoopUntil(delivered);
}

TEST(Background, WaitingForTheWorkReturnsOnceEveryJobRanQueuedOnesToo) {
    std::atomic<int> finished = 0;
    constexpr int kJobs = 12;  // more than the workers, so that some wait in the queue
    for (int i = 0; i < kJobs; ++i)
        detail::runOnWorker([&finished] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ++finished;
        });
    waitForBackgroundWork();
    EXPECT_EQ(finished, kJobs);
    waitForBackgroundWork();  // nothing pending: returns at once
}

TEST(Background, AJobStillRunningAtTheEndDoesNotHoldTheExitUp) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child starts afresh: the pool has threads
    EXPECT_EXIT(
        {
            detail::runOnWorker([] { std::this_thread::sleep_for(std::chrono::seconds(30)); });
            endAfterBackgroundWork(7, std::chrono::milliseconds(100));
            std::exit(0);
        },
        ::testing::ExitedWithCode(7), "");
    // Finished work: the status comes back for main to return.
    detail::runOnWorker([] {});
    EXPECT_EQ(endAfterBackgroundWork(3), 3);
}

}  // namespace
}  // namespace controller_test
