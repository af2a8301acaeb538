#pragma once
// kessa-core-serve as a child process: started with a HOME of the test's choosing, ready once it
// has printed its socket path, stopped with SIGTERM.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kessa/base/fd.hpp"

namespace ipc_testing {

class ServeProcess {
public:
#ifdef KESSA_CORE_SERVE
    ServeProcess(const std::filesystem::path& home, const std::vector<std::string>& args)
        : ServeProcess(KESSA_CORE_SERVE, home, args) {}
#endif
    // Any server program that prints its socket path first; `extra_env` adds "NAME=value" entries
    // (a PATH entry replaces the default one). Standard error goes to `error_file` when given.
    ServeProcess(const std::string& program, const std::filesystem::path& home, const std::vector<std::string>& args,
                 const std::vector<std::string>& extra_env = {}, const std::filesystem::path& error_file = {}) {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env{"HOME=" + home.string()};
        bool path_given = false;
        for (const auto& entry : extra_env) path_given |= entry.rfind("PATH=", 0) == 0;
        if (!path_given) env.push_back("PATH=/usr/bin:/bin");
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (!error_file.empty())
            posix_spawn_file_actions_addopen(&actions, 2, error_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        auto c_strings = [](std::vector<std::string>& v) {
            std::vector<char*> p;
            for (auto& s : v) p.push_back(s.data());
            p.push_back(nullptr);
            return p;
        };
        auto a = c_strings(argv);
        auto e = c_strings(env);
        if (posix_spawn(&pid_, a[0], &actions, nullptr, a.data(), e.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        out_.reset(out[0]);
        first_line_ = read_line();
    }
    ~ServeProcess() {
        if (pid_ > 0) stop();
    }
    ServeProcess(const ServeProcess&) = delete;
    ServeProcess& operator=(const ServeProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The socket path it printed; empty when it printed none.
    const std::string& socket() const { return first_line_; }

    // SIGTERM, then its exit status. A process still there a minute later is a failure: what
    // its threads wait on is reported, and it is killed, so a hang fails the test instead of
    // holding it until ctest's time-out.
    int stop() {
        if (pid_ <= 0) return status_;
        ::kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int raw = 0;
        while (::waitpid(pid_, &raw, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "pid " << pid_ << " did not end within 60 s of SIGTERM; its threads:\n"
                              << threads_of(pid_);
                ::kill(pid_, SIGKILL);
                return wait();
            }
            ::usleep(20000);
        }
        pid_ = -1;
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return status_;
    }
    // Waits for it to end on its own; its exit status (128 + signal when a signal ended it).
    int wait() {
        if (pid_ <= 0) return status_;
        int raw = 0;
        ::waitpid(pid_, &raw, 0);
        pid_ = -1;
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return status_;
    }
    // Everything it printed after the first line, until it closed its output.
    std::string rest_of_output() {
        std::string all;
        for (;;) {
            std::string line = read_line();
            all += line;
            if (!more_) return all;
            all += "\n";
        }
    }

private:
    // Each thread's name, state and kernel wait channel.
    static std::string threads_of(pid_t pid) {
        std::string out;
        const auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
        std::error_code ec;
        for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
            auto first_line = [&](const char* name) {
                std::ifstream in(task.path() / name);
                std::string line;
                std::getline(in, line);
                return line;
            };
            std::string state;
            for (std::ifstream in(task.path() / "status"); std::getline(in, state);)
                if (state.rfind("State:", 0) == 0) break;
            out += task.path().filename().string() + " " + first_line("comm") + " " + state + " wchan=" +
                   first_line("wchan") + "\n";
        }
        return out;
    }

    // One line without its line feed, waiting at most 60 s: a bound for a hang, which a start on a
    // busy machine (a desktop program's, a confined one's) must not reach.
    std::string read_line() {
        std::string line;
        char c;
        more_ = false;
        while (true) {
            pollfd p{out_.get(), POLLIN, 0};
            if (::poll(&p, 1, 60000) <= 0 || ::read(out_.get(), &c, 1) != 1) return line;
            if (c == '\n') {
                more_ = true;
                return line;
            }
            line += c;
        }
    }

    pid_t pid_ = -1;
    kessa::base::Fd out_;
    int status_ = -1;
    bool more_ = false;
    std::string first_line_;
};

}  // namespace ipc_testing
