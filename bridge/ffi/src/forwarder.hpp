#pragma once
// The core's side of UiCallback: the registered callback table, and the forwarder that calls
// through it for the handle the user-interface side passed to set_ui_callback.
#include <cstdint>
#include <memory>

#include "abi.hpp"
#include "faults.hpp"
#include "kessa/bridge/callback.hpp"
#include "reentry.hpp"

namespace kessa::bridge::ffi {

inline constexpr std::string_view kNoTableText = "Foreign callback table pointer has not been set";

// The table registered last; null before the first registration.
void set_callback_table(const UiCallbackVTable* table) noexcept;
const UiCallbackVTable* callback_table() noexcept;

// A forwarder owning `handle`: its release entry runs once, when the forwarder is destroyed.
// `facade` marks, while a callback runs, which facade must not be called back.
std::unique_ptr<UiCallback> make_ui_callback_forwarder(std::uint64_t handle, const void* facade);

// Step 5 of a forwarded call: status 1 and 2 and any other code become Faults; an error buffer
// handed back is freed.
void check_callback_status(ForeignCallStatus& status);

// Calls one table entry through `call(table, return slot, status)` and checks the status.
template <class Call>
void forward(const void* facade, Call&& call) {
    const UiCallbackVTable* table = callback_table();
    if (table == nullptr) throw Fault(std::string(kNoTableText));
    ForeignCallStatus status{0, ForeignBuffer{0, 0, nullptr}};
    std::int8_t return_slot = 0;
    {
        CallbackScope scope(facade);
        call(*table, static_cast<void*>(&return_slot), &status);
    }
    check_callback_status(status);
}

// Calls the release entry with `handle`. Without a table nothing can be released: logged.
void release_handle(std::uint64_t handle, const void* facade) noexcept;

}  // namespace kessa::bridge::ffi
