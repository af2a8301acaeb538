#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "kessa/app/oversight/regex.hpp"

using kessa::app::oversight::Regex;

TEST(Regex, OptionsAndIcuSyntax) {
    EXPECT_FALSE(Regex::compile("(unclosed").has_value());
    EXPECT_THROW(Regex("[z-a]"), std::invalid_argument);

    Regex word(R"(\bkey\b)");
    EXPECT_TRUE(word.search("the key here"));
    EXPECT_FALSE(word.search("the KEY here"));
    EXPECT_TRUE(Regex(R"(\bkey\b)", Regex::caseInsensitive).search("the KEY here"));

    EXPECT_FALSE(Regex("^b").search("a\nb"));
    EXPECT_TRUE(Regex("^b", Regex::multiline).search("a\nb"));
    // \w is Unicode-aware, as in ICU: an accented letter is part of a path token.
    EXPECT_EQ(Regex(R"(/[\w]+)").findAll("see /caf\xC3\xA9 and /x"), (std::vector<std::string>{"/caf\xC3\xA9", "/x"}));
}

TEST(Regex, FindCountReplaceOverInvalidUtf8) {
    Regex digits("[0-9]+");
    const std::string text = "a1\xFF" "22b333";  // a stray byte between matches
    EXPECT_EQ(digits.findAll(text), (std::vector<std::string>{"1", "22", "333"}));
    EXPECT_EQ(digits.count(text), 3u);
    EXPECT_EQ(digits.replaceAll(text, "$1#"), "a$1#\xEF\xBF\xBD$1#b$1#");  // literal replacement, U+FFFD kept
    EXPECT_EQ(digits.replaceAll("none", "#"), "none");
}

TEST(Regex, PathologicalSearchEndsWithoutAMatch) {
    Regex nested("(a+)+b");
    const std::string text(5000, 'a');
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(nested.search(text));
    EXPECT_TRUE(nested.findAll(text).empty());
    EXPECT_EQ(nested.replaceAll(text, "x"), text);
    // Exponential backtracking would take longer than the universe's age; the budget stops it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST(Regex, OnePatternSharedByManyThreads) {
    Regex email(R"([\w.+-]+@[\w.-]+\.[a-z]{2,})");
    std::string text;
    for (int i = 0; i < 200; ++i) text += "user" + std::to_string(i) + "@example.org, ";
    std::vector<std::size_t> counts(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < counts.size(); ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) counts[t] += email.count(text);
        });
    for (auto& th : threads) th.join();
    for (auto c : counts) EXPECT_EQ(c, 200u * 20u);
}

TEST(Regex, LongTextsAreSearchedToTheirEndAcrossWindowEdges) {
    Regex key(R"((?:sk|token)[-_]?[a-zA-Z0-9]{20,})", Regex::caseInsensitive);
    const std::string secret = "sk_Zq81Xw92Ve73Ur64Ts55";
    std::string text;
    std::vector<std::size_t> at;
    // Keys just before, across and just after the edges of 64 KiB windows, and one far out.
    for (std::size_t edge : {std::size_t{65536} - 1024 - 3, std::size_t{65536} - 10, std::size_t{131072} - 1030,
                             std::size_t{4} << 20}) {
        while (text.size() < edge) text += "plain words without any key ";
        at.push_back(text.size());
        text += secret + " ";
    }
    EXPECT_EQ(key.count(text), at.size());
    const auto spans = key.spans(text);
    ASSERT_EQ(spans.size(), at.size());
    for (std::size_t i = 0; i < at.size(); ++i) {
        EXPECT_EQ(spans[i].begin, at[i]);
        EXPECT_EQ(spans[i].end, at[i] + secret.size());
    }
    EXPECT_EQ(key.replaceAll(text, "#").find(secret), std::string::npos);
}

TEST(Regex, APrefilterPassesOverWindowsThatCannotMatchAndFindsTheSame) {
    const char* pattern = R"((?:sk|token)[-_]?[a-zA-Z0-9]{20,})";
    const auto plain = Regex::compile(pattern, Regex::caseInsensitive);
    const auto filtered = Regex::compile(pattern, Regex::caseInsensitive, Regex::Prefilter{{"sk", "token"}, 20, ""});
    ASSERT_TRUE(plain && filtered);
    // Keys in upper case, across a window edge, spelt with the long s and the Kelvin sign (which
    // fold to "s" and "k"), and windows holding a needle or a long run but not both.
    std::string text;
    for (const std::string key : {"SK_ZQ81XW92VE73UR64TS55", "token-Zq81Xw92Ve73Ur64Ts55", "\xC5\xBFk_Zq81Xw92Ve73Ur64Ts55",
                                  "s\xE2\x84\xAA_Zq81Xw92Ve73Ur64Ts55", "ask about 0123456789abcdefghijKLMN",
                                  "sk_short"}) {
        while (text.size() % 65536 < 65000) text += "plain words without any key ";
        text += key + " ";
    }
    EXPECT_EQ(plain->count(text), 4u);
    const auto expected = plain->spans(text), found = filtered->spans(text);
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].begin, expected[i].begin);
        EXPECT_EQ(found[i].end, expected[i].end);
    }
}

TEST(Regex, TextASearchCouldNotFinishIsReplacedByTheMarkerWhenOneIsGiven) {
    Regex nested("(a+)+b");
    const std::string text = "start " + std::string(5000, 'a');
    EXPECT_FALSE(nested.searchAll(text).unfinished.empty());
    EXPECT_EQ(nested.replaceAll(text, "x", "[UNSCANNED]"), "[UNSCANNED]");
    EXPECT_EQ(nested.replaceAll(text, "x"), text);  // without one it is kept, as a strip wants
    // A finished search leaves nothing unfinished.
    EXPECT_TRUE(Regex("b").searchAll(text).unfinished.empty());
}
