// A confined command's life from start to end: panes of a workspace starting together, the signals
// a terminal, a window or the task reaper sends, the shell's history across restarts, and the
// kernel facilities no confined agent has a use for.
#include <gtest/gtest.h>

#include <barrier>
#include <csignal>
#include <thread>

#include <sys/syscall.h>
#include <sys/wait.h>

#include "confined_starts.hpp"

namespace headless_test {
namespace {

using Starts = ConfinedStarts;

// Waits up to 30 s for `file` to appear.
bool appears(const fs::path& file) {
    for (int i = 0; i < 1500 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return fs::exists(file);
}

// Panes of a workspace never sandboxed before start together (a restore, Convert to Sandbox on a
// split): each start prepares the same new folders of the sandbox, and every one of them starts.
TEST_F(Starts, PanesStartingTogetherAllStart) {
    constexpr int kPanes = 4, kRounds = 6;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const fs::path folder = h / ("split-" + std::to_string(round));
        fs::create_directories(folder);
        const auto p = policy(folder);
        std::vector<Ran> ran(kPanes);
        std::barrier together(kPanes);
        std::vector<std::thread> panes;
        for (int i = 0; i < kPanes; ++i)
            panes.emplace_back([&, i] {
                together.arrive_and_wait();
                ran[static_cast<std::size_t>(i)] = start("echo pane-" + std::to_string(i), p);
            });
        for (auto& pane : panes) pane.join();
        for (int i = 0; i < kPanes; ++i) {
            const Ran& r = ran[static_cast<std::size_t>(i)];
            EXPECT_EQ(r.code, 0) << "pane " << i << ": " << r.err;
            EXPECT_EQ(r.out, "pane-" + std::to_string(i) + "\n") << r.err;
        }
    }
}

// The signals a closing pane, a window and a cancelled task send reach the confined command, whose
// trap runs as it would unconfined, and the launcher ends as the command did: sent to the launcher
// itself, and to the task reaper a queued task runs under.
TEST_F(Starts, SignalsReachTheConfinedCommand) {
    struct Case {
        int signal;
        const char* name;
        bool reaper;  // sent to kessa-task-reaper above the launcher (which ends its task with SIGTERM)
    } cases[] = {
        {SIGHUP, "HUP", false}, {SIGTERM, "TERM", false}, {SIGINT, "INT", false},
        {SIGUSR1, "USR1", false}, {SIGHUP, "TERM", true}, {SIGTERM, "TERM", true},
    };
    const fs::path reaper = fs::path(KESSA_SANDBOX_EXEC).parent_path() / "kessa-task-reaper";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.reaper ? " through the task reaper" : ""));
        fs::remove(root / "ready");
        fs::remove(root / "trapped");
        const std::string script = "exec /bin/bash -c \"trap 'echo " + std::string(c.name) +
                                   " > trapped; exit 3' " + c.name + "; echo > ready; while :; do sleep 0.05; done\"";
        auto [argv, env] = launch(script, policy(), false, {});
        if (c.reaper) argv.insert(argv.begin(), reaper.string());
        kessa::base::ProcessOptions options;
        options.cwd = root;
        options.env = env;
        auto child = kessa::base::spawn_process(argv, options);
        ASSERT_TRUE(child.ok()) << child.error();
        ASSERT_TRUE(appears(root / "ready"));
        ::kill(child->pid, c.signal);
        int status = 0;
        ::waitpid(child->pid, &status, 0);
        EXPECT_EQ(readText(root / "trapped"), std::string(c.name) + "\n");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "status " << status;
    }
}

// A sandboxed shell keeps a history of its own: what it saves is there at the workspace's next
// start, beside what the user's history held when the sandbox was first used; the user's own
// history file is never written.
TEST_F(Starts, TheShellKeepsAHistoryOfItsOwn) {
    testing_support::write_file(h / ".bash_history", "echo from-the-user\n");
    const Ran saved = start("exec /bin/bash -c 'HISTFILE=~/.bash_history; set -o history; history -s echo from-the-sandbox; "
                            "history -a && echo saved'");
    EXPECT_EQ(saved.out, "saved\n") << saved.err;
    const Ran again = start("cat ~/.bash_history");
    EXPECT_EQ(again.out, "echo from-the-user\necho from-the-sandbox\n") << again.err;
    EXPECT_EQ(readText(h / ".bash_history"), "echo from-the-user\n");
}

// The kernel's keyring is no namespace's, so the calls that reach it are refused, as a kernel
// without keyrings would refuse them; so are the facilities no agent has a use for. Nothing of the
// launcher's own command line (its profile) shows as pid 1's inside.
TEST_F(Starts, TheKeyringAndWhatNoAgentNeedsAreRefused) {
    const std::string script = "import ctypes, errno\n"
                               "libc = ctypes.CDLL(None, use_errno=True)\n"
                               "for name, nr in ((\"keyctl\", " + std::to_string(SYS_keyctl) + "), (\"add_key\", " +
                               std::to_string(SYS_add_key) + "), (\"request_key\", " + std::to_string(SYS_request_key) +
                               "), (\"bpf\", " + std::to_string(SYS_bpf) + "), (\"perf_event_open\", " +
                               std::to_string(SYS_perf_event_open) + ")):\n"
                               "    r = libc.syscall(nr, 0, 0, 0, 0, 0)\n"
                               "    print(name, errno.errorcode.get(ctypes.get_errno(), \"none\") if r < 0 else \"ok\")\n";
    const Ran unconfined = run({"/usr/bin/python3", "-c", script}, h, {});
    EXPECT_EQ(unconfined.out.find("keyctl ENOSYS"), std::string::npos) << unconfined.out;
    const Ran r = start("/usr/bin/python3 -c '" + script + "'; tr -s '\\0' ' ' < /proc/1/cmdline; echo");
    EXPECT_EQ(r.out, "keyctl ENOSYS\nadd_key ENOSYS\nrequest_key ENOSYS\nbpf EPERM\nperf_event_open EPERM\n" +
                         std::string(KESSA_SANDBOX_EXEC) + " \n")
        << r.err;
}

}  // namespace
}  // namespace headless_test
