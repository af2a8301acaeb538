/*
 * Shortens a text to a character limit and marks the cut with an ellipsis.
 */
#include "kessa/app/views/shown_text.hpp"

#include "kessa/base/utf8.hpp"

namespace kessa::app::views {

std::string shownLine(std::string_view text, std::size_t maxChars) {
    const std::string_view kept = base::utf8_prefix(text, maxChars);
    // Equal sizes mean nothing was cut; otherwise the ellipsis is added after the kept part.
    if (kept.size() == text.size()) return std::string(text);
    return std::string(kept) + "\u2026";
}

}  // namespace kessa::app::views
