#pragma once
// A facade built under a temporary home, with a callback that records every call in order.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kessa/bridge/kessa_bridge.hpp"
#include "kessa/bridge/state.hpp"
#include "temp_home.hpp"

namespace bridge_test {

// Records each call as "name(arg, ...)"; throws std::runtime_error from the method named in
// `throw_in` after recording it.
class RecordingCallback : public kessa::bridge::UiCallback {
public:
    struct Log {
        std::vector<std::string> calls;
        std::string throw_in;
        int released = 0;
    };

    explicit RecordingCallback(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    ~RecordingCallback() override { ++log_->released; }

    void workspace_changed(const std::string& id) override { record("workspace_changed", "(" + id + ")"); }
    void workspace_list_changed() override { record("workspace_list_changed", "()"); }
    void notification_received(const std::string& ws, const std::string& title, const std::string& body) override {
        record("notification_received", "(" + ws + ", " + title + ", " + body + ")");
    }
    void agent_status_changed(const std::string& status, bool active) override {
        record("agent_status_changed", "(" + status + ", " + (active ? "true" : "false") + ")");
    }
    void queue_entry_completed(const std::string& id, bool success) override {
        record("queue_entry_completed", "(" + id + ", " + (success ? "true" : "false") + ")");
    }
    void pane_layout_changed(const std::string& id) override { record("pane_layout_changed", "(" + id + ")"); }
    void config_changed() override { record("config_changed", "()"); }

private:
    void record(const std::string& name, const std::string& args) {
        log_->calls.push_back(name + args);
        if (log_->throw_in == name) throw std::runtime_error("callback failed in " + name);
    }
    std::shared_ptr<Log> log_;
};

class BridgeTest : public ::testing::Test {
protected:
    BridgeTest() : bridge(std::make_unique<kessa::bridge::KessaBridge>()) {}

    // Registers a new recording callback and returns its log.
    std::shared_ptr<RecordingCallback::Log> record_calls(std::string throw_in = {}) {
        auto log = std::make_shared<RecordingCallback::Log>();
        log->throw_in = std::move(throw_in);
        bridge->set_ui_callback(std::make_unique<RecordingCallback>(log));
        return log;
    }

    // Poisons the lock the only way a caller can: a callback fails while an operation holds it.
    void poison() {
        record_calls("config_changed");
        EXPECT_THROW(bridge->config_set("poison", "yes"), std::runtime_error);
        ASSERT_TRUE(bridge->shared_state()->poisoned());
    }

    // Reads the state directly, whatever the poisoned mark says.
    template <class F>
    auto peek(F&& f) {
        return bridge->shared_state()->with([&](kessa::bridge::BridgeState& s, bool) { return f(s); });
    }

    testing_support::TempHome home;
    std::unique_ptr<kessa::bridge::KessaBridge> bridge;
};

// The message of the BridgeError that `f` throws, or "no error".
inline std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const kessa::bridge::BridgeError& e) {
        return e.message();
    }
    return "no error";
}

// The id in upper case, which every id reader accepts too.
inline std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A well-formed id that names nothing.
inline const std::string kUnknownId = "6f1d2c3b-4a59-4876-9a0b-1c2d3e4f5a6b";

inline const std::string kPoisoned = "Internal error: poisoned lock: another task failed inside";

}  // namespace bridge_test
