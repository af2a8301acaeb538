/*
 * Checks base64 encoding and decoding against each other and against fixed texts, with a helper
 * that turns a decoding failure into a string so that one comparison covers both outcomes.
 */
#include <gtest/gtest.h>

#include "kessa/base/base64.hpp"

using namespace kessa::base;

namespace {
// The decoded bytes, or "error: " and the reason.
std::string decoded(std::string_view text) {
    auto r = base64_decode(text);
    return r ? *r : "error: " + r.error();
}
}  // namespace

TEST(Base64, RoundTripsEveryTailLength) {
    std::string bytes;
    for (int i = 0; i < 70; ++i) {
        EXPECT_EQ(decoded(base64_encode(bytes)), bytes) << i;
        // Lengths 0 to 69 meet each remainder modulo 3 many times. The bytes start at 200, 237,
        // 18, so values above 127 come early.
        bytes += static_cast<char>(i * 37 + 200);
    }
    EXPECT_EQ(base64_encode("foob"), "Zm9vYg==");
    EXPECT_EQ(base64_encode("fooba"), "Zm9vYmE=");
    EXPECT_EQ(base64_encode("\xfb\xff"), "+/8=");
}

TEST(Base64, DecodesStrictly) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"", ""},
        {"Zm9vYmFy", "foobar"},
        {"Zm9vYg==", "foob"},
        {"+/8=", "\xfb\xff"},
        {"Zm9vYg", "error: invalid length 6"},
        {"Zm9v\nYmFy", "error: invalid length 9"},
        {"Zm9 YmFy", "error: invalid byte 0x20 at offset 3"},
        {"Zm9v-_8=", "error: invalid byte 0x2d at offset 4"},
        {"Zm=vYmFy", "error: invalid padding at offset 2"},
        {"Zm9vY===", "error: invalid padding at offset 5"},
        {"====", "error: invalid padding at offset 0"},
        {"Zm9vYh==", "error: invalid last symbol 0x68 at offset 5"},
        {"Zm9vYmF=", "error: invalid last symbol 0x46 at offset 6"},
    };
    // In the last two rows the final symbol carries leftover bits that must be zero: h is 33
    // (100001), while g, 32, passes.
    for (const auto& c : cases) EXPECT_EQ(decoded(c.text), c.expected) << c.text;
}
