/*
 * Puts a backslash before each backslash or double quote, so a path stays inside its quoted
 * string.
 */
#include "kessa/core/sbpl_escape.hpp"

namespace kessa::core {

std::string escape_sbpl_path(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace kessa::core
