#pragma once
// Counting characters as a person sees them: a letter with its accents, an emoji with its
// modifiers, a flag or "\r\n" is one character (an extended grapheme cluster), not several.
#include <cstddef>
#include <string_view>

namespace kessa::base {

// The first `n` characters of UTF-8 `text`, never cutting one in two; the whole text when it has
// fewer. Invalid sequences each count as one character.
std::string_view first_graphemes(std::string_view text, std::size_t n);

}  // namespace kessa::base
