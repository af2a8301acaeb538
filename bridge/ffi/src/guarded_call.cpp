#include "guarded_call.hpp"

#include <memory>

#include <fmt/format.h>

#include "buffer.hpp"
#include "encode.hpp"
#include "kessa/base/log.hpp"

namespace kessa::bridge::ffi {

namespace {

const std::shared_ptr<spdlog::logger>& logger() {
    static const auto made = base::log::get("kessa_bridge");
    return made;
}

void set_status(ForeignCallStatus* status, std::int8_t code, ForeignBuffer error) noexcept {
    if (status == nullptr) {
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
        set_status(status, 2, ForeignBuffer{});
    }
}

void report_fault(ForeignCallStatus* status, std::string_view message, bool log) noexcept {
    try {
        if (log) logger()->error("Caught a failure inside a call: {}", quoted(message));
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
    }
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
            else
                out += c;
        }
    }
    return out + "\"";
}

}  // namespace kessa::bridge::ffi
