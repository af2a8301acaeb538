/*
 * Concatenates strings with a separator between neighbours; no parts give an empty string, and
 * empty parts keep their separators.
 */
#include "kessa/base/join.hpp"

namespace kessa::base {

std::string join(std::span<const std::string> parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

}  // namespace kessa::base
