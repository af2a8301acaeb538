// A call from another thread stops the process with a message naming the operation.
#include <future>
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>

#include "bridge_without_facade.hpp"
#include "controller_fixture.hpp"

namespace controller_test {
namespace {

class MainThreadDeathTest : public ::testing::Test {
protected:
    // In this style the child process runs the test binary afresh up to the death statement
    // instead of continuing from a bare fork, which matters as these statements start threads.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    testing_support::TempHome home;
};

TEST_F(MainThreadDeathTest, ACallFromAnotherThreadStopsTheProcess) {
    struct Case {
        const char* operation;
        std::function<void(CoreBridge&)> call;
    };
    for (const auto& c : std::vector<Case>{
             {"configuration", [](CoreBridge& b) { (void)b.configuration().values(); }},
             {"createWorkspace", [](CoreBridge& b) { b.createWorkspace("w", "/w"); }},
             {"workspaces", [](CoreBridge& b) { (void)b.workspaces().list(); }},
             {"postNotification", [](CoreBridge& b) { b.postNotification("w", "t", "b", NotifyUrgencyDTO::low); }},
             {"appendAuditEvent", [](CoreBridge& b) { b.appendAuditEvent({}); }},
         }) {
        // The bridge is made on the calling thread, so its own check at creation passes and only
        // the call inside the new thread can stop the process.
        auto callFromAnotherThread = [&] {
            auto bridge = testing_support::bridgeWithoutFacade();
            std::thread([&] { c.call(*bridge); }).join();
        };
        EXPECT_DEATH(callFromAnotherThread(), std::string("CoreBridge::") + c.operation + " called off the main thread")
            << c.operation;
    }
}

TEST_F(MainThreadDeathTest, TheSameCallOnTheMainThreadIsFine) {
    auto bridge = testing_support::bridgeWithoutFacade();
    EXPECT_EQ(bridge->workspaces().activeWorkspace(), nullptr);
}

TEST_F(MainThreadDeathTest, TheControllerIsMadeOnlyWhereTheMainLoopRuns) {
    // The two promises fix the order: the other thread takes the default main context, says so,
    // and holds it while this thread tries to make a bridge.
    auto createWhileAnotherThreadOwnsTheLoop = [] {
            std::promise<void> owned, done;
            std::thread other([&] {
                g_main_context_acquire(g_main_context_default());
                owned.set_value();
                done.get_future().wait();
            });
            owned.get_future().wait();
            auto bridge = testing_support::bridgeWithoutFacade();
            // Reached only if no check stopped the process. It lets the other thread end, so the
            // join returns and the test fails instead of hanging.
            done.set_value();
            other.join();
    };
    EXPECT_DEATH(createWhileAnotherThreadOwnsTheLoop(), "CoreBridge must be made on the thread that runs the main loop");
}

}  // namespace
}  // namespace controller_test
