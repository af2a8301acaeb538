// The proxy KessaBridge against the real core library.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "kessa/app/ffi/bridge_error.hpp"
#include "kessa/app/ffi/errors.hpp"
#include "kessa/app/ffi/kessa_bridge.hpp"
#include "recording_callback.hpp"
#include "temp_home.hpp"

using namespace kessa::app::ffi;

namespace {

// Gives a copy of the BridgeError that f throws; an exception of another type passes through and
// fails the test. If nothing is thrown, the failure is recorded and a placeholder with an empty
// message is returned, so the caller's own checks still run.
template <class F>
BridgeError bridgeErrorOf(F&& f) {
    try {
        f();
    } catch (const BridgeError& e) {
        return e;
    }
    ADD_FAILURE() << "no BridgeError";
    return BridgeError(BridgeErrorCase::Internal, "");
}

class Proxy : public ::testing::Test {
protected:
    // As a fixture member it is built before the test body and destroyed after it, so it outlives
    // each bridge made there.
    testing_support::TempHome home;
};

}  // namespace

TEST_F(Proxy, CreatesListsAndReportsThroughItsCallback) {
    // Declared outside the block because the callback's destructor still writes to it while the
    // bridge is torn down at the closing brace.
    std::atomic<int> destroyed = 0;
    {
        KessaBridge bridge(std::nullopt);
        auto callback = std::make_shared<RecordingCallback>(&destroyed);
        bridge.setUiCallback(callback);

        const WorkspaceInfo created = bridge.createWorkspace("w", "/tmp");
        EXPECT_EQ(created.title, "w");
        EXPECT_EQ(created.cwd, "/tmp");
        EXPECT_EQ(created.paneCount, 1u);
        EXPECT_EQ(bridge.listWorkspaces(), std::vector<WorkspaceInfo>{created});
        EXPECT_EQ(bridge.activeWorkspace(), created);
        // Both events are already there when createWorkspace returns, the list change before the
        // switch to the new workspace.
        EXPECT_EQ(callback->events,
                  (std::vector<std::string>{"workspaceListChanged", "workspaceChanged " + created.id}));

        const SplitResult split = bridge.splitTerminal(SplitOrientation::vertical);
        EXPECT_EQ(callback->events.back(), "paneLayoutChanged " + created.id);
        const auto panels = bridge.listPanels();
        ASSERT_EQ(panels.size(), 2u);
        // Either position is accepted, so the test does not depend on the order in which panels
        // are listed.
        EXPECT_TRUE(panels[0].id == split.panelId || panels[1].id == split.panelId);
        EXPECT_TRUE(bridge.focusedPanel().has_value());

        // Drops the test's own reference, so from here the callback lives only through the bridge.
        callback.reset();
        EXPECT_EQ(destroyed, 0);  // the handle map keeps it for the core
    }
    EXPECT_EQ(destroyed, 1);  // released once, with the facade
}

TEST_F(Proxy, RefusalsArriveAsBridgeErrorWithTheCoresText) {
    KessaBridge bridge(std::nullopt);
    // No workspace has been created yet, so there is no pane to close.
    const BridgeError none = bridgeErrorOf([&] { bridge.closePane(); });
    EXPECT_EQ(none.errorCase(), BridgeErrorCase::WorkspaceNotFound);
    EXPECT_EQ(none.message(), "Workspace not found");

    bridge.createWorkspace("w", "/tmp");
    const BridgeError up = bridgeErrorOf([&] { bridge.focusDirection("up"); });
    EXPECT_EQ(up.errorCase(), BridgeErrorCase::InvalidOperation);
    EXPECT_EQ(up.message(), "Invalid operation: Unknown direction: up. Use 'next' or 'prev'");
    EXPECT_EQ(bridgeErrorOf([&] { bridge.browserScreenshot("p"); }).errorCase(), BridgeErrorCase::InvalidOperation);
}

TEST_F(Proxy, ConstructorRefusalIsBridgeError) {
    const BridgeError e = bridgeErrorOf([&] { KessaBridge bridge(std::string("/nonexistent/kessa.conf")); });
    EXPECT_EQ(e.errorCase(), BridgeErrorCase::ConfigError);
    // rfind with start 0 can match only at the very beginning, so this is a starts-with test that
    // leaves the rest of the text open.
    EXPECT_EQ(e.message().rfind("Config error: ", 0), 0u);
}

TEST_F(Proxy, QuietOperationsAnswer) {
    KessaBridge bridge(std::nullopt);
    EXPECT_EQ(bridge.sandboxGetCommand("00000000-0000-4000-8000-000000000000", "/bin/sh"), std::nullopt);
    EXPECT_GT(bridge.configFontSize(), 0.0);
    EXPECT_FALSE(bridge.configFontFamily().empty());
    EXPECT_EQ(bridge.configGet("no-such-key"), std::nullopt);
    // A key that read as absent just before is accepted and can be read back, so setting is not
    // limited to known keys.
    bridge.configSet("no-such-key", "v");
    EXPECT_EQ(bridge.configGet("no-such-key"), "v");
    EXPECT_EQ(bridge.detectAgentForPids({}), "idle");
    EXPECT_FALSE(bridge.queueCancel("00000000-0000-4000-8000-000000000000"));
    const std::string entry = bridge.queueSubmit("task", std::nullopt, 2);
    ASSERT_EQ(bridge.queueList().size(), 1u);
    EXPECT_EQ(bridge.queueStatus(entry)->content, "task");
    EXPECT_EQ(bridge.queueStatus(entry)->status, BridgeQueueEntryStatus::queued);
    EXPECT_EQ(bridge.unreadNotificationCount(), 0u);
    EXPECT_EQ(bridge.getTokenLimits().displayMode.empty(), false);
}

TEST_F(Proxy, AFailedCallbackPoisonsTheCoreAndQuietOperationsThrowContractViolation) {
    KessaBridge bridge(std::nullopt);
    auto callback = std::make_shared<RecordingCallback>();
    // Creating a workspace reports workspaceListChanged first, so the callback throws at its first
    // event and records nothing.
    callback->throwOn = "workspaceListChanged";
    bridge.setUiCallback(callback);
    try {
        bridge.createWorkspace("w", "/tmp");
        FAIL() << "the failed callback was not reported";
    } catch (const ForeignInternalError& e) {
        EXPECT_EQ(e.errorCase(), ForeignInternalError::Case::corePanic);
        // The quoted reason is the text of the runtime_error thrown by RecordingCallback: "refused
        // " followed by throwOn.
        EXPECT_EQ(e.message(),
                  "Callback interface failure: UnexpectedCallbackError { reason: \"refused workspaceListChanged\" }");
    }
    // The same poisoned lock surfaces in two ways. createWorkspace reports it as a BridgeError
    // with the "Internal error: " prefix, while listWorkspaces below throws a ContractViolation
    // that names the operation.
    EXPECT_EQ(bridgeErrorOf([&] { bridge.createWorkspace("v", "/tmp"); }).message(),
              "Internal error: poisoned lock: another task failed inside");
    try {
        bridge.listWorkspaces();
        FAIL() << "a listing on a poisoned core answered";
    } catch (const ContractViolation& e) {
        EXPECT_EQ(e.operation(), "listWorkspaces");
        EXPECT_EQ(std::string(e.what()),
                  "Kessa bridge contract violated by the core in listWorkspaces: poisoned lock: another task failed "
                  "inside");
    }
    // Not every read throws on a poisoned core: this one answers with no workspace.
    EXPECT_EQ(bridge.activeWorkspace(), std::nullopt);
}
