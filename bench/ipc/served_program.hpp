#pragma once
// A program that serves the control socket (kessa-app-headless, or kessa-app in an X server) as a
// child of a benchmark: its standard error drained so that it never waits on a full pipe, ready
// once it has printed its socket path, ended with SIGTERM.
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kessa/base/process.hpp"

namespace bench {

class ServedProgram {
public:
    // `argv` with `env` as its whole environment; socket() is empty when it did not start or
    // printed no path within two minutes, error() then says why when it did not start.
    ServedProgram(const std::vector<std::string>& argv, std::vector<std::string> env) {
        kessa::base::ProcessOptions options;
        options.env = std::move(env);
        auto started = kessa::base::spawn_process(argv, options);
        if (!started) {
            error_ = started.error();
            return;
        }
        child_ = std::move(started.value());
        child_.input = kessa::base::Fd();
        ::fcntl(child_.error.get(), F_SETFL, ::fcntl(child_.error.get(), F_GETFL) & ~O_NONBLOCK);
        drain_ = std::thread([fd = child_.error.get()] {
            char chunk[4096];
            while (::read(fd, chunk, sizeof chunk) > 0) {
            }
        });
        for (char c; socket_.find('\n') == std::string::npos;) {
            pollfd p{child_.output.get(), POLLIN, 0};
            if (::poll(&p, 1, 120'000) <= 0 || ::read(child_.output.get(), &c, 1) != 1) break;
            socket_ += c;
        }
        if (!socket_.empty()) socket_.pop_back();
    }
    ~ServedProgram() {
        if (child_.pid > 0) end(SIGKILL);
    }
    ServedProgram(const ServedProgram&) = delete;
    ServedProgram& operator=(const ServedProgram&) = delete;

    const std::string& socket() const { return socket_; }
    const std::string& error() const { return error_; }
    pid_t pid() const { return child_.pid; }

    // Sends `signal` and waits for the end: the exit status, or 128 + the signal that ended it.
    int end(int signal = SIGTERM) {
        if (child_.pid <= 0) return -1;
        ::kill(child_.pid, signal);
        int raw = 0;
        ::waitpid(child_.pid, &raw, 0);
        child_.pid = -1;
        if (drain_.joinable()) drain_.join();
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }

private:
    kessa::base::ChildProcess child_;
    std::thread drain_;
    std::string socket_, error_;
};

}  // namespace bench
