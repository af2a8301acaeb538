/*
 * Checks sizes against the signed 32-bit wire count and encodes a BridgeError, position first,
 * through one ByteWriter.
 */
#include "encode.hpp"

#include <fmt/format.h>

#include "faults.hpp"
#include "kessa/bridge/error.hpp"

namespace kessa::bridge::ffi {

std::int32_t checked_count(std::size_t n, std::string_view what) {
    // Compared as size_t before the cast, since 2147483648 would otherwise wrap to a negative
    // count.
    if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw Fault(fmt::format("{} of {} cannot be encoded: its count exceeds 2147483647", what, n));
    return static_cast<std::int32_t>(n);
}

ForeignBuffer lower_error(const BridgeError& e) {
    ByteWriter w;
    w.put_i32(e.position());
    Lower<std::string>::write(w, e.message());
    return std::move(w).hand_over();
}

}  // namespace kessa::bridge::ffi
