#pragma once
// A program run on a pseudo-terminal as a person runs it in a terminal window: a tmux server of
// its own (started as the user the test names) draws the screen, which the test reads as text,
// types keys into and waits on, every wait with a limit. The server and what runs in it end with
// the object.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include "kessa/base/process.hpp"

namespace testing_support {

class TerminalSession {
public:
    // `command` (the program first) in `cwd`, with exactly the entries `env`, on a 160×45 terminal
    // of an xterm's kind; `user` goes before every tmux command (setpriv ... to run as another).
    TerminalSession(std::vector<std::string> user, const std::vector<std::string>& command, const std::vector<std::string>& env,
                    const std::filesystem::path& cwd)
        : user_(std::move(user)), env_(env) {
        static std::atomic<int> count = 0;  // sessions may start on several threads at once
        label_ = "kessa-test-" + std::to_string(::getpid()) + "-" + std::to_string(++count);
        // The pane stays once the program ends, for its status and last screen.
        std::vector<std::string> args{"-f", "/dev/null", "start-server", ";", "set-option", "-g", "remain-on-exit", "on", ";",
                                      "set-option", "-g", "status", "off", ";", "set-option", "-g", "default-terminal",
                                      "xterm-256color", ";", "set-option", "-g", "history-limit", "5000", ";", "new-session",
                                      "-d", "-x", "160", "-y", "45", "-c", cwd.string(), "--"};
        args.insert(args.end(), command.begin(), command.end());
        const auto started = tmux(args);
        started_ = started.success();
        if (!started_) failure_ = "tmux did not start: " + started.err;
        pid_ = std::atoi(tmux({"display-message", "-p", "-t", "0", "#{pane_pid}"}).out.c_str());
        socket_ = tmux({"display-message", "-p", "#{socket_path}"}).out;
        if (!socket_.empty()) socket_.pop_back();
    }
    // The program is hung up on, as when its terminal window closes, and waited for: what it
    // does as it ends (a launcher carrying state) is done when the test goes on.
    ~TerminalSession() {
        (void)tmux({"kill-server"});
        if (pid_ > 0 && !poll(std::chrono::seconds(20), [&] { return ::kill(pid_, 0) != 0; })) {
            ::kill(pid_, SIGKILL);
            (void)poll(std::chrono::seconds(5), [&] { return ::kill(pid_, 0) != 0; });
        }
        std::error_code ec;
        if (!socket_.empty()) std::filesystem::remove(socket_, ec);  // tmux leaves it behind
    }
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    bool started() const { return started_; }
    const std::string& failure() const { return failure_; }

    // The screen and what scrolled off it, as text, wrapped lines joined.
    std::string screen() const { return tmux({"capture-pane", "-p", "-J", "-S", "-", "-t", "0"}).out; }

    // Only what the screen shows now.
    std::string visible() const { return tmux({"capture-pane", "-p", "-J", "-t", "0"}).out; }

    // Whether `text` shows before `limit` passes.
    bool shows(std::string_view text, std::chrono::milliseconds limit) const {
        return poll(limit, [&] { return screen().find(text) != std::string::npos; });
    }

    // Typed a key at a time, as a person types: a program may take a burst of keys for a paste,
    // and an Enter right after one for a new line. Then shown on the screen, and a pause.
    void type(const std::string& text) const {
        for (char c : text) {
            (void)tmux({"send-keys", "-t", "0", "-l", std::string(1, c)});
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        (void)shows(text, std::chrono::seconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // A named key, as tmux names them: Enter, Escape, Down, C-c.
    void press(const std::string& key) const {
        (void)tmux({"send-keys", "-t", "0", key});
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    // Whether the program reads keys one at a time, as a screen program does once it has set its
    // terminal up: a key typed before that is read as part of a line (an Enter as a line feed,
    // which such a program does not take for Enter). Waits up to `limit` for it.
    bool takes_keys(std::chrono::milliseconds limit) const {
        std::string tty = tmux({"display-message", "-p", "-t", "0", "#{pane_tty}"}).out;
        if (!tty.empty()) tty.pop_back();
        return poll(limit, [&] {
            const int fd = ::open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) return false;
            termios t{};
            const bool raw = ::tcgetattr(fd, &t) == 0 && (t.c_lflag & ICANON) == 0;
            ::close(fd);
            return raw;
        });
    }

    // The program's exit status once it has ended; none while it runs.
    std::optional<int> exit_status() const {
        const std::string dead = tmux({"display-message", "-p", "-t", "0", "#{pane_dead} #{pane_dead_status}"}).out;
        if (!dead.starts_with("1 ")) return std::nullopt;
        return std::atoi(dead.c_str() + 2);
    }
    bool ended(std::chrono::milliseconds limit) const { return poll(limit, [&] { return exit_status().has_value(); }); }

    // Whether `condition` holds before `limit` passes, checked a few times a second.
    template <class Condition>
    static bool poll(std::chrono::milliseconds limit, Condition&& condition) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return true;
    }

private:

    kessa::base::ProcessResult tmux(const std::vector<std::string>& args) const {
        auto argv = user_;
        argv.insert(argv.end(), {"tmux", "-L", label_});
        argv.insert(argv.end(), args.begin(), args.end());
        kessa::base::ProcessOptions o;
        o.timeout = std::chrono::seconds(20);
        o.env = env_;
        auto r = kessa::base::run_process(argv, o);
        return r.ok() ? *r : kessa::base::ProcessResult{};
    }

    std::vector<std::string> user_;
    std::vector<std::string> env_;
    std::string label_;
    std::string socket_;
    pid_t pid_ = 0;  // the program's, which tmux started
    bool started_ = false;
    std::string failure_;
};

}  // namespace testing_support
