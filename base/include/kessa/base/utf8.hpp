#pragma once
// UTF-8 checks and conversions for text that comes from files, sockets and terminals.
#include <cstddef>
#include <string>
#include <string_view>

namespace kessa::base {

bool is_valid_utf8(std::string_view bytes);

// Replaces every invalid sequence by U+FFFD, one replacement per maximal invalid subpart.
std::string to_utf8_lossy(std::string_view bytes);

// The first `max_chars` characters (Unicode scalar values) of `text`, never cutting one in two;
// an invalid sequence counts as one character.
std::string_view utf8_prefix(std::string_view text, std::size_t max_chars);

// `text` in double quotes with backslash escapes: quotation mark, backslash, tab, carriage return,
// line feed and NUL by name, other control characters (C0, DEL and C1) as \u{hex}.
std::string escaped_quote(std::string_view text);

// Removes leading and trailing characters of the Unicode White_Space property (ASCII blanks,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::string_view trim_unicode_whitespace(std::string_view text);

// Removes leading and trailing space separators (Unicode category Zs) and tabs; line breaks and
// other control characters stay.
std::string_view trim_spaces_and_tabs(std::string_view text);

// Removes leading and trailing ASCII white space (space, tab, line feed, carriage return,
// form feed, vertical tab).
std::string_view trim_ascii_whitespace(std::string_view text);

}  // namespace kessa::base
