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

// The end of `text` within `max_bytes`: from the first line start in that reach, or, when the
// last line alone is longer, from its first whole character there.
std::string_view utf8_tail_lines(std::string_view text, std::size_t max_bytes);

// `text` in double quotes with backslash escapes: quotation mark, backslash, tab, carriage return,
// line feed and NUL by name, other control characters (C0, DEL and C1) as \u{hex}.
std::string escaped_quote(std::string_view text);

// `text` lower-cased for matching against tables of lower-case ASCII words: ASCII letters are
// lowered, and so are the only two non-ASCII characters whose full lower case holds ASCII
// (U+0130 becomes "i" and U+0307, the Kelvin sign U+212A becomes "k"). Every other character
// stays non-ASCII either way and cannot take part in a match, so it is kept as it is.
std::string lower_for_matching(std::string_view text);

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
