#pragma once
// A CoreBridge without the core facade, a subscriber that logs each store signal together with
// what the controller showed at that moment, and a way to run a test body inside a real main loop.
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

// Connects `record` to every store signal of `bridge`, called with the topic's name and its
// arguments ("paneLayout WS-ID", "queueEntryCompleted ID true", "notificationReceived WS title
// body"); the audit log's topic ("audit") only `withAudit`, as nearly every operation records an
// event. The connections last as long as `owner`.
template <class Record>
void connectTopics(CoreBridge& bridge, sigc::trackable& owner, Record record, bool withAudit) {
    auto plain = [record](std::string name) { return [record, name] { record(name); }; };
    auto withId = [record](std::string name) {
        return [record, name](const std::string& id) { record(name + " " + id); };
    };
    auto tracked = [&owner](auto slot) { return sigc::track_obj(std::move(slot), owner); };
    const WorkspaceStore& workspaces = bridge.workspaces();
    workspaces.signalListChanged().connect(tracked(plain("workspaceList")));
    workspaces.signalActiveChanged().connect(tracked(withId("activeWorkspace")));
    workspaces.signalPaneLayoutChanged().connect(tracked(withId("paneLayout")));
    workspaces.signalSidebarMetadataChanged().connect(tracked(plain("sidebarMetadata")));
    workspaces.signalShellsRestarted().connect(tracked(withId("shellsRestarted")));
    bridge.queue().signalChanged().connect(tracked(plain("queue")));
    bridge.queue().signalEntryCompleted().connect(tracked([record](const std::string& id, bool success) {
        record("queueEntryCompleted " + id + (success ? " true" : " false"));
    }));
    bridge.sandboxPolicies().signalChanged().connect(tracked(withId("sandbox")));
    bridge.configuration().signalChanged().connect(tracked([record](const auto&) { record("config"); }));
    bridge.notifications().signalReceived().connect(
        tracked([record](const std::string& workspaceId, const std::string& title, const std::string& body) {
            record("notificationReceived " + workspaceId + " " + title + " " + body);
        }));
    bridge.notifications().signalChanged().connect(tracked(plain("notifications")));
    if (withAudit) bridge.auditLog().signalChanged().connect(tracked(plain("audit")));
    bridge.costs().signalChanged().connect(tracked(plain("costs")));
}

// One store signal and the controller as its subscribers saw it.
struct Call {
    std::string text;  // "paneLayout WS-ID"
    std::optional<std::string> active;
    std::optional<std::string> focus;
    std::size_t workspaceCount = 0;
    std::size_t auditCount = 0;
    std::size_t notificationCount = 0;
};

// A subscriber of every store signal but the audit log's, which logs each emission with what the
// controller showed at that moment. It hears nothing once it is gone.
class SignalRecorder : public sigc::trackable {
public:
    SignalRecorder(CoreBridge& bridge, std::shared_ptr<std::vector<Call>> log) : bridge_(bridge), log_(std::move(log)) {
        connectTopics(bridge, *this, [this](std::string text) { record(std::move(text)); }, false);
    }

private:
    void record(std::string text) {
        log_->push_back(Call{std::move(text), bridge_.workspaces().activeId(), bridge_.workspaces().focusedPanelId(),
                             bridge_.workspaces().list().size(), bridge_.auditLog().events().size(),
                             bridge_.notifications().list().size()});
    }
    CoreBridge& bridge_;
    std::shared_ptr<std::vector<Call>> log_;
};

// Every signal of a controller, each emission logged as its topic's name and arguments.
class SignalLog : public sigc::trackable {
public:
    explicit SignalLog(CoreBridge& bridge) {
        connectTopics(bridge, *this, [this](std::string text) { topics.push_back(std::move(text)); }, true);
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

// A copy of what a store's lookup found, none when it found nothing: the record as it was, kept
// past the store's later changes.
template <class Record>
std::optional<Record> copyOf(const Record* found) {
    return found ? std::optional<Record>(*found) : std::nullopt;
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
    void SetUp() override { remake(parts()); }
    // A fresh controller with these parts, with a fresh recorder and log.
    void remake(CoreBridgeParts parts = {}) {
        calls = std::make_shared<std::vector<Call>>();
        recorder.reset();
        dropBridge();
        bridge = testing_support::bridgeWithoutFacade(std::move(parts));
        recorder = std::make_unique<SignalRecorder>(*bridge, calls);
        madeBridge();
    }

    // The parts it gets in place of the usual ones (a fake git); a suite returns its own.
    virtual CoreBridgeParts parts() { return {}; }
    // What a suite builds over each fresh controller (the oversight services), and lets go of
    // before the next.
    virtual void madeBridge() {}
    virtual void dropBridge() {}

    std::vector<std::string> callTexts() const {
        std::vector<std::string> texts;
        for (const auto& c : *calls) texts.push_back(c.text);
        return texts;
    }
    std::vector<std::string> eventTypes() const {
        std::vector<std::string> types;
        for (const auto& e : bridge->auditLog().events()) types.push_back(e.eventType);
        return types;
    }
    const SplitNode& activeTree() const { return *bridge->workspaces().tree(*bridge->workspaces().activeId()); }
    std::string focus() const { return bridge->workspaces().focusedPanelId().value_or("<none>"); }

    testing_support::TempHome home;
    std::shared_ptr<CoreBridge> bridge;
    std::shared_ptr<std::vector<Call>> calls = std::make_shared<std::vector<Call>>();
    std::unique_ptr<SignalRecorder> recorder;
};

}  // namespace controller_test
