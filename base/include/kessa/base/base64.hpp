#pragma once
// Base64 with the standard alphabet ("+", "/") and "=" padding, decoded strictly: padding is
// required, white space is refused and the unused bits of the last symbol must be zero, so that
// every byte string has exactly one accepted text.
#include <string>
#include <string_view>

#include "kessa/base/result.hpp"

namespace kessa::base {

std::string base64_encode(std::string_view bytes);

// The decoded bytes, or the reason the text is not base64 ("invalid byte 0x20 at offset 4").
Result<std::string, std::string> base64_decode(std::string_view text);

}  // namespace kessa::base
