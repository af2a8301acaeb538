/*
 * Checks the conversion between timestamps and RFC 3339 text in both directions. Each formatted
 * case is also read back, so the two functions must agree; further cases cover offsets, looser
 * spellings, malformed text and the limits of the range.
 */
#include <gtest/gtest.h>

#include "kessa/base/time.hpp"

using namespace kessa::base;
using namespace std::chrono;

TEST(Time, FormatsFewestExactFractionDigits) {
    const Timestamp base = sys_days{2026y / December / 14} + 9h + 5min + 7s;
    struct Case {
        nanoseconds extra;
        // The fraction takes 0, 3, 6 or 9 digits, the shortest that loses nothing: 120 ms gives
        // `.120` and 5 ns needs nine.
        const char* z;
    } cases[] = {
        {0ns, "2026-12-14T09:05:07Z"},
        {120ms, "2026-12-14T09:05:07.120Z"},
        {1us, "2026-12-14T09:05:07.000001Z"},
        {123456us, "2026-12-14T09:05:07.123456Z"},
        {5ns, "2026-12-14T09:05:07.000000005Z"},
        {999999999ns, "2026-12-14T09:05:07.999999999Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_rfc3339(base + c.extra), c.z);
        std::string plus = c.z;
        plus.replace(plus.size() - 1, 1, "+00:00");
        EXPECT_EQ(format_rfc3339(base + c.extra, UtcSuffix::PlusZero), plus);
        EXPECT_EQ(parse_rfc3339(c.z), base + c.extra);
        EXPECT_EQ(parse_rfc3339(plus), base + c.extra);
    }
    EXPECT_EQ(format_rfc3339(Timestamp{}), "1970-01-01T00:00:00Z");
}

TEST(Time, ParsesOffsetsAndRefusesJunk) {
    const Timestamp utc = sys_days{2026y / January / 1} + 1h;
    // The offset is subtracted: 03:30 less 2:30 is 01:00. With -05:00, 20:00 becomes 01:00 of the
    // next day.
    EXPECT_EQ(parse_rfc3339("2026-01-01T03:30:00+02:30"), utc);
    EXPECT_EQ(parse_rfc3339("2025-12-31T20:00:00-05:00"), utc);
    EXPECT_EQ(parse_rfc3339("2026-01-01t01:00:00z"), utc);
    EXPECT_EQ(parse_rfc3339("2026-01-01 01:00:00.0000000001Z"), utc);  // tenth digit dropped
    // The last three are well formed but out of range: signed 64-bit nanoseconds around 1970 reach
    // from 1677 to 2262.
    for (const char* bad : {"", "2026-01-01", "2026-01-01T01:00:00", "2026-02-30T00:00:00Z", "2026-01-01T24:00:00Z",
                            "2026-01-01T01:00:00.Z", "2026-01-01T01:00:00+0100", "2026-01-01T01:00:00Zjunk",
                            " 2026-01-01T01:00:00Z", "2263-01-01T00:00:00Z", "9999-12-31T23:59:59Z",
                            "1600-01-01T00:00:00Z"})
        EXPECT_FALSE(parse_rfc3339(bad).has_value()) << bad;
    // The ends of what a nanosecond count holds still read.
    EXPECT_EQ(parse_rfc3339("2262-01-01T00:00:00Z"), Timestamp{sys_days{2262y / January / 1}});
    EXPECT_EQ(parse_rfc3339("1678-01-01T00:00:00Z"), Timestamp{sys_days{1678y / January / 1}});
}
