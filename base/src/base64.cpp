/*
 * Converts bytes to padded base64 text and back, using the standard alphabet with "+" and "/".
 * Both directions pass data through an integer used as a bit queue: the encoder fills it with
 * three bytes at a time, the decoder with one symbol at a time. The decoder accepts just the text
 * the encoder would produce, so whitespace, missing padding and stray trailing bits come back as
 * an error message.
 */
#include "kessa/base/base64.hpp"

#include <array>

#include <fmt/format.h>

namespace kessa::base {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of the alphabet: 'A' gives 0, '/' gives 63, and a byte outside it gives -1.
constexpr auto kValues = [] {
    std::array<int, 256> v{};
    v.fill(-1);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
    return v;
}();

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t chunk = 0;
        for (std::size_t j = 0; j < 3; ++j)
            chunk = (chunk << 8) | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0u);
        // n bytes fill n + 1 symbols. "M" (0x4d) makes chunk 0x4d0000, whose indices 19 and 16
        // give "TQ==".
        for (std::size_t j = 0; j < 4; ++j) out += j <= n ? kAlphabet[(chunk >> (18 - 6 * j)) & 63] : '=';
    }
    return out;
}

Result<std::string, std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return Err(fmt::format("invalid length {}", text.size()));
    // Padding may only end the text: one or two "=" in its last group.
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    const std::size_t symbols = text.size() - padding;

    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    int held = 0;
    for (std::size_t i = 0; i < symbols; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '=') return Err(fmt::format("invalid padding at offset {}", i));
        const int value = kValues[byte];
        if (value < 0) return Err(fmt::format("invalid byte {:#04x} at offset {}", byte, i));
        // Bits already written are not cleared; they drift out at the top, and at most 12 are held
        // at once.
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out += static_cast<char>((bits >> held) & 0xff);
        }
    }
    // A group of four holds at least two symbols; what is left over must be zero bits.
    if (padding > 0 && symbols % 4 < 2) return Err(fmt::format("invalid padding at offset {}", symbols));
    // "TR==" leaves the four bits 0001 and is refused, or it would decode to the same byte as
    // "TQ==".
    if (held > 0 && (bits & ((1u << held) - 1)) != 0)
        return Err(fmt::format("invalid last symbol {:#04x} at offset {}", static_cast<unsigned char>(text[symbols - 1]),
                               symbols - 1));
    return out;
}

}  // namespace kessa::base
