/*
 * Checks how facts about processes are found: parents, descendants and current folders. Reading a
 * stat line and walking a parent-to-children map are tested on fixed data. The remaining tests ask
 * about real processes, namely this one, its parent and a forked child, and compare the answers
 * with getpid, getppid or the folder the child has entered.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "kessa/base/proc.hpp"
#include "poll_until.hpp"
#include "temp_home.hpp"

namespace proc = kessa::base::proc;

TEST(Proc, ParentInStatReadsTheFieldAfterTheLastParenthesis) {
    struct Case {
        std::string_view stat;
        std::optional<std::uint32_t> parent;
    };
    // In the second row the name is `a) b) (c`, so cutting at the first closing parenthesis would
    // misread it; after the last one come the state and then the parent, 9. A parent of 0 is a
    // value, while a negative or absent one gives nullopt.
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
    // Far above 4194304, the limit for pids on Linux, so no process can have it.
    EXPECT_EQ(proc::parent_pid(INT32_MAX), std::nullopt);
}

TEST(Proc, DescendantsAreWalkedDepthFirstAndEachPidOnce) {
    struct Case {
        proc::ChildrenByParent children;
        std::uint32_t root;
        std::vector<std::uint32_t> expected;
    };
    // From root 1 the walk lists 2 and 3 together, then goes below 3 before 2, which gives 5 and
    // then 4. The root is left out, even when a loop leads back to it.
    const Case cases[] = {
        {{{1, {2, 3}}, {2, {4}}, {3, {5}}}, 1, {2, 3, 5, 4}},
        {{{1, {2, 3}}, {2, {4}}, {3, {5}}}, 2, {4}},
        {{{1, {2}}, {2, {3}}, {3, {1, 2}}}, 1, {2, 3}},  // a reused pid closing a loop
        {{{1, {2}}}, 9, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(proc::descendants_in(c.children, c.root), c.expected);
}

TEST(Proc, TheProcessTableHoldsThisProcessUnderItsParent) {
    const auto children = proc::children_by_parent();
    const auto siblings = children.find(static_cast<std::uint32_t>(::getppid()));
    ASSERT_NE(siblings, children.end());
    EXPECT_NE(std::find(siblings->second.begin(), siblings->second.end(), static_cast<std::uint32_t>(::getpid())),
              siblings->second.end());
    const auto below_parent = proc::descendant_pids(static_cast<std::uint32_t>(::getppid()));
    EXPECT_NE(std::find(below_parent.begin(), below_parent.end(), static_cast<std::uint32_t>(::getpid())),
              below_parent.end());
}

TEST(Proc, CurrentDirectoryOfAProcessItsRemovedFolderAndNone) {
    testing_support::TempDir dir;
    const auto folder = dir.path() / "a b";
    std::filesystem::create_directory(folder);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // pause holds the child in the folder until it is killed, and _exit keeps the copy from
        // running the parent's test cleanup.
        if (::chdir(folder.c_str()) == 0) ::pause();
        ::_exit(1);
    }
    // The child has moved once its link names the folder; until then it names ours.
    std::optional<std::string> seen;
    testing_support::pollUntil([&] { return (seen = proc::read_process_cwd(child)) == folder.string(); });
    EXPECT_EQ(seen, folder.string());
    std::filesystem::remove(folder);
    EXPECT_EQ(proc::read_process_cwd(child), std::nullopt);  // " (deleted)"
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(proc::read_process_cwd(child), std::nullopt);
    EXPECT_EQ(proc::read_process_cwd(0), std::nullopt);
    EXPECT_EQ(proc::read_process_cwd(-4), std::nullopt);
}
