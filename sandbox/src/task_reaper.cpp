// kessa-task-reaper: runs one agent task so that everything it starts ends with it.
//   kessa-task-reaper COMMAND [ARGS...]
// It becomes the child subreaper of the command's process tree: a process that detaches (a
// double fork, setsid, setpgid) stays beneath it instead of going to init, where nobody could
// find it. When the command ends, or SIGTERM, SIGINT or SIGHUP arrives, or the application that
// started it dies, every process beneath it gets SIGTERM, then SIGKILL after a grace time, until
// none is left. It then ends as the command did: its exit status, or the same signal.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kessa/base/proc.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kGrace = std::chrono::seconds(3);
constexpr int kCannotRun = 126;

[[noreturn]] void fail(const std::string& message) {
    const std::string line = "kessa-task-reaper: " + message + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    std::_Exit(kCannotRun);
}

// Collects every ended child; the command's status once it is among them.
void reap(pid_t command, std::optional<int>& status) {
    int raw = 0;
    for (pid_t pid; (pid = ::waitpid(-1, &raw, WNOHANG)) > 0;)
        if (pid == command) status = raw;
}

// Signals every process beneath this one; whether there was any.
bool signal_all(int signal) {
    const auto below = kessa::base::proc::descendant_pids(static_cast<std::uint32_t>(::getpid()));
    for (auto pid : below) ::kill(static_cast<pid_t>(pid), signal);
    return !below.empty();
}

[[noreturn]] void end_as(int raw) {
    if (WIFEXITED(raw)) std::_Exit(WEXITSTATUS(raw));
    const int signal = WTERMSIG(raw);
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    std::_Exit(128 + signal);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) fail("usage: kessa-task-reaper COMMAND [ARGUMENTS...]");
    const pid_t parent = ::getppid();
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) fail(std::string("cannot become a subreaper: ") + std::strerror(errno));
    // The application gone (even by SIGKILL) ends the task too.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) fail("the application is gone");

    sigset_t handled, previous;
    sigemptyset(&handled);
    for (int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&handled, s);
    sigprocmask(SIG_BLOCK, &handled, &previous);

    const pid_t command = ::fork();
    if (command < 0) fail(std::string("cannot start: ") + std::strerror(errno));
    if (command == 0) {
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        ::execvp(argv[1], argv + 1);
        const int error = errno;
        const std::string line = std::string("kessa-task-reaper: cannot run ") + argv[1] + ": " + std::strerror(error) + "\n";
        (void)!::write(STDERR_FILENO, line.data(), line.size());
        std::_Exit(error == ENOENT ? 127 : kCannotRun);
    }

    std::optional<int> status;
    std::optional<Clock::time_point> killAt;  // set once the tree is being ended
    for (;;) {
        reap(command, status);
        if (status && !killAt) {
            // The command has ended: what it left behind ends too.
            killAt = Clock::now() + kGrace;
            if (!signal_all(SIGTERM)) end_as(*status);
        }
        if (killAt && Clock::now() >= *killAt) {
            while (signal_all(SIGKILL) || !status) {
                reap(command, status);
                ::usleep(10000);
            }
            end_as(*status);
        }
        if (status && !signal_all(0)) end_as(*status);

        timespec wait{0, 100 * 1000 * 1000};
        const int got = sigtimedwait(&handled, nullptr, &wait);
        if (got == SIGTERM || got == SIGINT || got == SIGHUP) {
            signal_all(got == SIGHUP ? SIGTERM : got);
            if (!killAt) killAt = Clock::now() + kGrace;
        }
    }
}
