#pragma once
// What the generated callback table is written with. An entry finds its object by handle, lifts
// its arguments, calls the object on the core's thread and reports a failure as call status 2;
// the text buffers the core gave it are handed back on every path, a missing handle included.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "kessa/app/ffi/call.hpp"
#include "kessa/app/ffi/ui_callback.hpp"
#include "proxy_support.hpp"

namespace kessa::app::ffi {

// The text arguments of one callback, each handed back when lifted or when the entry ends.
class CallbackArguments {
public:
    explicit CallbackArguments(std::initializer_list<ForeignBuffer> texts);
    ~CallbackArguments();
    CallbackArguments(const CallbackArguments&) = delete;
    CallbackArguments& operator=(const CallbackArguments&) = delete;

    std::string text(std::size_t index);

private:
    std::array<ForeignBuffer, 3> buffers_{};
    std::array<bool, 3> pending_{};
};

// A flag is true when its low 8 bits are not 0.
inline bool liftFlag(std::int8_t value) { return static_cast<std::uint8_t>(value) != 0; }

// Sets call status 2 with the text in a new core-owned buffer.
void reportCallbackFailure(ForeignCallStatus* callStatus, std::string_view text) noexcept;

template <class Body>
void runCallback(std::uint64_t handle, ForeignCallStatus* callStatus, std::initializer_list<ForeignBuffer> texts,
                 Body&& body) noexcept {
    try {
        CallbackArguments args(texts);
        std::shared_ptr<UiCallback> callback;
        try {
            callback = uiCallbackHandles().get(handle);
        } catch (const ForeignInternalError& e) {
            reportCallbackFailure(callStatus, e.caseName());
            return;
        }
        body(*callback, args);
    } catch (const std::exception& e) {
        // No exception may unwind into the core; a failing UiCallback is the core's failed callback.
        reportCallbackFailure(callStatus, e.what());
    } catch (...) {
        reportCallbackFailure(callStatus, "a UiCallback method failed");
    }
}

// The release entry: drops the map's object for the handle, or says on standard output that the
// handle was missing.
void releaseCallback(std::uint64_t handle) noexcept;

}  // namespace kessa::app::ffi
