#include "reentry.hpp"

namespace kessa::bridge::ffi {

namespace {

// The innermost running callback of this thread; the scopes link outwards, so marking needs no
// allocation.
thread_local CallbackScope* innermost = nullptr;

}  // namespace

CallbackScope::CallbackScope(const void* facade) noexcept : facade_(facade), outer_(innermost) { innermost = this; }

CallbackScope::~CallbackScope() { innermost = outer_; }

bool inside_callback_of(const void* facade) noexcept {
    for (const CallbackScope* s = innermost; s != nullptr; s = s->outer_)
        if (s->facade_ == facade) return true;
    return false;
}

}  // namespace kessa::bridge::ffi
