#pragma once
// One call into the core: makeForeignCall runs an export with a fresh ForeignCallStatus and
// checks what the core wrote into it; the buffer hand-over copies bytes into core-owned buffers
// and gives returned ones back. Every path consults the load check first.
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

#include "kessa/app/ffi/errors.hpp"
#include "kessa/app/ffi/load_check.hpp"
#include "kessa_bridge.h"

namespace kessa::app::ffi {

// Reads the error buffer of call status 1, hands it back and throws the error it holds (or the
// ForeignInternalError of a buffer it cannot read).
using ErrorHandler = void (*)(ForeignBuffer errorBuf);

// The lift of BridgeError as an error handler.
[[noreturn]] void throwBridgeError(ForeignBuffer errorBuf);

// 0 returns. 1 throws through the error handler, or hands the buffer back and throws
// unexpectedCallError without one. 2 throws corePanic with the core's message. 3 stops the
// process ("Cancellation not supported yet"). Any other code throws unexpectedCallStatusCode.
void checkCallStatus(ForeignCallStatus& callStatus, ErrorHandler errorHandler = nullptr);

template <class Call>
auto makeForeignCall(Call&& call, ErrorHandler errorHandler = nullptr) {
    ensureInitialized();
    ForeignCallStatus status{0, ForeignBuffer{0, 0, nullptr}};
    if constexpr (std::is_void_v<decltype(call(&status))>) {
        call(&status);
        checkCallStatus(status, errorHandler);
    } else {
        auto result = call(&status);
        checkCallStatus(status, errorHandler);
        return result;
    }
}

// A new core-owned buffer holding a copy of the bytes (ForeignBuffer.init(bytes:)) or of a text's
// UTF-8 (ForeignBuffer.from(_:)). A failure to copy stops the process; more than 2^31 - 1 bytes
// throw std::length_error.
ForeignBuffer bufferFromBytes(std::span<const std::uint8_t> bytes);
ForeignBuffer bufferFrom(std::string_view text);

// Hands a buffer the core returned back to the core; a failure stops the process.
void deallocate(ForeignBuffer buf);

// The bytes in use of a buffer the core returned.
std::span<const std::uint8_t> bytesOf(const ForeignBuffer& buf);

// Stops the process with the message on standard error.
[[noreturn]] void fatalError(std::string_view message);

}  // namespace kessa::app::ffi
