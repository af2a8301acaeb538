// A confined command's life from start to end: panes of a workspace starting together, the signals
// a terminal, a window or the task reaper sends, the shell's history across restarts, and the
// kernel facilities no confined agent has a use for.
#include <gtest/gtest.h>

#include <barrier>
#include <csignal>
#include <thread>

#include <pty.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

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
// split): each start prepares the same new folders of the sandbox and makes its mount points in
// the home's shared upper folder, and every one of them starts. The race is narrow: many panes,
// many rounds.
TEST_F(Starts, PanesStartingTogetherAllStart) {
    constexpr int kPanes = 12, kRounds = 30;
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

// A start in another folder of the same workspace leaves a running start's view alone: a pane
// started in a subfolder keeps its transcripts landing in the user's real project folder after a
// second pane started at the root (whose start lays no view of that project).
TEST_F(Starts, AStartElsewhereInTheWorkspaceLeavesARunningOnesTranscriptsInPlace) {
    fs::create_directories(root / "sub");
    fs::create_directories(h / ".claude");  // a user of claude's
    fs::remove(root / "ready");
    fs::remove(root / "go");
    const std::string script = "echo > " + (root / "ready").string() + "; while [ ! -e " + (root / "go").string() +
                               " ]; do sleep 0.05; done; for d in \"$HOME\"/.claude/projects/*-sub; do echo kept > \"$d/t.jsonl\"; done";
    auto [argv, env] = launch(script, policy(), false, {});
    kessa::base::ProcessOptions options;
    options.cwd = root / "sub";
    options.env = env;
    auto inSub = kessa::base::spawn_process(argv, options);
    ASSERT_TRUE(inSub.ok()) << inSub.error();
    ASSERT_TRUE(appears(root / "ready"));
    EXPECT_EQ(start("true").code, 0);
    testing_support::write_file(root / "go", "");
    int status = 0;
    ::waitpid(inSub->pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    std::string landed;
    for (const auto& project : fs::directory_iterator(h / ".claude/projects"))
        if (project.path().filename().string().ends_with("-sub")) landed = readText(project.path() / "t.jsonl");
    EXPECT_EQ(landed, "kept\n") << "the transcript stays in the user's project folder";
}

// A key the terminal turns into a signal (Ctrl+C) reaches a confined command in the terminal's
// foreground once, as it reaches an unconfined one: the terminal sends it to every process of that
// group, and neither the launcher nor the container's first process passes on another copy.
TEST_F(Starts, ATypedInterruptReachesTheCommandOnce) {
    fs::remove(root / "ready");
    fs::remove(root / "counted");
    const std::string script =
        "exec /usr/bin/python3 -c \"import signal, time\nsignal.signal(signal.SIGINT, lambda *a: open('counted', 'a').write('INT\\\\n'))\nopen('ready', 'w').close()\nwhile True: time.sleep(0.05)\"";
    auto [argv, env] = launch(script, policy(), false, {});
    std::vector<char*> args, environment;
    for (auto& a : argv) args.push_back(a.data());
    for (auto& e : env) environment.push_back(e.data());
    args.push_back(nullptr);
    environment.push_back(nullptr);
    const std::string folder = root.string();
    int terminal = -1;
    // The launcher leads the session of a terminal of its own, as in a pane.
    const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::chdir(folder.c_str()) == 0) ::execve(args[0], args.data(), environment.data());
        ::_exit(127);
    }
    ASSERT_TRUE(appears(root / "ready"));
    ASSERT_EQ(::write(terminal, "\x03", 1), 1);
    EXPECT_TRUE(appears(root / "counted"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // room for a second copy to arrive
    EXPECT_EQ(readText(root / "counted"), "INT\n");
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(terminal);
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
                               std::to_string(SYS_perf_event_open) + "), (\"io_uring_setup\", " +
                               std::to_string(SYS_io_uring_setup) + "), (\"kcmp\", " + std::to_string(SYS_kcmp) + ")):\n"
                               "    r = libc.syscall(nr, 0, 0, 0, 0, 0)\n"
                               "    print(name, errno.errorcode.get(ctypes.get_errno(), \"none\") if r < 0 else \"ok\")\n"
                               "import socket\n"
                               "try:\n"
                               "    socket.socket(socket.AF_VSOCK, socket.SOCK_STREAM)\n"
                               "    print(\"vsock ok\")\n"
                               "except OSError as e:\n"
                               "    print(\"vsock\", errno.errorcode[e.errno])\n";
    const Ran unconfined = run({"/usr/bin/python3", "-c", script}, h, {});
    EXPECT_EQ(unconfined.out.find("keyctl ENOSYS"), std::string::npos) << unconfined.out;
    EXPECT_EQ(unconfined.out.find("io_uring_setup ENOSYS"), std::string::npos) << unconfined.out;
    EXPECT_EQ(unconfined.out.find("vsock EAFNOSUPPORT"), std::string::npos) << unconfined.out;
    const Ran r = start("/usr/bin/python3 -c '" + script + "'; tr -s '\\0' ' ' < /proc/1/cmdline; echo");
    EXPECT_EQ(r.out, "keyctl ENOSYS\nadd_key ENOSYS\nrequest_key ENOSYS\nbpf EPERM\nperf_event_open EPERM\n"
                     "io_uring_setup ENOSYS\nkcmp EPERM\nvsock EAFNOSUPPORT\n" +
                         std::string(KESSA_SANDBOX_EXEC) + " \n")
        << r.err;
}

}  // namespace
}  // namespace headless_test
