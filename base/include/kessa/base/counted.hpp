#pragma once
// A count with its noun, the one rule for every count shown to a person: "1 file", "2 files",
// "0 files".
#include <cstdint>
#include <string>
#include <string_view>

namespace kessa::base {

// `one` for exactly one, `many` for every other count, none included.
constexpr std::string_view noun_for(std::uint64_t count, std::string_view one, std::string_view many) {
    return count == 1 ? one : many;
}

// The count in decimal, a space and its noun.
inline std::string counted(std::uint64_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(noun_for(count, one, many));
}

}  // namespace kessa::base
