/*
 * Checks UUID creation and parsing, then the UTF-8 helpers for validation, repair, trimming,
 * shortening and quoting. Parsing is tested both by the canonical text it leads back to and by the
 * exact message for each kind of fault. The shortening helpers differ in their unit: one limit
 * counts characters, the other bytes.
 */
#include <gtest/gtest.h>

#include <set>

#include "kessa/base/utf8.hpp"
#include "kessa/base/uuid.hpp"

using namespace kessa::base;

TEST(Uuid, RandomIsVersion4LowerCase) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        auto text = Uuid::random().to_string();
        ASSERT_EQ(text.size(), 36u);
        // Index 14 comes after 8 digits, a hyphen, 4 digits and a hyphen, so it starts the third
        // group, where the version stands.
        EXPECT_EQ(text[14], '4');
        // Index 19 starts the fourth group. Its top two bits are fixed at 10, which leaves 8, 9, a
        // or b.
        EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos);
        EXPECT_EQ(text.find_first_of("ABCDEF"), std::string::npos);
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(Uuid, ReadsStandardFormsAndNamesTheFault) {
    const std::string canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";
    for (const char* form : {"67e55044-10b1-426f-9247-bb680e5fe0c8", "67E55044-10B1-426F-9247-BB680E5FE0C8",
                             "67e5504410b1426f9247bb680e5fe0c8", "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
                             "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
        auto u = Uuid::parse(form);
        ASSERT_TRUE(u.ok()) << form;
        EXPECT_EQ(u->to_string(), canonical);
    }
    struct Case {
        const char* text;
        // Text without hyphens is judged by its length, text with them by its groups. In the fifth
        // row the first two groups have 7 and 5 digits, and the first fault is the one named.
        // Groups are numbered from 0, but the position of a bad character counts from 1.
        const char* error;
    } bad[] = {
        {"", "invalid length: expected length 32 for simple format, found 0"},
        {"67e55044", "invalid length: expected length 32 for simple format, found 8"},
        {"67e55044-10b1-426f-9247", "invalid group count: expected 5, found 4"},
        {"67e55044-10b1-426f-9247-bb680e5fe0c8-1", "invalid group count: expected 5, found 6"},
        {"67e5504-410b1-426f-9247-bb680e5fe0c8", "invalid group length in group 0: expected 8, found 7"},
        {"67e55044-10b1-426f-9247-bb680e5fe0cz",
         "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `z` at 36"},
    };
    for (const auto& c : bad) {
        auto u = Uuid::parse(c.text);
        ASSERT_FALSE(u.ok()) << c.text;
        EXPECT_EQ(u.error(), c.error);
    }
}

TEST(Utf8, ValidationLossyAndTrim) {
    EXPECT_TRUE(is_valid_utf8("plain \xc3\xa9 \xf0\x9f\x98\x80"));
    for (const char* bad : {"\xff", "\xc3", "\xed\xa0\x80" /* surrogate */, "\xc0\xaf" /* overlong */, "\xf4\x90\x80\x80"})
        EXPECT_FALSE(is_valid_utf8(bad)) << bad;
    // The bytes ef bf bd are U+FFFD, the replacement character.
    EXPECT_EQ(to_utf8_lossy("a\xffz"), "a\xef\xbf\xbdz");
    EXPECT_EQ(to_utf8_lossy("a\xe2\x82z"), "a\xef\xbf\xbdz");  // one replacement for a cut sequence
    EXPECT_EQ(to_utf8_lossy("\xc3\xa9"), "\xc3\xa9");
    // The text starts with a no-break space and has an ideographic space before its line end; the
    // blanks around `=` stay.
    EXPECT_EQ(trim_unicode_whitespace("\xc2\xa0\t key = v \xe3\x80\x80\r\n"), "key = v");
    EXPECT_EQ(trim_unicode_whitespace("\xe2\x80\x8b" "x"), "\xe2\x80\x8bx");  // zero-width space is not white space
    EXPECT_EQ(trim_unicode_whitespace("   "), "");
    EXPECT_EQ(trim_ascii_whitespace("\t a b \n"), "a b");
}

TEST(Utf8, PrefixCountsCharactersNotBytes) {
    struct Case {
        const char* text;
        std::size_t max;
        const char* prefix;
    } cases[] = {
        {"abc", 2, "ab"},
        {"abc", 5, "abc"},
        {"\xc3\xa9t\xc3\xa9", 2, "\xc3\xa9t"},
        {"\xf0\x9f\x98\x80\xf0\x9f\x98\x80", 1, "\xf0\x9f\x98\x80"},
        {"a\xff" "b", 2, "a\xff"},  // an invalid byte is one character
        {"", 3, ""},
        {"abc", 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_prefix(c.text, c.max), c.prefix) << c.text;
}

TEST(Utf8, TailKeepsWholeLinesElseWholeCharacters) {
    struct Case {
        const char* text;
        // A limit in bytes. The last 8 bytes of the first text start inside `two`, so that line
        // goes and `three` is left. The last 3, `ree`, hold no line break, so the partial line is
        // kept. In the fifth row the last 3 bytes start in the middle of a letter, and that stray
        // byte is dropped.
        std::size_t max;
        const char* tail;
    } cases[] = {
        {"one\ntwo\nthree", 100, "one\ntwo\nthree"},
        {"one\ntwo\nthree", 9, "two\nthree"},     // starts exactly at a line
        {"one\ntwo\nthree", 8, "three"},           // a cut line is dropped whole
        {"one\ntwo\nthree", 3, "ree"},             // the last line alone is longer
        {"a\xc3\xa9\xc3\xa9", 3, "\xc3\xa9"},      // never half a character
        {"abc", 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_tail_lines(c.text, c.max), c.tail) << c.text << " " << c.max;
}

TEST(Utf8, EscapedQuoteNamesQuotesBackslashesAndControls) {
    EXPECT_EQ(escaped_quote("boom"), "\"boom\"");
    EXPECT_EQ(escaped_quote("a\"b\\c\n\t\r"), R"("a\"b\\c\n\t\r")");
    // The length is given because the text holds a NUL, at which a plain C string would end.
    EXPECT_EQ(escaped_quote(std::string_view("\x01\x7f\0", 3)), R"("\u{1}\u{7f}\0")");
    // U+0085 is a control character of two bytes and is escaped as one; the letter after it stays.
    EXPECT_EQ(escaped_quote("\xc2\x85\xc3\xa9"), "\"\\u{85}\xc3\xa9\"");
}
