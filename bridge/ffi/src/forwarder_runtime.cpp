#include <atomic>

#include <fmt/format.h>

#include "buffer.hpp"
#include "forwarder.hpp"
#include "kessa/base/log.hpp"
#include "kessa/base/utf8.hpp"

namespace kessa::bridge::ffi {

namespace {

// Held atomically so that a registration on one thread is seen whole by callbacks on another.
std::atomic<const UiCallbackVTable*> registered{nullptr};

}  // namespace

void set_callback_table(const UiCallbackVTable* table) noexcept { registered.store(table, std::memory_order_release); }

const UiCallbackVTable* callback_table() noexcept { return registered.load(std::memory_order_acquire); }

void check_callback_status(ForeignCallStatus& status) {
    if (status.code == 0) return;
    const ForeignBuffer error = status.error_buf;
    const std::string_view broken = invariant_violation(error);
    if (status.code == 1) {
        // No UiCallback method declares an error; whatever came back is freed, not leaked.
        if (broken.empty()) free_buffer(error);
        throw Fault("Callback interface method returned unexpected error");
    }
    std::string reason;
    if (broken.empty()) {
        reason = base::to_utf8_lossy(bytes_of(error));
        free_buffer(error);
    } else {
        reason = std::string(broken);
    }
    throw Fault(fmt::format("Callback interface failure: UnexpectedCallbackError {{ reason: {} }}", base::escaped_quote(reason)));
}

void release_handle(std::uint64_t handle, const void* facade) noexcept {
    const UiCallbackVTable* table = callback_table();
    if (table == nullptr) {
        // A destructor cannot fail; the handle stays with the user-interface side.
        try {
            base::log::get("kessa_bridge")->error("{}: UiCallback handle {} not released", kNoTableText, handle);
        } catch (...) {
        }
        return;
    }
    CallbackScope scope(facade);
    table->release(handle);
}

}  // namespace kessa::bridge::ffi
