#include <gtest/gtest.h>

#include <unistd.h>

#include "kessa/base/proc.hpp"

namespace proc = kessa::base::proc;

TEST(Proc, ParentInStatReadsTheFieldAfterTheLastParenthesis) {
    struct Case {
        std::string_view stat;
        std::optional<std::uint32_t> parent;
    };
    const Case cases[] = {
        {"42 (bash) S 17 42 42 0 -1", 17},
        {"42 (a) b) (c) R 9 1 1", 9},  // a name with blanks and parentheses
        {"42 (x) S 0 0", 0},
        {"42 (x) S", std::nullopt},
        {"42 (x) S -3 1", std::nullopt},
        {"42 x S 1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(proc::parent_in_stat(c.stat), c.parent) << c.stat;
}

TEST(Proc, ParentPidOfARunningProcessAndOfNone) {
    EXPECT_EQ(proc::parent_pid(static_cast<std::uint32_t>(::getpid())), static_cast<std::uint32_t>(::getppid()));
    EXPECT_EQ(proc::parent_pid(0), std::nullopt);
    EXPECT_EQ(proc::parent_pid(INT32_MAX), std::nullopt);
}
