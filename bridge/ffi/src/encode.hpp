#pragma once
// Writing (lowering) the results, errors and callback arguments the library hands out.
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "buffer.hpp"
#include "wire_layout.hpp"

namespace kessa::bridge {
class BridgeError;
}

namespace kessa::bridge::ffi {

using ::kessa::ffi::RecordLayout;
using ::kessa::ffi::WireEnum;
using ::kessa::ffi::WireRecord;

// A text or sequence whose size does not fit the signed 32-bit count is a Fault.
std::int32_t checked_count(std::size_t n, std::string_view what);

template <class T>
struct Lower;

template <>
struct Lower<bool> {
    static void write(ByteWriter& w, bool v) { w.put_u8(v ? 1 : 0); }
};

template <>
struct Lower<std::int32_t> {
    static void write(ByteWriter& w, std::int32_t v) { w.put_i32(v); }
};

template <>
struct Lower<std::uint64_t> {
    static void write(ByteWriter& w, std::uint64_t v) { w.put_u64(v); }
};

template <>
struct Lower<double> {
    static void write(ByteWriter& w, double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        w.put_u64(bits);
    }
};

template <>
struct Lower<std::string> {
    static void write(ByteWriter& w, std::string_view v) {
        w.put_i32(checked_count(v.size(), "text"));
        w.append(v.data(), v.size());
    }
};

template <class T>
struct Lower<std::optional<T>> {
    static void write(ByteWriter& w, const std::optional<T>& v) {
        w.put_u8(v ? 1 : 0);
        if (v) Lower<T>::write(w, *v);
    }
};

template <class T>
struct Lower<std::vector<T>> {
    static void write(ByteWriter& w, const std::vector<T>& v) {
        w.put_i32(checked_count(v.size(), "sequence"));
        for (const auto& item : v) Lower<T>::write(w, item);
    }
};

template <WireEnum E>
struct Lower<E> {
    static void write(ByteWriter& w, E v) { w.put_i32(static_cast<std::int32_t>(v)); }
};

template <WireRecord R>
struct Lower<R> {
    static void write(ByteWriter& w, const R& v) {
        std::apply(
            [&](auto... member) {
                (Lower<std::remove_cvref_t<decltype(v.*member)>>::write(w, v.*member), ...);
            },
            RecordLayout<R>::members);
    }
};

// One value in a new buffer.
template <class T>
ForeignBuffer lower_value(const T& v) {
    ByteWriter w;
    Lower<T>::write(w, v);
    return std::move(w).hand_over();
}

// A text result or callback argument: its raw bytes.
inline ForeignBuffer lower_text(std::string_view v) { return copy_to_buffer(v); }

inline std::int8_t lower_bool(bool v) { return v ? 1 : 0; }

// The error's wire index, then its whole display text.
ForeignBuffer lower_error(const BridgeError& e);

}  // namespace kessa::bridge::ffi
