/*
 * Turns a call's status into a plain return, an exception or the end of the process, and moves
 * bytes through buffers that the core allocates and frees. For statuses 1 and 2 checkCallStatus
 * also settles the error buffer, through the handler or deallocate. A core failure while a buffer
 * is copied or freed ends in fatalError.
 */
#include "kessa/app/ffi/call.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>

#include "kessa/app/ffi/converters.hpp"

namespace kessa::app::ffi {

namespace {

constexpr std::string_view kSilentCore = "The core library failed without a message";

}  // namespace

void throwBridgeError(ForeignBuffer errorBuf) { throw ForeignBufferConverter<BridgeError>::lift(errorBuf); }

void checkCallStatus(ForeignCallStatus& callStatus, ErrorHandler errorHandler) {
    switch (callStatus.code) {
    case 0:
        return;
    case 1:
        if (errorHandler != nullptr) {
            errorHandler(callStatus.error_buf);  // throws; it has handed the buffer back
            // Reached only when a handler returns, so that status 1 can't pass for success.
            throw ForeignInternalError(ForeignInternalError::Case::unexpectedCallError);
        }
        deallocate(callStatus.error_buf);
        throw ForeignInternalError(ForeignInternalError::Case::unexpectedCallError);
    case 2: {
        const auto bytes = bytesOf(callStatus.error_buf);
        // Copied before deallocate, since bytes is only a view of the buffer; a len of 0 gives
        // kSilentCore.
        std::string message = callStatus.error_buf.len > 0 ? std::string(bytes.begin(), bytes.end())
                                                           : std::string(kSilentCore);
        deallocate(callStatus.error_buf);
        throw ForeignInternalError::corePanic(std::move(message));
    }
    case 3:
        fatalError("Cancellation not supported yet");
    default:
        throw ForeignInternalError(ForeignInternalError::Case::unexpectedCallStatusCode);
    }
}

ForeignBuffer bufferFromBytes(std::span<const std::uint8_t> bytes) {
    // ForeignBytes takes its length as an int32, so 2147483648 bytes would turn negative in the
    // cast. Thrown outside the try, the length_error reaches the caller instead of ending the
    // process.
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw std::length_error("argument too large for the bridge: 2147483647 bytes at most");
    try {
        return makeForeignCall([&](ForeignCallStatus* status) {
            return ffi_kessa_bridge_foreignbuffer_from_bytes(
                ForeignBytes{static_cast<std::int32_t>(bytes.size()), bytes.data()}, status);
        });
    } catch (const std::exception& e) {
        fatalError(std::string("the core could not copy a buffer: ") + e.what());
    }
}

ForeignBuffer bufferFrom(std::string_view text) {
    return bufferFromBytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

void deallocate(ForeignBuffer buf) {
    try {
        makeForeignCall([&](ForeignCallStatus* status) { ffi_kessa_bridge_foreignbuffer_free(buf, status); });
    } catch (const std::exception& e) {
        fatalError(std::string("the core could not take a buffer back: ") + e.what());
    }
}

std::span<const std::uint8_t> bytesOf(const ForeignBuffer& buf) {
    // Null data gives an empty span whatever len says.
    if (buf.data == nullptr) return {};
    return {buf.data, static_cast<std::size_t>(buf.len)};
}

void fatalError(std::string_view message) {
    // The precision bounds the output because a string_view need not end in a null.
    std::fprintf(stderr, "Fatal error: %.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::abort();
}

}  // namespace kessa::app::ffi
