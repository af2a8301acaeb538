/*
 * Checks, repairs, cuts, trims and quotes UTF-8 text. sequence_at decodes one character or
 * measures one invalid run, and validation, lossy conversion, prefixes and Unicode trimming step
 * through the text with it. The other functions work on bytes directly. Functions that return a
 * string_view give a slice of their argument, so the caller's bytes must outlive the result.
 */
#include "kessa/base/utf8.hpp"

#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace kessa::base {
namespace {

// Length of the valid sequence at `i`, or the length of its maximal invalid subpart negated
// (at least 1), following the Unicode recommendation for replacement.
int sequence_at(std::string_view s, std::size_t i, char32_t* cp = nullptr) {
    auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    std::uint8_t c = b(i);
    if (c < 0x80) {
        if (cp) *cp = c;
        return 1;
    }
    int need;
    // Bounds for the next byte, narrowed below for the second byte only. E0 and F0 raise the lower
    // bound to shut out overlong forms, ED lowers the upper one to shut out surrogates, and F4
    // lowers it to stop at U+10FFFF.
    std::uint8_t lo = 0x80, hi = 0xBF;
    char32_t v;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
        v = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        v = c & 0x0F;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        v = c & 0x07;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return -1;
    }
    for (int k = 1; k <= need; ++k) {
        // The k bytes before this one were a good start, so they form the invalid run. E2 82
        // followed by 'A' gives -2, and 'A' is then read afresh.
        if (i + k >= s.size()) return -k;
        std::uint8_t t = b(i + k);
        if (t < lo || t > hi) return -k;
        lo = 0x80;
        hi = 0xBF;
        v = (v << 6) | (t & 0x3F);
    }
    if (cp) *cp = v;
    return need + 1;
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The space separators (general category Zs) and the tab.
bool is_space_or_tab(char32_t c) {
    return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Trims whole characters from both ends for as long as `trimmed` accepts them. An invalid sequence
// counts as content and stops the trimming.
std::string_view trim_where(std::string_view s, bool (*trimmed)(char32_t)) {
    // Leading: decode forward.
    std::size_t start = 0;
    while (start < s.size()) {
        char32_t cp = 0;
        int n = sequence_at(s, start, &cp);
        if (n < 0 || !trimmed(cp)) break;
        start += n;
    }
    // Trailing: step back to the start of each character.
    std::size_t end = s.size();
    while (end > start) {
        std::size_t k = end - 1;
        while (k > start && (static_cast<std::uint8_t>(s[k]) & 0xC0) == 0x80) --k;
        char32_t cp = 0;
        int n = sequence_at(s, k, &cp);
        // The character must end exactly at `end`. In "a", space, 80 the step back lands on the
        // space, whose length of 1 does not reach the end, so the stray byte is kept.
        if (n < 0 || k + n != end || !trimmed(cp)) break;
        end = k;
    }
    return s.substr(start, end - start);
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        // Most text is ASCII: skip it eight bytes at a time (megabytes of terminal text are checked
        // on every session save).
        for (std::uint64_t word; i + 8 <= s.size(); i += 8) {
            // memcpy reads the word at any alignment. The mask tests the top bit of each byte, so
            // byte order does not matter.
            std::memcpy(&word, s.data() + i, 8);
            if (word & 0x8080808080808080ull) break;
        }
        if (i == s.size()) break;
        // Reached at a word with a non-ASCII byte or with fewer than eight bytes left; after one
        // character the fast path is tried again.
        int n = sequence_at(s, i);
        if (n < 0) return false;
        i += n;
    }
    return true;
}

std::string to_utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        int n = sequence_at(s, i);
        if (n > 0) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            // U+FFFD, one for each invalid run and not for each byte: 'a' E2 82 'b' becomes 'a',
            // one mark, 'b'.
            out.append("\xEF\xBF\xBD");
            i += -n;
        }
    }
    return out;
}

// Counts code points, not bytes. An invalid run counts as one, just as to_utf8_lossy would turn it
// into one mark.
std::string_view utf8_prefix(std::string_view s, std::size_t max_chars) {
    std::size_t end = 0;
    for (std::size_t count = 0; end < s.size() && count < max_chars; ++count) {
        int n = sequence_at(s, end);
        end += n > 0 ? n : -n;
    }
    return s.substr(0, end);
}

// Keeps at most max_bytes from the end and moves the start forward to a line start if a newline
// follows. For "one\ntwo\nthree" and 7 bytes the cut falls at offset 6, inside "two", so the
// result is "three". Without a later newline the cut stays within the line and only skips
// continuation bytes, so no character is split.
std::string_view utf8_tail_lines(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    std::size_t start = text.size() - max_bytes;
    // The text is longer than max_bytes here, so start is at least 1. A newline just before it
    // means the cut already falls on a line start.
    if (text[start - 1] != '\n')
        if (const auto newline = text.find('\n', start); newline != std::string_view::npos) start = newline + 1;
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
    return text.substr(start);
}

// Lowers ASCII letters and the two other characters whose lowercase form contains an ASCII letter:
// U+0130 becomes 'i' with a combining dot, and the Kelvin sign U+212A becomes 'k'. The rest is
// copied. Both change the byte length, so offsets in the result do not fit the original text.
std::string lower_for_matching(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c - 'A' + 'a');
        } else if (text.substr(i, 2) == "\xC4\xB0") {
            out += "i\xCC\x87";
            i += 1;
        } else if (text.substr(i, 3) == "\xE2\x84\xAA") {
            out += 'k';
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::string_view trim_unicode_whitespace(std::string_view s) { return trim_where(s, is_unicode_space); }

std::string_view trim_spaces_and_tabs(std::string_view s) { return trim_where(s, is_space_or_tab); }

std::string_view trim_ascii_whitespace(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

std::string escaped_quote(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{{{:x}}}", c);
                } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0 &&
                           static_cast<unsigned char>(text[i + 1]) >= 0x80) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[++i]));  // U+0080..U+009F
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace kessa::base
