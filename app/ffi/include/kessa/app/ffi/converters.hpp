#pragma once
// ForeignConverter<T>: reads a T from a ForeignReader and writes one onto a ForeignWriter in the
// bridge's byte encoding. ForeignBufferConverter<T> lifts a whole T out of a buffer the core
// returned and lowers one into a new core-owned buffer.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "kessa/app/ffi/bridge_error.hpp"
#include "kessa/app/ffi/call.hpp"
#include "kessa/app/ffi/layout.hpp"
#include "kessa/app/ffi/reader.hpp"
#include "kessa/app/ffi/records.hpp"

namespace kessa::app::ffi {

template <class T>
struct ForeignConverter;

namespace detail {

// A count or length must fit the signed 32-bit field that carries it.
inline std::int32_t wireCount(std::size_t n) {
    if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw std::length_error("value too large for the bridge's 32-bit counts");
    return static_cast<std::int32_t>(n);
}

}  // namespace detail

template <>
struct ForeignConverter<bool> {
    // The core writes 0 and 1; every non-zero byte reads as true.
    static bool read(ForeignReader& r) { return r.readInt<std::int8_t>() != 0; }
    static void write(bool v, ForeignWriter& w) { w.writeInt<std::int8_t>(v ? 1 : 0); }
};

template <>
struct ForeignConverter<std::int32_t> {
    static std::int32_t read(ForeignReader& r) { return r.readInt<std::int32_t>(); }
    static void write(std::int32_t v, ForeignWriter& w) { w.writeInt(v); }
};

template <>
struct ForeignConverter<std::uint64_t> {
    static std::uint64_t read(ForeignReader& r) { return r.readInt<std::uint64_t>(); }
    static void write(std::uint64_t v, ForeignWriter& w) { w.writeInt(v); }
};

template <>
struct ForeignConverter<double> {
    static double read(ForeignReader& r) { return std::bit_cast<double>(r.readInt<std::uint64_t>()); }
    static void write(double v, ForeignWriter& w) { w.writeInt(std::bit_cast<std::uint64_t>(v)); }
};

template <>
struct ForeignConverter<std::string> {
    // The bytes are taken as they are; a negative length reads as bufferOverflow.
    static std::string read(ForeignReader& r) {
        const auto bytes = r.readBytes(r.readInt<std::int32_t>());
        return std::string(bytes.begin(), bytes.end());
    }
    static void write(const std::string& v, ForeignWriter& w) {
        w.writeInt(detail::wireCount(v.size()));
        w.writeBytes({reinterpret_cast<const std::uint8_t*>(v.data()), v.size()});
    }
};

template <class T>
struct ForeignConverter<std::optional<T>> {
    static std::optional<T> read(ForeignReader& r) {
        switch (r.readInt<std::int8_t>()) {
        case 0: return std::nullopt;
        case 1: return ForeignConverter<T>::read(r);
        default: throw ForeignInternalError(ForeignInternalError::Case::unexpectedOptionalTag);
        }
    }
    static void write(const std::optional<T>& v, ForeignWriter& w) {
        w.writeInt<std::int8_t>(v ? 1 : 0);
        if (v) ForeignConverter<T>::write(*v, w);
    }
};

template <class T>
struct ForeignConverter<std::vector<T>> {
    static std::vector<T> read(ForeignReader& r) {
        const std::int32_t count = r.readInt<std::int32_t>();
        if (count < 0) throw ForeignInternalError(ForeignInternalError::Case::bufferOverflow);
        std::vector<T> items;
        // Room for the announced count, but never more than the bytes left could hold.
        items.reserve(std::min<std::size_t>(static_cast<std::size_t>(count), r.remaining()));
        for (std::int32_t i = 0; i < count; ++i) items.push_back(ForeignConverter<T>::read(r));
        return items;
    }
    static void write(const std::vector<T>& v, ForeignWriter& w) {
        w.writeInt(detail::wireCount(v.size()));
        for (const auto& item : v) ForeignConverter<T>::write(item, w);
    }
};

template <WireEnum E>
struct ForeignConverter<E> {
    static E read(ForeignReader& r) {
        const std::int32_t index = r.readInt<std::int32_t>();
        if (index < 1 || index > EnumLayout<E>::count)
            throw ForeignInternalError(ForeignInternalError::Case::unexpectedEnumCase);
        return static_cast<E>(index);
    }
    static void write(E v, ForeignWriter& w) { w.writeInt(static_cast<std::int32_t>(v)); }
};

template <WireRecord R>
struct ForeignConverter<R> {
    static R read(ForeignReader& r) {
        R value{};
        std::apply(
            [&](auto... member) {
                ((value.*member = ForeignConverter<std::remove_cvref_t<decltype(value.*member)>>::read(r)), ...);
            },
            RecordLayout<R>::members);
        return value;
    }
    static void write(const R& v, ForeignWriter& w) {
        std::apply([&](auto... member) { (ForeignConverter<std::remove_cvref_t<decltype(v.*member)>>::write(v.*member, w), ...); },
                   RecordLayout<R>::members);
    }
};

template <>
struct ForeignConverter<BridgeError> {
    // An index outside 1 to 8 fails before any message is read.
    static BridgeError read(ForeignReader& r) {
        const std::int32_t index = r.readInt<std::int32_t>();
        if (index < 1 || index > static_cast<std::int32_t>(std::size(kBridgeErrorCaseNames)))
            throw ForeignInternalError(ForeignInternalError::Case::unexpectedEnumCase);
        return BridgeError(static_cast<BridgeErrorCase>(index), ForeignConverter<std::string>::read(r));
    }
    // The index alone: no operation sends an error to the core.
    static void write(const BridgeError& v, ForeignWriter& w) { w.writeInt(static_cast<std::int32_t>(v.errorCase())); }
};

template <class T>
struct ForeignBufferConverter {
    // One whole value; leftover bytes throw incompleteData. The buffer is handed back either way.
    static T lift(ForeignBuffer buf) {
        struct HandBack {
            ForeignBuffer buf;
            ~HandBack() { deallocate(buf); }
        } handBack{buf};
        ForeignReader reader(bytesOf(buf));
        T value = ForeignConverter<T>::read(reader);
        if (reader.remaining() != 0) throw ForeignInternalError(ForeignInternalError::Case::incompleteData);
        return value;
    }

    static ForeignBuffer lower(const T& v) {
        ForeignWriter w;
        ForeignConverter<T>::write(v, w);
        return bufferFromBytes(w.bytes());
    }
};

}  // namespace kessa::app::ffi
