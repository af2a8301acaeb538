#pragma once
// The facade object inside a buffer: its pointer as a u64. No operation carries one; the
// converter exists for completeness of the layouts.
#include <cstdint>
#include <memory>

#include "kessa/app/ffi/converters.hpp"
#include "kessa/app/ffi/kessa_bridge.hpp"

namespace kessa::app::ffi {

template <>
struct ForeignConverter<std::shared_ptr<KessaBridge>> {
    // 0 throws unexpectedNullPointer; any other value becomes a proxy owning the reference it carries.
    static std::shared_ptr<KessaBridge> read(ForeignReader& r) {
        const std::uint64_t raw = r.readInt<std::uint64_t>();
        if (raw == 0) throw ForeignInternalError(ForeignInternalError::Case::unexpectedNullPointer);
        return std::make_shared<KessaBridge>(KessaBridge::UnsafeFromRawPointer{reinterpret_cast<void*>(raw)});
    }
    // Writes a new reference, which the receiver owns.
    static void write(const std::shared_ptr<KessaBridge>& v, ForeignWriter& w) {
        w.writeInt(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(v->clonePointer())));
    }
};

}  // namespace kessa::app::ffi
