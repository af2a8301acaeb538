#pragma once
// A CoreBridge without the core facade, a delegate that logs each call together with what the
// controller showed at that moment, and a way to run a test body inside a real main loop.
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <glibmm/main.h>

#include "bridge_without_facade.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/ffi/kessa_bridge_protocol.hpp"
#include "main_loop_wait.hpp"
#include "temp_home.hpp"

namespace controller_test {

using namespace kessa::app::controller;

// One delegate call and the controller as the delegate saw it.
struct Call {
    std::string text;  // "paneLayoutChanged WS-ID"
    std::optional<std::string> active;
    std::optional<std::string> focus;
    std::size_t workspaceCount = 0;
    std::size_t auditCount = 0;
    std::size_t notificationCount = 0;
};

class RecordingDelegate : public CoreBridgeDelegate {
public:
    RecordingDelegate(CoreBridge& bridge, std::shared_ptr<std::vector<Call>> log)
        : bridge_(bridge), log_(std::move(log)) {}

    void workspaceChanged(const std::string& activeId) override { record("workspaceChanged " + activeId); }
    void workspaceListChanged() override { record("workspaceListChanged"); }
    void sidebarNeedsUpdate() override { record("sidebarNeedsUpdate"); }
    void configChanged(const std::set<std::string>&) override { record("configChanged"); }
    void notificationReceived(const std::string& workspaceId, const std::string& title,
                              const std::string& body) override {
        record("notificationReceived " + workspaceId + " " + title + " " + body);
    }
    void queueEntryCompleted(const std::string& entryId, bool success) override {
        record("queueEntryCompleted " + entryId + (success ? " true" : " false"));
    }
    void paneLayoutChanged(const std::string& workspaceId) override { record("paneLayoutChanged " + workspaceId); }

private:
    void record(std::string text) {
        log_->push_back(Call{std::move(text), bridge_.activeWorkspaceId(), bridge_.focusedPanelId(),
                             bridge_.workspaces().list().size(), bridge_.auditEvents().size(),
                             bridge_.notifications().list().size()});
    }
    CoreBridge& bridge_;
    std::shared_ptr<std::vector<Call>> log_;
};

// Every signal of a controller, each emission logged as its topic's name and argument
// ("paneLayout WS-ID", "queueEntryCompleted ID true").
class SignalLog {
public:
    explicit SignalLog(CoreBridge& bridge) {
        auto plain = [this](std::string name) { return [this, name] { topics.push_back(name); }; };
        auto withId = [this](std::string name) {
            return [this, name](const std::string& id) { topics.push_back(name + " " + id); };
        };
        bridge.signalWorkspaceListChanged().connect(plain("workspaceList"));
        bridge.signalActiveWorkspaceChanged().connect(withId("activeWorkspace"));
        bridge.signalPaneLayoutChanged().connect(withId("paneLayout"));
        bridge.signalQueueChanged().connect(plain("queue"));
        bridge.signalQueueEntryCompleted().connect([this](const std::string& id, bool success) {
            topics.push_back("queueEntryCompleted " + id + (success ? " true" : " false"));
        });
        bridge.signalSandboxChanged().connect(withId("sandbox"));
        bridge.signalConfigChanged().connect([this](const auto&) { topics.push_back("config"); });
        bridge.signalNotificationReceived().connect(
            [this](const std::string& workspaceId, const std::string& title, const std::string&) {
                topics.push_back("notificationReceived " + workspaceId + " " + title);
            });
        bridge.signalNotificationsChanged().connect(plain("notifications"));
        bridge.signalAuditChanged().connect(plain("audit"));
        bridge.signalCostsChanged().connect(plain("costs"));
        bridge.signalPlanLimitsChanged().connect(plain("planLimits"));
        bridge.signalSidebarMetadataChanged().connect(plain("sidebarMetadata"));
    }
    // The topics logged so far, without the audit's (nearly every operation records an event).
    std::vector<std::string> withoutAudit() const {
        std::vector<std::string> kept;
        for (const auto& t : topics)
            if (t != "audit") kept.push_back(t);
        return kept;
    }
    // Emissions of one topic ("queue"), or of one topic with a given argument ("paneLayout W").
    std::size_t count(const std::string& topic) const {
        return static_cast<std::size_t>(std::count_if(topics.begin(), topics.end(), [&](const std::string& t) {
            return t == topic || t.starts_with(topic + " ");
        }));
    }
    std::vector<std::string> topics;
};

// The oversight services the fixture's bridges get: none for the controller's own tests; a
// suite that links the oversight library installs its own before the tests run.
inline std::shared_ptr<kessa::app::controller::OversightServices>& fixtureServices() {
    static std::shared_ptr<kessa::app::controller::OversightServices> services;
    return services;
}

// Runs `body` from inside a running Glib::MainLoop, as the application's callers do.
inline void onMainLoop(const std::function<void()>& body) {
    auto loop = Glib::MainLoop::create();
    Glib::signal_idle().connect_once([&] {
        body();
        loop->quit();
    });
    loop->run();
}

// Runs the main loop until `done()` answers true, failing after `limit`.
inline void runLoopUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    ASSERT_TRUE(testing_support::runMainLoopUntil(done, limit)) << "timed out waiting on the main loop";
}

// Runs the main loop for `time` without waiting on anything: only to let timers tick (or not).
inline void runLoopFor(std::chrono::milliseconds time) {
    auto loop = Glib::MainLoop::create();
    Glib::signal_timeout().connect_once([&] { loop->quit(); }, static_cast<unsigned>(time.count()));
    loop->run();
}

inline void runLoopUntil(const bool& done) {
    runLoopUntil([&done] { return done; });
}

inline bool isUpperUuid(const std::string& text) {
    static const std::regex pattern("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
    return std::regex_match(text, pattern);
}

inline bool isWholeSecondUtc(const std::string& text) {
    static const std::regex pattern("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z$");
    return std::regex_match(text, pattern);
}

inline std::vector<std::string> panelIds(const SplitNode& tree) {
    std::vector<std::string> ids;
    for (const auto& p : tree.allPanels()) ids.push_back(p.id);
    return ids;
}

class ControllerTest : public ::testing::Test {
protected:
    // Also called again by table tests, for a fresh controller per case.
    void SetUp() override { remake(services(), parts()); }
    // A fresh controller with these services and parts, with a fresh delegate and log.
    void remake(std::shared_ptr<OversightServices> services, CoreBridge::Parts parts = {}) {
        calls = std::make_shared<std::vector<Call>>();
        bridge = testing_support::bridgeWithoutFacade(std::move(services), std::move(parts));
        delegate = std::make_shared<RecordingDelegate>(*bridge, calls);
        bridge->setDelegate(delegate);
    }

    // The oversight services the bridge gets; a suite needing services of its own returns them.
    virtual std::shared_ptr<OversightServices> services() { return fixtureServices(); }
    // The parts it gets in place of the usual ones (a fake git, a clock); a suite returns its own.
    virtual CoreBridge::Parts parts() { return {}; }

    std::vector<std::string> callTexts() const {
        std::vector<std::string> texts;
        for (const auto& c : *calls) texts.push_back(c.text);
        return texts;
    }
    std::vector<std::string> eventTypes() const {
        std::vector<std::string> types;
        for (const auto& e : bridge->auditEvents()) types.push_back(e.eventType);
        return types;
    }
    const SplitNode& activeTree() const { return bridge->splitTrees().at(*bridge->activeWorkspaceId()); }
    std::string focus() const { return bridge->focusedPanelId().value_or("<none>"); }

    testing_support::TempHome home;
    std::shared_ptr<CoreBridge> bridge;
    std::shared_ptr<std::vector<Call>> calls = std::make_shared<std::vector<Call>>();
    std::shared_ptr<RecordingDelegate> delegate;
};

}  // namespace controller_test
