// The command tables and the client's small readers, without a process.
#include <gtest/gtest.h>

#include <set>

#include "commands/groups.hpp"
#include "integers.hpp"
#include "kessa/protocol/method.hpp"
#include "log_writer.hpp"

using namespace kessa::cli;

// Checks that commands and protocol methods match one to one. A failed insert exposes a method
// used twice, and the final size comparison exposes a method that has no command.
TEST(CommandTable, OneCommandPerMethod) {
    std::set<kessa::protocol::Method> seen;
    std::size_t count = 0;
    auto note = [&](const Command& c) {
        ++count;
        EXPECT_TRUE(seen.insert(c.method).second) << kessa::protocol::wire_name(c.method);
        // Fresh sets for each command: ids and letters must be unique within one command but may
        // be reused by another.
        std::set<std::string_view> ids, letters;
        for (const auto& a : c.args) {
            EXPECT_TRUE(ids.insert(a.id).second) << c.word << " " << a.id;
            if (a.short_letter) {
                // The view points at the letter inside the table entry, so `a` has to remain a
                // reference; with a copy the set would hold dangling views.
                EXPECT_TRUE(letters.insert(std::string_view(&a.short_letter, 1)).second) << c.word;
            }
            EXPECT_NE(a.short_letter, 'h') << "taken by help";
        }
    };
    // Ping belongs to no group, so it is noted separately.
    note(commands::kPing);
    for (const Group* g : commands::kGroups)
        for (const auto& c : g->commands) note(c);
    EXPECT_EQ(count, seen.size());
    EXPECT_EQ(seen.size(), kessa::protocol::all_methods().size());
}

TEST(Integers, CountsAndPriorities) {
    // Turns the value or the error into one string, so both kinds of outcome compare in the same
    // way.
    auto count = [](std::string_view w) {
        auto r = parse_count(w);
        return r ? std::to_string(*r) : r.error();
    };
    auto priority = [](std::string_view w) {
        auto r = parse_priority(w);
        return r ? std::to_string(*r) : r.error();
    };
    EXPECT_EQ(count("0"), "0");
    EXPECT_EQ(count("+0010"), "10");
    // The largest unsigned 64-bit value is accepted and the next number is refused.
    EXPECT_EQ(count("18446744073709551615"), "18446744073709551615");
    EXPECT_EQ(count("18446744073709551616"), "number too large to fit in target type");
    EXPECT_EQ(count("99999999999999999999"), "number too large to fit in target type");
    EXPECT_EQ(count("+"), "invalid digit found in string");
    EXPECT_EQ(count("++1"), "invalid digit found in string");
    // A count takes no minus sign, not even before zero, while a priority accepts "-0" as 0.
    EXPECT_EQ(count("-0"), "invalid digit found in string");
    EXPECT_EQ(count(""), "cannot parse integer from empty string");
    EXPECT_EQ(priority("-0"), "0");
    EXPECT_EQ(priority("+007"), "7");
    EXPECT_EQ(priority("-2147483648"), "-2147483648");
    EXPECT_EQ(priority("2147483648"), "2147483648 is not in -2147483648..=2147483647");
    // A number that fits 64 bits but not 32 gets the range message. One step further, at
    // -9223372036854775809, the text no longer fits 64 bits and the message changes.
    EXPECT_EQ(priority("-9223372036854775808"), "-9223372036854775808 is not in -2147483648..=2147483647");
    EXPECT_EQ(priority("-9223372036854775809"), "number too small to fit in target type");
    EXPECT_EQ(priority("9223372036854775808"), "number too large to fit in target type");
    EXPECT_EQ(priority("1e3"), "invalid digit found in string");
}

TEST(LevelFilter, DirectivesByModule) {
    std::vector<std::string> problems;
    // The bare level is the default, spaces around entries are dropped, and the last two entries
    // are malformed, so they are reported and skipped.
    auto f = parse_level_filter(" warn , kessa_core=debug,kessa_core::audit=off,=info,x=", problems);
    EXPECT_EQ(f.level_for("kessa_platform::dirs"), spdlog::level::warn);
    EXPECT_EQ(f.level_for("kessa_core"), spdlog::level::debug);
    EXPECT_EQ(f.level_for("kessa_core::queue"), spdlog::level::debug);
    // The more specific module entry wins over kessa_core=debug. A name matches only up to a "::"
    // boundary, which is why kessa_corex falls back to warn.
    EXPECT_EQ(f.level_for("kessa_core::audit"), spdlog::level::off);
    EXPECT_EQ(f.level_for("kessa_corex"), spdlog::level::warn);
    EXPECT_EQ(f.lowest(), spdlog::level::debug);
    EXPECT_EQ(problems, (std::vector<std::string>{
                            "ignoring SPDLOG_LEVEL entry \"=info\": no module before \"=\"",
                            "ignoring SPDLOG_LEVEL entry \"x=\": unknown level \"\"",
                        }));
    problems.clear();
    EXPECT_EQ(parse_level_filter("", problems).level_for("any"), spdlog::level::err);
    EXPECT_TRUE(problems.empty());
}
