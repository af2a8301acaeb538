/*
 * Runs a child process with its three standard streams on pipes. spawn_process starts it in a
 * process group of its own, pump_streams moves bytes until the streams end, the deadline passes or
 * a wake descriptor fires, and reap_child collects the exit status. run_process chains the three
 * and adds a time limit and a cap on the output it keeps. A caller that uses the steps singly must
 * pump before a blocking reap, or a child with a full pipe may never exit.
 */
#include "kessa/base/process.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

extern char** environ;

namespace kessa::base {
namespace {

using Clock = std::chrono::steady_clock;

// Both ends are close-on-exec from the moment they exist, so a program started by another thread
// at the same time cannot inherit one and hold the stream open.
struct Pipe {
    Fd r, w;
    bool open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        r = Fd(fds[0]);
        w = Fd(fds[1]);
        return true;
    }
};

// The pointers lead into the strings of `v`, which must stay alive and unchanged while they are
// used. The closing null marks the end of the array for exec.
std::vector<char*> c_strings(const std::vector<std::string>& v) {
    std::vector<char*> out;
    for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

// Writes to a pipe whose reader may be gone without letting SIGPIPE end this process.
ssize_t write_no_sigpipe(int fd, const char* data, std::size_t size) {
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    // A write raises SIGPIPE in the writing thread, so blocking it here keeps it pending for this
    // thread alone until it is taken back below.
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    ssize_t n = ::write(fd, data, size);
    // The calls below may change errno, and pump_streams needs the write's own value to tell a
    // full pipe from a broken one.
    int saved = errno;
    if (n < 0 && errno == EPIPE) {
        timespec zero{0, 0};
        sigtimedwait(&pipe_set, nullptr, &zero);  // take the pending SIGPIPE back
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = saved;
    return n;
}

ExitStatus decode_status(int status) {
    ExitStatus end;
    if (WIFEXITED(status)) end.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.term_signal = WTERMSIG(status);
    return end;
}

// The negative pid reaches the whole group that spawn_process set up, including grandchildren that
// stayed in it. Call it before the child is reaped; afterwards the pid may belong to another
// process.
void kill_group(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
}

}  // namespace

Result<ChildProcess, std::string> spawn_process(const std::vector<std::string>& argv, const ProcessOptions& opt) {
    if (argv.empty()) return Err(std::string("no command given"));
    Pipe in, out, err;
    if (!in.open() || !out.open() || !err.open()) return Err(fmt::format("cannot create pipes: {}", std::strerror(errno)));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 leaves close-on-exec off on the copy, so the child keeps 0, 1 and 2 after exec.
    posix_spawn_file_actions_adddup2(&actions, in.r.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, out.w.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, err.w.get(), 2);
    // Entered before the descriptors above 2 are closed, the folder's among them.
    if (opt.cwd_folder >= 0) posix_spawn_file_actions_addfchdir_np(&actions, opt.cwd_folder);
    else if (opt.cwd) posix_spawn_file_actions_addchdir_np(&actions, opt.cwd->c_str());
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    // Ignored signals and the signal mask pass through exec, so both are reset; otherwise the
    // child would start with whatever this thread blocks or this process ignores.
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    // Group 0 means a new group whose id is the child's pid, which kill_group depends on.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    auto args = c_strings(argv);
    // Owns the strings that envp points to, so it must outlive the spawn. An unset opt.env passes
    // on this process's environment, while a set but empty one gives the child none.
    std::vector<std::string> env_copy = opt.env.value_or(std::vector<std::string>{});
    auto envp = c_strings(env_copy);
    pid_t pid = -1;
    // The error is the return value, not errno.
    int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), opt.env ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return Err(fmt::format("cannot start {}: {}", argv[0], std::strerror(rc)));

    // Only this process's ends move out. If it kept the child's write ends open, the reads would
    // never see the end of the stream.
    ChildProcess child{pid, std::move(in.w), std::move(out.r), std::move(err.r)};
    // poll can report room for only part of the input. A blocking write would then stall while the
    // child, itself stuck on a full output pipe, waits to be read.
    for (const Fd* fd : {&child.input, &child.output, &child.error})
        ::fcntl(fd->get(), F_SETFL, ::fcntl(fd->get(), F_GETFL) | O_NONBLOCK);
    return child;
}

// Moves `input` past the bytes already written, so after PumpEnd::woken the caller can call again
// with the same view and go on. The streams still open stay open on an early return.
PumpEnd pump_streams(ChildProcess& child, std::string_view& input, const StreamSinks& sinks,
                     std::optional<Clock::time_point> deadline, int wake_fd) {
    // Closing the pipe gives a child that reads its input the end of file at once.
    if (input.empty()) child.input = Fd();
    auto remaining_ms = [&]() -> int {
        // poll takes -1 as no limit. Less than one millisecond left rounds down to 0, which counts
        // as passed.
        if (!deadline) return -1;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
        return left > 0 ? static_cast<int>(left) : 0;
    };

    while (child.output.get() >= 0 || child.error.get() >= 0 || child.input.get() >= 0) {
        pollfd fds[4];
        int n = 0;
        if (child.input.get() >= 0) fds[n++] = {child.input.get(), POLLOUT, 0};
        if (child.output.get() >= 0) fds[n++] = {child.output.get(), POLLIN, 0};
        if (child.error.get() >= 0) fds[n++] = {child.error.get(), POLLIN, 0};
        if (wake_fd >= 0) fds[n++] = {wake_fd, POLLIN, 0};
        int timeout = remaining_ms();
        // Checked on every round, so a child that writes without pause cannot outrun the deadline.
        if (timeout == 0) return PumpEnd::deadline_passed;
        int ready = ::poll(fds, static_cast<nfds_t>(n), timeout);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        for (int i = 0; i < n; ++i) {
            // Hang-ups and errors show up here too without being asked for; the read or write
            // below then finds the end or the error.
            if (!fds[i].revents) continue;
            const int fd = fds[i].fd;
            // It is last in the array, so streams ready in the same round are served first.
            // Nothing is read from it; clearing it is up to the caller.
            if (fd == wake_fd) return PumpEnd::woken;
            if (fd == child.input.get()) {
                ssize_t w = write_no_sigpipe(fd, input.data(), input.size());
                if (w > 0) input.remove_prefix(static_cast<std::size_t>(w));
                if ((w < 0 && errno != EAGAIN && errno != EINTR) || input.empty()) child.input = Fd();
                continue;
            }
            const bool is_output = fd == child.output.get();
            char buf[65536];
            ssize_t r = ::read(fd, buf, sizeof buf);
            if (r > 0) {
                const auto& sink = is_output ? sinks.output : sinks.error;
                // Bytes are read even when no sink is set, or the child would block on a full
                // pipe.
                if (sink) sink(std::string_view(buf, static_cast<std::size_t>(r)));
            } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                (is_output ? child.output : child.error) = Fd();
            }
        }
    }
    return PumpEnd::streams_ended;
}

// Returns nullopt only when not blocking and the child still runs. If waitpid fails for another
// reason than EINTR, an empty status comes back, so a caller's loop still ends.
std::optional<ExitStatus> reap_child(pid_t pid, bool block) {
    for (;;) {
        int status = 0;
        pid_t w = ::waitpid(pid, &status, block ? 0 : WNOHANG);
        if (w == pid) return decode_status(status);
        if (w == 0) return std::nullopt;
        if (errno == EINTR) continue;
        return ExitStatus{};
    }
}

Result<ProcessResult, std::string> run_process(const std::vector<std::string>& argv, const ProcessOptions& opt) {
    auto spawned = spawn_process(argv, opt);
    if (!spawned) return Err(std::move(spawned.error()));
    ChildProcess& child = *spawned;

    ProcessResult result;
    auto keep_up_to_limit = [&](std::string& sink) {
        // Keeps the first bytes up to the limit and drops the rest while still draining the pipe.
        // With a limit of 10 and 7 bytes held, a chunk of 5 adds 3.
        return [&sink, limit = opt.max_output](std::string_view bytes) {
            sink.append(bytes.substr(0, limit - std::min(limit, sink.size())));
        };
    };
    const StreamSinks sinks{keep_up_to_limit(result.out), keep_up_to_limit(result.err)};
    const bool limited = opt.timeout.count() > 0;
    const auto deadline = Clock::now() + opt.timeout;
    std::string_view input = opt.input;
    if (pump_streams(child, input, sinks, limited ? std::optional(deadline) : std::nullopt) ==
        PumpEnd::deadline_passed) {
        kill_group(child.pid);
        result.timed_out = true;
    }

    // The streams are closed; wait for the exit, still within the limit.
    std::optional<ExitStatus> end;
    // A child can close its streams and keep running. Without a limit, or once killed, the wait
    // blocks; otherwise it looks every 2 ms until the deadline.
    while (!(end = reap_child(child.pid, !limited || result.timed_out))) {
        if (Clock::now() >= deadline) {
            kill_group(child.pid);
            result.timed_out = true;
            continue;
        }
        ::usleep(2000);
    }
    result.exit_code = end->exit_code;
    result.term_signal = end->term_signal;
    return result;
}

}  // namespace kessa::base
