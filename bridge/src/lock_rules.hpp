#pragma once
// The three ways an operation meets a poisoned lock, and the one way every operation reads an id.
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "kessa/base/uuid.hpp"
#include "kessa/bridge/error.hpp"
#include "kessa/bridge/state.hpp"

namespace kessa::bridge::detail {

// Throwing operations: Internal "poisoned lock: ...", nothing changed, nothing called.
template <class F>
decltype(auto) throwing(const SharedState& s, F&& body) {
    return s->with([&](BridgeState& state, bool poisoned) -> decltype(auto) {
        if (poisoned) throw BridgeError::internal(std::string(kPoisonedLock));
        return body(state);
    });
}

// Listing operations: an unexpected fault.
template <class F>
decltype(auto) faulting(const SharedState& s, F&& body) {
    return s->with([&](BridgeState& state, bool poisoned) -> decltype(auto) {
        if (poisoned) throw UnexpectedFault(std::string(kPoisonedLock));
        return body(state);
    });
}

// Every other operation: its empty result, or nothing done.
template <class F>
auto quiet(const SharedState& s, F&& body) {
    using R = std::invoke_result_t<F&, BridgeState&>;
    return s->with([&](BridgeState& state, bool poisoned) -> R {
        if (poisoned) return R();
        return body(state);
    });
}

// A quiet operation on the active workspace: nothing happens without one.
template <class F>
void on_active(const SharedState& s, F&& f) {
    quiet(s, [&](BridgeState& state) {
        if (core::Workspace* w = state.workspace_manager.active()) f(*w);
    });
}

// "Invalid UUID: {reason}".
base::Uuid read_id(std::string_view text);
// The same rule for the operations that give their empty result instead of failing.
std::optional<base::Uuid> try_read_id(std::string_view text);

}  // namespace kessa::bridge::detail
