// Construction, the facade, a subscriber's lifetime and the audit log's cap.
#include <stdexcept>

#include <gtest/gtest.h>

#include "bridge_without_facade.hpp"
#include "controller_fixture.hpp"
#include "kessa/app/controller/audit_event.hpp"
#include "kessa/app/ffi/bridge_error.hpp"
#include "kessa/app/ffi/errors.hpp"
#include "kessa/app/ffi/kessa_bridge.hpp"

namespace controller_test {
namespace {

namespace ffi = kessa::app::ffi;

using Factory = CoreFacadeFactory;

TEST(CoreBridgeLifecycle, AFacadeThatCannotBeBuiltLeavesOnlyTheLaunchEvent) {
    testing_support::TempHome home;
    // Each factory throws a different exception type, and construction has to survive all three.
    // The return type is spelled out because a lambda that only throws would otherwise be deduced
    // to return void.
    const std::vector<std::pair<const char*, Factory>> failures{
        {"BridgeError",
         [](const auto&) -> std::unique_ptr<ffi::KessaBridgeProtocol> {
             throw ffi::BridgeError(ffi::BridgeErrorCase::ConfigError, "bad config");
         }},
        {"ForeignInternalError",
         [](const auto&) -> std::unique_ptr<ffi::KessaBridgeProtocol> {
             throw ffi::ForeignInternalError(ffi::ForeignInternalError::Case::bufferOverflow);
         }},
        {"ContractViolation",
         [](const auto&) -> std::unique_ptr<ffi::KessaBridgeProtocol> {
             throw ffi::ContractViolation("init", std::runtime_error("answered against the contract"));
         }},
    };
    for (const auto& [name, factory] : failures) {
        // The captures copy the two structured bindings under their own names, since not every
        // compiler lets a lambda capture such bindings directly.
        onMainLoop([&, name = name, factory = factory] {
            auto bridge = createCoreBridge(std::nullopt, {.facade = factory});
            EXPECT_EQ(bridge->coreLibrary(), nullptr) << name;
            EXPECT_TRUE(bridge->workspaces().list().empty()) << name;
            EXPECT_EQ(bridge->workspaces().activeWorkspace(), nullptr) << name;
            // The check stops here if the log is empty, because front() needs an event to refer
            // to.
            ASSERT_EQ(bridge->auditLog().events().size(), 1u) << name;
            const auto& event = bridge->auditLog().events().front();
            EXPECT_EQ(event.eventType, "AppLaunched");
            EXPECT_EQ(event.severity, AuditSeverityDTO::info);
            // The launch belongs to no workspace, which is recorded as an empty id, while the
            // panel and the agent are left unset.
            EXPECT_EQ(event.workspaceId, "");
            EXPECT_FALSE(event.panelId.has_value());
            EXPECT_FALSE(event.agentName.has_value());
            EXPECT_EQ(event.description, "kessa launched");
            EXPECT_EQ(event.metadataJson, R"({"version":"0.1.0-beta.21"})");
            EXPECT_TRUE(isUpperUuid(event.id)) << event.id;
            EXPECT_TRUE(isWholeSecondUtc(event.timestamp)) << event.timestamp;
        });
    }
}

TEST(CoreBridgeLifecycle, TheRealFacadeIsBuiltAndHeld) {
    testing_support::TempHome home;
    onMainLoop([&] {
        auto bridge = createCoreBridge();
        ASSERT_NE(bridge->coreLibrary(), nullptr);
        // The cast tells the real binding from any other implementation of the same protocol.
        EXPECT_NE(dynamic_cast<ffi::KessaBridge*>(bridge->coreLibrary()), nullptr);
        // A call through the binding reaches the core, which holds no workspace of ours.
        EXPECT_TRUE(bridge->coreLibrary()->listWorkspaces().empty());
        EXPECT_EQ(bridge->auditLog().events().size(), 1u);
    });
}

TEST(CoreBridgeLifecycle, ConfigPathReachesTheFacade) {
    testing_support::TempHome home;
    std::optional<std::string> seen;
    onMainLoop([&] {
        // The factory only notes the path and returns a null facade, so this also shows that
        // construction copes with getting none without an exception.
        auto bridge = createCoreBridge("/etc/kessa.conf", {.facade = [&](const std::optional<std::string>& path) {
            seen = path;
            return std::unique_ptr<ffi::KessaBridgeProtocol>();
        }});
    });
    EXPECT_EQ(seen, "/etc/kessa.conf");
}

// Every kind of change the views follow, made once.
void changeEverything(CoreBridge& bridge) {
    auto first = bridge.createWorkspace("one", "/one");
    bridge.createWorkspace("two", "/two");
    // The second workspace became active when it was created, so the first is selected again
    // before its panels are changed.
    bridge.selectWorkspace(first.id);
    bridge.renameWorkspace(first.id, "uno");
    // The split gives the workspace a second pane. The focus can then move by one, and closing a
    // pane leaves the workspace open.
    bridge.splitTerminal(SplitOrientationDTO::horizontal);
    bridge.updatePanelCwd(first.id, *bridge.workspaces().focusedPanelId(), "/elsewhere");
    bridge.focusPanelAtOffset(1);
    bridge.closePane();
    bridge.postNotification(first.id, "t", "b", NotifyUrgencyDTO::low);
    // Only "two" remains of the workspaces made here. The notification posted for the first
    // outlives it, as a later test counts.
    bridge.closeWorkspace(first.id);
}

TEST_F(ControllerTest, AGoneSubscriberHearsNothingMore) {
    onMainLoop([&] {
        bridge->createWorkspace("w", "/w");
        ASSERT_EQ(calls->size(), 2u);  // active workspace, list
        // Destroying the recorder has to end its subscriptions. The list of calls outlives it, so
        // a late delivery would show up as a third entry.
        recorder.reset();
        EXPECT_NO_THROW(changeEverything(*bridge));
        EXPECT_EQ(calls->size(), 2u);
        // These are "w" from before and "two", the one changeEverything leaves behind.
        EXPECT_EQ(bridge->workspaces().list().size(), 2u) << "the changes themselves are made";
    });
}

TEST_F(ControllerTest, ChangesWithoutSubscribersAreMadeAndNotReplayed) {
    onMainLoop([&] {
        recorder.reset();
        EXPECT_NO_THROW(changeEverything(*bridge));
        EXPECT_TRUE(calls->empty());
        EXPECT_EQ(bridge->notifications().list().size(), 1u);
        // The new recorder writes into the same list, so anything delivered on connecting would be
        // seen at once.
        recorder = std::make_unique<SignalRecorder>(*bridge, calls);
        EXPECT_TRUE(calls->empty()) << "connecting replays nothing";
        bridge->renameWorkspace(bridge->workspaces().list().front().id, "x");
        // A rename signals the list alone, although the renamed workspace is the only one left.
        EXPECT_EQ(callTexts(), std::vector<std::string>{"workspaceList"});
    });
}

TEST(AuditEvents, MetadataIsCompactJsonOrAnEmptyObject) {
    EXPECT_EQ(metadataText({{"cwd", "/a b"}, {"n", 2}}), R"({"cwd":"/a b","n":2})");
    EXPECT_EQ(metadataText(kessa::base::json::OrderedJson::object()), "{}");
    // Metadata is an object by rule, so an array or null is replaced by an empty object and not
    // written out as it is.
    EXPECT_EQ(metadataText(kessa::base::json::OrderedJson::array()), "{}");
    EXPECT_EQ(metadataText(nullptr), "{}");
}

}  // namespace
}  // namespace controller_test
