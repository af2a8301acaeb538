/*
 * Decodes big-endian values from an argument's bytes, moving a cursor forward only after a length
 * check. Failures inside a value are ReadFailure, which lift_arg turns into a ConversionFailure
 * carrying the argument's name.
 */
#include "decode.hpp"

#include <limits>

#include <fmt/format.h>

#include "kessa/base/utf8.hpp"

namespace kessa::bridge::ffi {

void Reader::need(std::size_t count) const {
    if (remaining() < count)
        throw ReadFailure(fmt::format("not enough bytes remaining in buffer ({} < {})", remaining(), count));
}

std::uint8_t Reader::u8() {
    need(1);
    return static_cast<std::uint8_t>(bytes_[pos_++]);
}

std::int32_t Reader::i32() {
    need(4);
    std::uint32_t v = 0;
    // Bytes 00 00 01 02 build up to 258.
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(bytes_[pos_++]);
    return static_cast<std::int32_t>(v);
}

std::string_view Reader::take(std::size_t count) {
    need(count);
    std::string_view out = bytes_.substr(pos_, count);
    pos_ += count;
    return out;
}

std::size_t to_size(std::int32_t n) {
    if (n < 0) throw ReadFailure("out of range integral type conversion attempted");
    return static_cast<std::size_t>(n);
}

std::string Lift<std::string>::read(Reader& r) {
    // The length prefix counts bytes, not characters, and a negative one is refused before
    // anything is taken.
    const std::string_view bytes = r.take(to_size(r.i32()));
    if (!base::is_valid_utf8(bytes)) throw ReadFailure("invalid utf-8 sequence in text");
    return std::string(bytes);
}

std::string lift_text_arg(ArgBuffer& arg) {
    // The copy must come before release, because bytes() only views the buffer's memory.
    std::string text(arg.bytes());
    arg.release();
    return text;
}

bool lift_bool_arg(std::string_view name, std::int8_t value) {
    if (value == 0) return false;
    if (value == 1) return true;
    throw ConversionFailure{std::string(name), "unexpected byte for Boolean"};
}

}  // namespace kessa::bridge::ffi
