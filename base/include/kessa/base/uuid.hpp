#pragma once
// Uuid: a 128-bit identifier; random version 4 for new ids, hyphenated lower-case text.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "kessa/base/result.hpp"

namespace kessa::base {

class Uuid {
public:
    constexpr Uuid() = default;  // the nil UUID
    explicit constexpr Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

    static Uuid random();
    // Reads hyphenated, 32 bare hex digits, braced or "urn:uuid:" text in either letter case.
    // The error text names what is wrong ("invalid length: ...", "invalid character: ...").
    static Result<Uuid, std::string> parse(std::string_view text);

    std::string to_string() const;  // hyphenated, lower case, 36 characters
    bool is_nil() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace kessa::base

template <>
struct std::hash<kessa::base::Uuid> {
    std::size_t operator()(const kessa::base::Uuid& u) const noexcept;
};
