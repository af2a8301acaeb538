// The exports that do not come from the operation table: buffers, references and the callback
// table.
#include <string>

#include "export_support.hpp"

using namespace kessa::bridge::ffi;

KESSA_FFI_EXPORT ForeignBuffer ffi_kessa_bridge_foreignbuffer_from_bytes(ForeignBytes bytes,
                                                                          ForeignCallStatus* out_status) {
    return foreign_call<ForeignBuffer>(out_status, "foreignbuffer_from_bytes", kQuiet, [&] {
        if (bytes.data == nullptr) {
            // A null pointer with length 0 is a valid empty input; with any other length, negative
            // ones included, it is a Fault.
            if (bytes.len != 0) throw Fault("null ForeignBytes had non-zero length");
            return copy_to_buffer({});
        }
        // Must come before the cast below, where a length of -1 would become the largest size_t.
        if (bytes.len < 0) throw Fault("bytes length negative or overflowed: " + std::to_string(bytes.len));
        return copy_to_buffer({reinterpret_cast<const char*>(bytes.data), static_cast<std::size_t>(bytes.len)});
    });
}

KESSA_FFI_EXPORT void ffi_kessa_bridge_foreignbuffer_free(ForeignBuffer buf, ForeignCallStatus* out_status) {
    foreign_call<void>(out_status, "foreignbuffer_free", kQuiet, [&] {
        // The fields come from the caller, so they are checked before anything is freed; a broken
        // buffer is reported and left alone.
        if (auto broken = invariant_violation(buf); !broken.empty()) throw Fault(std::string(broken));
        free_buffer(buf);
    });
}

KESSA_FFI_EXPORT void* kessa_bridge_fn_clone_kessabridge(void* ptr, ForeignCallStatus* out_status) {
    return foreign_call<void*>(out_status, "clone", kQuiet, [&] {
        // Checked here because clone_reference is noexcept and steps back from ptr to reach the
        // count; this throw becomes call status 2.
        if (ptr == nullptr) throw Fault(std::string(kNullPointerText));
        return clone_reference(ptr);
    });
}

KESSA_FFI_EXPORT void kessa_bridge_fn_free_kessabridge(void* ptr, ForeignCallStatus* out_status) {
    foreign_call<void>(out_status, "free", kQuiet, [&] {
        if (ptr == nullptr) throw Fault(std::string(kNullPointerText));
        release_reference(ptr);
    });
}

// Stores the pointer, not a copy, so the table must stay valid for every later callback and handle
// release.
KESSA_FFI_EXPORT void kessa_bridge_fn_init_callback_vtable_uicallback(const UiCallbackVTable* vtable) {
    trace_registration();
    set_callback_table(vtable);
}
