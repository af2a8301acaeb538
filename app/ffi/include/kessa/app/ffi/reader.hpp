#pragma once
// ForeignReader: a cursor over the bytes of one buffer the core returned, read in place.
// ForeignWriter: the growing bytes of one argument. Numbers are big-endian.
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "kessa/app/ffi/errors.hpp"

namespace kessa::app::ffi {

class ForeignReader {
public:
    explicit ForeignReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // One number of T's width (UInt64, Int32, Int8 and their unsigned forms). A read past the end
    // throws bufferOverflow and leaves the offset where it was.
    template <class T>
    T readInt() {
        static_assert(std::is_integral_v<T>);
        const auto bytes = readBytes(sizeof(T));
        std::make_unsigned_t<T> v = 0;
        for (std::uint8_t b : bytes) v = static_cast<std::make_unsigned_t<T>>((v << 8) | b);
        return static_cast<T>(v);
    }

    // `count` raw bytes; a negative count or one past the end throws bufferOverflow.
    std::span<const std::uint8_t> readBytes(std::int64_t count) {
        if (count < 0 || static_cast<std::uint64_t>(count) > bytes_.size() - offset_)
            throw ForeignInternalError(ForeignInternalError::Case::bufferOverflow);
        auto out = bytes_.subspan(offset_, static_cast<std::size_t>(count));
        offset_ += static_cast<std::size_t>(count);
        return out;
    }

    std::size_t offset() const { return offset_; }
    std::size_t size() const { return bytes_.size(); }
    std::size_t remaining() const { return bytes_.size() - offset_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t offset_ = 0;
};

class ForeignWriter {
public:
    template <class T>
    void writeInt(T v) {
        static_assert(std::is_integral_v<T>);
        const auto u = static_cast<std::make_unsigned_t<T>>(v);
        for (std::size_t i = sizeof(T); i-- > 0;) bytes_.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
    }
    void writeBytes(std::span<const std::uint8_t> bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace kessa::app::ffi
