#include "kessa/base/process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "kessa/base/fd.hpp"

extern char** environ;

namespace kessa::base {
namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
    Fd r, w;
    bool open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        r.reset(fds[0]);
        w.reset(fds[1]);
        return true;
    }
};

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
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    ssize_t n = ::write(fd, data, size);
    int saved = errno;
    if (n < 0 && errno == EPIPE) {
        timespec zero{0, 0};
        sigtimedwait(&pipe_set, nullptr, &zero);  // take the pending SIGPIPE back
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = saved;
    return n;
}

void decode_status(int status, ProcessResult& r) {
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.term_signal = WTERMSIG(status);
}

}  // namespace

Result<ProcessResult, std::string> run_process(const std::vector<std::string>& argv, const ProcessOptions& opt) {
    if (argv.empty()) return Err(std::string("no command given"));
    Pipe in, out, err;
    if (!in.open() || !out.open() || !err.open()) return Err(fmt::format("cannot create pipes: {}", std::strerror(errno)));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.r.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, out.w.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, err.w.get(), 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (opt.cwd) posix_spawn_file_actions_addchdir_np(&actions, opt.cwd->c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    auto args = c_strings(argv);
    std::vector<std::string> env_copy = opt.env.value_or(std::vector<std::string>{});
    auto envp = c_strings(env_copy);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), opt.env ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return Err(fmt::format("cannot run {}: {}", argv[0], std::strerror(rc)));

    in.r.reset();
    out.w.reset();
    err.w.reset();
    for (int fd : {in.w.get(), out.r.get(), err.r.get()}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    ProcessResult result;
    std::size_t written = 0;
    if (opt.input.empty()) in.w.reset();
    const bool limited = opt.timeout.count() > 0;
    const auto deadline = Clock::now() + opt.timeout;

    auto remaining_ms = [&]() -> int {
        if (!limited) return -1;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return left > 0 ? static_cast<int>(left) : 0;
    };
    auto kill_group = [&] {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        result.timed_out = true;
    };

    while (out.r.valid() || err.r.valid() || in.w.valid()) {
        pollfd fds[3];
        int n = 0;
        if (in.w.valid()) fds[n++] = {in.w.get(), POLLOUT, 0};
        if (out.r.valid()) fds[n++] = {out.r.get(), POLLIN, 0};
        if (err.r.valid()) fds[n++] = {err.r.get(), POLLIN, 0};
        int timeout = remaining_ms();
        if (limited && timeout == 0) {
            kill_group();
            break;
        }
        int ready = ::poll(fds, n, timeout);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        if (ready == 0) continue;  // the deadline check above ends the loop
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            int fd = fds[i].fd;
            if (fd == in.w.get()) {
                ssize_t w = write_no_sigpipe(fd, opt.input.data() + written, opt.input.size() - written);
                if (w > 0) written += static_cast<std::size_t>(w);
                if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == opt.input.size()) in.w.reset();
                continue;
            }
            std::string& sink = fd == out.r.get() ? result.out : result.err;
            char buf[65536];
            ssize_t r = ::read(fd, buf, sizeof buf);
            if (r > 0) {
                std::size_t keep = std::min<std::size_t>(static_cast<std::size_t>(r), opt.max_output - std::min(opt.max_output, sink.size()));
                sink.append(buf, keep);
            } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                (fd == out.r.get() ? out.r : err.r).reset();
            }
        }
    }

    // The streams are closed; wait for the exit, still within the limit.
    int status = 0;
    for (;;) {
        pid_t w = ::waitpid(pid, &status, limited && !result.timed_out ? WNOHANG : 0);
        if (w == pid) break;
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return Err(fmt::format("cannot wait for {}: {}", argv[0], std::strerror(errno)));
        if (remaining_ms() == 0) {
            kill_group();
            continue;
        }
        ::usleep(2000);
    }
    decode_status(status, result);
    return result;
}

}  // namespace kessa::base
