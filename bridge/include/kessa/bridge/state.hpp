#pragma once
// BridgeState: every core value the facade owns. StateLock: the one lock around it, shared by the
// facade and its request handler; a plain non-reentrant mutex with a poisoned mark.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "kessa/bridge/callback.hpp"
#include "kessa/bridge/error.hpp"
#include "kessa/core/agent_queue.hpp"
#include "kessa/core/audit.hpp"
#include "kessa/core/config.hpp"
#include "kessa/core/snapshot.hpp"
#include "kessa/core/store.hpp"
#include "kessa/core/workspace.hpp"

namespace kessa::bridge {

struct BridgeState {
    core::WorkspaceManager workspace_manager;
    core::Config config;
    core::AuditLog audit_log;
    core::AgentQueue queue;
    core::SessionStore session_store;
    std::filesystem::path sessions_dir;
    core::WorkspaceHistory history;
    core::HistoryStore history_store;
    std::unique_ptr<UiCallback> ui_callback;  // owned: replacing or dropping it releases it

    // Calls `f(callback)` when a callback is registered.
    template <class F>
    void notify(F&& f) {
        if (ui_callback) std::forward<F>(f)(*ui_callback);
    }
};

class StateLock {
public:
    explicit StateLock(BridgeState state) : state_(std::move(state)) {}

    // Runs `body(state, poisoned)` holding the lock for the whole call. A failure other than
    // BridgeError that leaves `body` marks the lock poisoned for good; the lock itself is always
    // released. How an operation reacts to the mark is its own business.
    template <class F>
    decltype(auto) with(F&& body) {
        std::lock_guard lock(mutex_);
        try {
            return std::forward<F>(body)(state_, poisoned_);
        } catch (const BridgeError&) {
            throw;
        } catch (...) {
            poisoned_ = true;
            throw;
        }
    }

    bool poisoned() {
        std::lock_guard lock(mutex_);
        return poisoned_;
    }

private:
    std::mutex mutex_;
    bool poisoned_ = false;
    BridgeState state_;
};

using SharedState = std::shared_ptr<StateLock>;

}  // namespace kessa::bridge
