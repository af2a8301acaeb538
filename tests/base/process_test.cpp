#include <gtest/gtest.h>

#include <csignal>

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
    std::signal(SIGINT, old);
    ASSERT_TRUE(r.ok()) << r.error();
    auto tab = r->out.find('\t'), nl = r->out.find('\n');
    ASSERT_NE(nl, std::string::npos);
    auto ignored = std::stoull(r->out.substr(tab + 1, nl - tab - 1), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGINT - 1)), 0u);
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
    auto r = run_process({"true"}, opt);
    ASSERT_TRUE(r.ok());  // no SIGPIPE, no hang
    EXPECT_EQ(r->exit_code, 0);
}

TEST(Process, MissingProgramIsAnError) {
    auto r = run_process({"kessa-no-such-program-here"});
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("kessa-no-such-program-here"), std::string::npos);
}
