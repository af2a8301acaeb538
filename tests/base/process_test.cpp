/*
 * Checks starting child processes, moving data through their pipes and building their
 * environments. run_process does the whole job in one call; spawn_process, pump_streams and
 * reap_child are called in that order where a test has to look between the steps. The children are
 * real programs, many of them short sh scripts, so the results rest on actual signals, pipes and
 * exit codes. The environment tests use both a fixed list and the environment of this process.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include <sys/syscall.h>
#include <unistd.h>

#include "kessa/base/environment.hpp"
#include "kessa/base/process.hpp"

using namespace kessa::base;
using namespace std::chrono_literals;

TEST(Process, PipesInputOutputAndStatus) {
    ProcessOptions opt;
    opt.input = "hello\nworld\n";
    auto r = run_process({"sh", "-c", "tr a-z A-Z; echo oops >&2; exit 3"}, opt);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->out, "HELLO\nWORLD\n");
    EXPECT_EQ(r->err, "oops\n");
    EXPECT_EQ(r->exit_code, 3);
    EXPECT_FALSE(r->timed_out);
}

TEST(Process, ChildStartsClean) {
    // An ignored SIGINT and an open descriptor of ours must not reach the child.
    auto old = std::signal(SIGINT, SIG_IGN);
    ProcessOptions opt;
    opt.env = std::vector<std::string>{"ONLY=this"};
    opt.cwd = "/";
    auto r = run_process({"/bin/sh", "-c",
                          "grep SigIgn /proc/self/status; ls /proc/self/fd | wc -l; pwd; echo \"$ONLY${HOME:-}\""},
                         opt);
    // Restored before the assertions, since a failing ASSERT returns from the test at once.
    std::signal(SIGINT, old);
    ASSERT_TRUE(r.ok()) << r.error();
    auto tab = r->out.find('\t'), nl = r->out.find('\n');
    ASSERT_NE(nl, std::string::npos);
    // SigIgn is a hexadecimal mask in which signal n has bit n - 1; SIGINT is 2, so the bit tested
    // has the value 2.
    auto ignored = std::stoull(r->out.substr(tab + 1, nl - tab - 1), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGINT - 1)), 0u);
    // `this` with nothing after it shows that env replaces the environment: an inherited HOME
    // would follow it.
    EXPECT_EQ(r->out.substr(nl + 1), "4\n/\nthis\n");  // descriptors 0, 1, 2 and ls's own
}

TEST(Process, TimeLimitKillsTheGroup) {
    ProcessOptions opt;
    opt.timeout = 300ms;
    // The grandchild keeps the output pipe open; the whole group must go.
    auto r = run_process({"sh", "-c", "sleep 30 & sleep 30"}, opt);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->timed_out);
    EXPECT_FALSE(r->success());
    EXPECT_EQ(r->term_signal, SIGKILL);
}

TEST(Process, ChildThatStopsReadingInput) {
    ProcessOptions opt;
    opt.input = std::string(4 << 20, 'x');  // far more than a pipe holds
    // `true` exits without reading, so the writes run into a closed pipe.
    auto r = run_process({"true"}, opt);
    ASSERT_TRUE(r.ok());  // no SIGPIPE, no hang
    EXPECT_EQ(r->exit_code, 0);
}

TEST(Process, MissingProgramIsAnError) {
    auto r = run_process({"kessa-no-such-program-here"});
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("kessa-no-such-program-here"), std::string::npos);
}

TEST(Process, MissingProgramNamesItAndTheReason) {
    auto r = spawn_process({"/nonexistent/kessa-agent"});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "cannot start /nonexistent/kessa-agent: No such file or directory");
}

// The steps one by one: a child that floods standard error before it writes anything else must
// still deliver both streams whole, and its input must reach it.
TEST(Process, PumpDrainsBothStreamsIntoSinks) {
    // 1048576 bytes overfill a default pipe, so a pump that first read standard output to its end
    // would hang: the child could not get as far as cat. cat in turn ends once its input is
    // closed, so streams_ended also shows that the pump closed it.
    auto child = spawn_process({"sh", "-c", "head -c 1048576 /dev/zero >&2; cat; exit 5"});
    ASSERT_TRUE(child.ok()) << child.error();
    std::string out;
    std::size_t err_bytes = 0;
    std::string_view input = "prompt text";
    StreamSinks sinks{[&](std::string_view b) { out += b; }, [&](std::string_view b) { err_bytes += b.size(); }};
    EXPECT_EQ(pump_streams(*child, input, sinks), PumpEnd::streams_ended);
    // The view is advanced as input is written; empty means nothing was left over.
    EXPECT_TRUE(input.empty());
    EXPECT_EQ(out, "prompt text");
    EXPECT_EQ(err_bytes, 1048576u);
    auto end = reap_child(child->pid, true);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->code(), 5);
}

// A leftover grandchild holds the pipes after the child exits: a wake descriptor (here the
// child's pidfd) and a deadline end the pump instead of a wait for the grandchild.
TEST(Process, PumpStopsOnWakeAndDeadline) {
    auto child = spawn_process({"sh", "-c", "sleep 30 & echo started; exit 4"});
    ASSERT_TRUE(child.ok()) << child.error();
    // A pidfd becomes readable when its process ends, which is what wakes the pump.
    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, child->pid, 0)));
    ASSERT_GE(pidfd.get(), 0);
    std::string out;
    std::string_view input;
    StreamSinks sinks{[&](std::string_view b) { out += b; }, {}};
    EXPECT_EQ(pump_streams(*child, input, sinks, std::nullopt, pidfd.get()), PumpEnd::woken);
    // No waiting is needed, since the wake already means that the child has ended; the result can
    // be dereferenced on that ground.
    EXPECT_EQ(reap_child(child->pid, false)->code(), 4);
    const auto start = std::chrono::steady_clock::now();
    // The same pipes are pumped again without a wake descriptor. sleep still holds them open, so
    // the deadline is what ends the call.
    EXPECT_EQ(pump_streams(*child, input, sinks, start + 200ms), PumpEnd::deadline_passed);
    EXPECT_EQ(out, "started\n");
    ::kill(-child->pid, SIGKILL);
}

TEST(Process, ReapReportsTheEndingSignal) {
    auto child = spawn_process({"sleep", "30"});
    ASSERT_TRUE(child.ok());
    // With false the call does not wait, and a running child gives an empty result.
    EXPECT_FALSE(reap_child(child->pid, false));
    ::kill(child->pid, SIGTERM);
    auto end = reap_child(child->pid, true);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->term_signal, SIGTERM);
    // For a child ended by a signal, code() gives the signal number, here 15.
    EXPECT_EQ(end->code(), SIGTERM);
}

TEST(Environment, AddsReplacesAndLeavesOutByPrefix) {
    const char* const from[] = {"PATH=/bin", "GIT_DIR=/elsewhere", "GIT_CONFIG_COUNT=1", "GITHUB=kept", "HOME=/old",
                                "NOEQUALS", nullptr};
    const std::string_view prefixes[] = {"GIT_"};
    // `GIT_` drops GIT_DIR and GIT_CONFIG_COUNT but not GITHUB, which lacks the underscore. It
    // applies to the inherited entries alone, so the added GIT_TERMINAL_PROMPT stays. The old HOME
    // is removed and the new one appended, which moves it behind the kept entries.
    EXPECT_EQ(environment_with({{"HOME", "/new"}, {"GIT_TERMINAL_PROMPT", "0"}}, prefixes, from),
              (std::vector<std::string>{"PATH=/bin", "GITHUB=kept", "NOEQUALS", "HOME=/new", "GIT_TERMINAL_PROMPT=0"}));
    EXPECT_EQ(environment_with({}, {}, from).size(), 6u);
}

TEST(Environment, AChildSeesThisProcesssEnvironmentWithTheAdditions) {
    ProcessOptions opt;
    opt.env = environment_with({{"KESSA_ENV_TEST", "added"}, {"PATH", "/usr/bin:/bin"}});
    auto r = run_process({"/usr/bin/env"}, opt);
    ASSERT_TRUE(r.ok()) << r.error();
    // The leading line break rules out a match at the end of a longer variable name.
    EXPECT_NE(r->out.find("\nKESSA_ENV_TEST=added\n"), std::string::npos) << r->out;
    EXPECT_NE(r->out.find("\nPATH=/usr/bin:/bin\n"), std::string::npos) << r->out;
    if (const char* home = std::getenv("HOME")) {
        EXPECT_NE(r->out.find(std::string("HOME=") + home + "\n"), std::string::npos);
    }
}
