#pragma once
// Reading (lifting) the arguments the exports receive. A reading failure names what went wrong
// and becomes "Failed to convert arg '{name}': {reason}"; the operation then does not run.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "buffer.hpp"
#include "faults.hpp"
#include "wire_layout.hpp"

namespace kessa::bridge::ffi {

using ::kessa::ffi::EnumLayout;
using ::kessa::ffi::WireEnum;

class ReadFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A cursor over the bytes of one argument buffer; every read checks that enough bytes remain.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    std::uint8_t u8();
    std::int32_t i32();
    std::string_view take(std::size_t count);
    std::size_t remaining() const { return bytes_.size() - pos_; }

private:
    void need(std::size_t count) const;

    std::string_view bytes_;
    std::size_t pos_ = 0;
};

// A signed count or length as a size: a negative one cannot be.
std::size_t to_size(std::int32_t n);

template <class T>
struct Lift;

template <>
struct Lift<std::int32_t> {
    static std::int32_t read(Reader& r) { return r.i32(); }
};

template <>
struct Lift<std::string> {
    static std::string read(Reader& r);
};

template <class T>
struct Lift<std::optional<T>> {
    static std::optional<T> read(Reader& r) {
        switch (r.u8()) {
        case 0: return std::nullopt;
        case 1: return Lift<T>::read(r);
        default: throw ReadFailure("unexpected tag byte for Option");
        }
    }
};

template <class T>
struct Lift<std::vector<T>> {
    static std::vector<T> read(Reader& r) {
        const std::size_t count = to_size(r.i32());
        std::vector<T> items;
        // Every item takes at least one byte, so a count beyond the bytes left is not believed.
        items.reserve(std::min(count, r.remaining()));
        for (std::size_t i = 0; i < count; ++i) items.push_back(Lift<T>::read(r));
        return items;
    }
};

template <WireEnum E>
struct Lift<E> {
    static E read(Reader& r) {
        const std::int32_t index = r.i32();
        if (index < 1 || index > EnumLayout<E>::count)
            throw ReadFailure("Invalid " + std::string(EnumLayout<E>::name) + " enum value: " + std::to_string(index));
        return static_cast<E>(index);
    }
};

// One whole value out of an argument buffer, with nothing left over. The buffer is freed.
template <class T>
T lift_arg(std::string_view name, ArgBuffer& arg) {
    const std::string_view bytes = arg.bytes();
    try {
        Reader reader(bytes);
        T value = Lift<T>::read(reader);
        if (reader.remaining() != 0)
            throw ReadFailure("junk data left in buffer after lifting (count: " + std::to_string(reader.remaining()) +
                              ")");
        arg.release();
        return value;
    } catch (const ReadFailure& e) {
        arg.release();
        throw ConversionFailure{std::string(name), e.what()};
    }
}

// A text argument is its buffer's bytes as they are; it cannot fail to convert.
std::string lift_text_arg(ArgBuffer& arg);

// 0 false, 1 true; any other byte fails to convert.
bool lift_bool_arg(std::string_view name, std::int8_t value);

}  // namespace kessa::bridge::ffi
