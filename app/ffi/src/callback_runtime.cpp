/*
 * Keeps a callback's text buffers until each is lifted or the entry ends, and writes failures into
 * the call status without letting an exception out.
 */
#include "callback_runtime.hpp"

#include <cinttypes>
#include <cstdio>

namespace kessa::app::ffi {

CallbackArguments::CallbackArguments(std::initializer_list<ForeignBuffer> texts) {
    std::size_t i = 0;
    for (const ForeignBuffer& buf : texts) {
        // The index is unchecked: the arrays have room for three buffers.
        buffers_[i] = buf;
        pending_[i] = true;
        ++i;
    }
}

CallbackArguments::~CallbackArguments() {
    for (std::size_t i = 0; i < buffers_.size(); ++i)
        if (pending_[i]) deallocate(buffers_[i]);
}

std::string CallbackArguments::text(std::size_t index) {
    const auto bytes = bytesOf(buffers_[index]);
    std::string value(bytes.begin(), bytes.end());
    // Cleared so that the destructor doesn't free this buffer again; each index may therefore be
    // lifted only once.
    pending_[index] = false;
    deallocate(buffers_[index]);
    return value;
}

void reportCallbackFailure(ForeignCallStatus* callStatus, std::string_view text) noexcept {
    callStatus->code = 2;
    try {
        callStatus->error_buf = bufferFrom(text);
    } catch (...) {
        // Code 2 still stands when the text can't be copied, for instance on a length_error; the
        // core then gets an empty buffer.
        callStatus->error_buf = ForeignBuffer{0, 0, nullptr};
    }
}

void releaseCallback(std::uint64_t handle) noexcept {
    std::shared_ptr<UiCallback> dropped;
    try {
        dropped = uiCallbackHandles().remove(handle);
    } catch (const ForeignInternalError&) {
        std::printf("kessa: UiCallback release entry: handle %" PRIu64 " is missing\n", handle);
        std::fflush(stdout);
    }
    // `dropped` goes here, after the map's lock was released.
}

}  // namespace kessa::app::ffi
