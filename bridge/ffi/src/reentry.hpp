#pragma once
// The facade runs its callbacks while holding its lock, which is not reentrant: a callback that
// called the same facade back on this thread would wait for itself forever. Each callback marks
// the facade it runs for; an export finds the mark and fails instead of waiting.
#include <string_view>

namespace kessa::bridge::ffi {

inline constexpr std::string_view kReentryText =
    "a UiCallback called its facade back while the facade's lock is held by the same thread";

// Marks, for the current thread, that a callback of the facade at `facade` runs. Scopes nest.
class CallbackScope {
public:
    explicit CallbackScope(const void* facade) noexcept;
    ~CallbackScope();
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;

private:
    friend bool inside_callback_of(const void* facade) noexcept;

    const void* facade_;
    CallbackScope* outer_;
};

bool inside_callback_of(const void* facade) noexcept;

}  // namespace kessa::bridge::ffi
