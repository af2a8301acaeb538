/*
 * Makes, reads, prints and hashes UUIDs held as sixteen bytes. Parsing strips a wrapper, rejects
 * foreign characters, checks the length or the groups, and only then turns digits into bytes, so
 * each stage relies on the one before. Bad input comes back as an error string; printing gives the
 * lowercase hyphenated form, which parsing accepts again.
 */
#include "kessa/base/uuid.hpp"

#include <uuid/uuid.h>

#include <fmt/format.h>

namespace kessa::base {
namespace {

// Both cases give the same value: 'b' and 'B' are 11. The -1 must not reach the byte arithmetic in
// parse, so first_bad_char runs first.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Position of the first character that can appear in no UUID text, 1-based like the reader's
// messages, or 0 when every character is a hex digit or a hyphen.
std::size_t first_bad_char(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i)
        if (hex_value(s[i]) < 0 && s[i] != '-') return i + 1;
    return 0;
}

}  // namespace

Uuid Uuid::random() {
    uuid_t raw;
    uuid_generate_random(raw);
    std::array<std::uint8_t, 16> b{};
    for (int i = 0; i < 16; ++i) b[i] = raw[i];
    return Uuid(b);
}

Result<Uuid, std::string> Uuid::parse(std::string_view text) {
    std::string_view s = text;
    // Characters stripped in front, added back so that an error position counts from the start of
    // the caller's text: the `g` in `{g}` is reported at 2.
    std::size_t prefix = 0;
    if (s.size() >= 9 && (s.substr(0, 9) == "urn:uuid:" || s.substr(0, 9) == "URN:UUID:")) {
        s.remove_prefix(9);
        prefix = 9;
    } else if (s.size() >= 2 && s.front() == '{' && s.back() == '}') {
        s = s.substr(1, s.size() - 2);
        prefix = 1;
    }
    if (auto bad = first_bad_char(s)) {
        return Err(fmt::format(
            "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `{}` at {}",
            std::string(1, s[bad - 1]), bad + prefix));
    }
    std::string hex;
    if (s.find('-') == std::string_view::npos) {
        if (s.size() != 32)
            return Err(fmt::format("invalid length: expected length 32 for simple format, found {}", s.size()));
        hex = s;
    } else {
        static constexpr std::size_t kGroupLen[5] = {8, 4, 4, 4, 12};
        std::size_t group = 0, start = 0;
        // Goes one step past the last character, because no hyphen follows the final group to
        // close it.
        for (std::size_t i = 0; i <= s.size(); ++i) {
            if (i != s.size() && s[i] != '-') continue;
            if (group >= 5) return Err(fmt::format("invalid group count: expected 5, found {}", group + 1));
            std::size_t len = i - start;
            if (len != kGroupLen[group]) {
                return Err(fmt::format("invalid group length in group {}: expected {}, found {}", group,
                                       kGroupLen[group], len));
            }
            hex.append(s.substr(start, len));
            ++group;
            start = i + 1;
        }
        if (group != 5) return Err(fmt::format("invalid group count: expected 5, found {}", group));
    }
    std::array<std::uint8_t, 16> b{};
    // Either branch leaves exactly 32 hex digits here, two to a byte: `7f` gives 7 * 16 + 15 =
    // 127.
    for (int i = 0; i < 16; ++i) b[i] = static_cast<std::uint8_t>(hex_value(hex[2 * i]) * 16 + hex_value(hex[2 * i + 1]));
    return Uuid(b);
}

std::string Uuid::to_string() const {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kDigits[bytes_[i] >> 4]);
        out.push_back(kDigits[bytes_[i] & 15]);
    }
    return out;
}

bool Uuid::is_nil() const {
    for (auto b : bytes_)
        if (b) return false;
    return true;
}

}  // namespace kessa::base

std::size_t std::hash<kessa::base::Uuid>::operator()(const kessa::base::Uuid& u) const noexcept {
    std::size_t h = 0;
    // Byte order counts: 1, 2 gives 133 after two steps, 2, 1 gives 263. Overflow wraps, as
    // unsigned arithmetic defines.
    for (auto b : u.bytes()) h = h * 131 + b;
    return h;
}
