/*
 * Checks three text helpers against fixed strings: cutting after n user-visible characters,
 * lowering case for matching, and joining parts. Non-ASCII text is spelled as UTF-8 bytes, so the
 * comparison does not depend on the source encoding.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kessa/base/graphemes.hpp"
#include "kessa/base/join.hpp"
#include "kessa/base/utf8.hpp"

using namespace kessa::base;

TEST(Graphemes, FirstCharactersKeepClustersWhole) {
    const std::string e_acute = "e\xCC\x81";                                  // e + combining acute
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9";  // man ZWJ woman
    const std::string flag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";                // regional D + E
    struct Case {
        std::string text;
        // Counts whole clusters: the joined man and woman are 11 bytes and three code points, yet
        // n = 1 returns them complete. Four regional letters make two flags.
        std::size_t n;
        std::string expected;
    } cases[] = {
        {"hello", 3, "hel"},
        {"hi", 5, "hi"},
        {"", 4, ""},
        {"abc", 0, ""},
        {"ab" + e_acute + "cd", 3, "ab" + e_acute},   // the mark after the third byte joins it
        {e_acute + e_acute, 1, e_acute},
        {family + "x", 1, family},
        {flag + flag, 1, flag},
        {"a\r\nb", 2, "a\r\n"},                        // CR LF is one character
        {"\xC3\xA9t\xC3\xA9", 2, "\xC3\xA9t"},
    };
    for (const auto& c : cases) EXPECT_EQ(first_graphemes(c.text, c.n), c.expected) << c.text << " n=" << c.n;
}

TEST(LowerForMatching, LowersAsciiAndTheTwoSpecialCharacters) {
    EXPECT_EQ(lower_for_matching("Id_RSA.PEM"), "id_rsa.pem");
    EXPECT_EQ(lower_for_matching("G\xC4\xB0T"), "gi\xCC\x87t");
    // The Kelvin sign becomes a plain k. The literal is split because E is a hex digit and would
    // extend the escape.
    EXPECT_EQ(lower_for_matching("\xE2\x84\xAA" "EY"), "key");
    EXPECT_EQ(lower_for_matching("\xC3\x89t\xC3\xA9"), "\xC3\x89t\xC3\xA9");  // other letters kept as written
}

TEST(Join, PutsTheSeparatorBetweenEachTwo) {
    struct Case {
        std::vector<std::string> parts;
        std::string_view separator;
        std::string expected;
    } cases[] = {
        {{}, ", ", ""},
        {{"one"}, ", ", "one"},
        {{"a", "b", "c"}, ", ", "a, b, c"},
        {{"", "b", ""}, " ", " b "},  // empty parts still get their separators
        {{"x", "y"}, "", "xy"},
    };
    for (const auto& c : cases) EXPECT_EQ(join(c.parts, c.separator), c.expected) << c.expected;
}
