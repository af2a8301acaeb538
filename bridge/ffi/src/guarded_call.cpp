/*
 * Turns the failures foreign_call catches into a call status with an error buffer, and names calls
 * in the debug log. The reporting functions are noexcept: a logging failure is swallowed, and an
 * error that cannot be encoded still reaches the caller as status 2 with an empty buffer.
 */
#include "guarded_call.hpp"

#include <memory>

#include "buffer.hpp"
#include "encode.hpp"
#include "kessa/base/log.hpp"
#include "kessa/base/utf8.hpp"

namespace kessa::bridge::ffi {

namespace {

const std::shared_ptr<spdlog::logger>& logger() {
    static const auto made = base::log::get("kessa_bridge");
    return made;
}

void set_status(ForeignCallStatus* status, std::int8_t code, ForeignBuffer error) noexcept {
    if (status == nullptr) {
        // Without a status nobody can receive the buffer, so it is freed here; otherwise ownership
        // passes to the caller.
        free_buffer(error);
        return;
    }
    status->code = code;
    status->error_buf = error;
}

}  // namespace

void report_error(ForeignCallStatus* status, const BridgeError& e) noexcept {
    try {
        set_status(status, 1, lower_error(e));
    } catch (...) {
        // Only lower_error can throw here, so the status has not been written yet.
        set_status(status, 2, ForeignBuffer{});
    }
}

void report_fault(ForeignCallStatus* status, std::string_view message, bool log) noexcept {
    try {
        if (log) logger()->error("Caught a failure inside a call: {}", base::escaped_quote(message));
    } catch (...) {
        // Logging must not turn a reported failure into a lost one.
    }
    try {
        set_status(status, 2, copy_to_buffer(message));
    } catch (...) {
        set_status(status, 2, ForeignBuffer{});
    }
}

void log_call(std::string_view name) noexcept {
    try {
        if (logger()->should_log(spdlog::level::debug)) logger()->debug("{}", name);
    } catch (...) {
        // A call goes on whether or not its name could be logged.
    }
}

}  // namespace kessa::bridge::ffi
