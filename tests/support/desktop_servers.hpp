#pragma once
// An X server and D-Bus buses of a test's own: what a confined process must not reach. Each is a
// child process in its own group, ended with the object.
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "kessa/base/process.hpp"

namespace testing_support {

class OwnServer {
public:
    // Starts `argv` and waits (20 s at most) for the first line it prints: the display number,
    // the bus's address. `line()` stays empty when none came.
    explicit OwnServer(const std::vector<std::string>& argv) {
        auto child = kessa::base::spawn_process(argv);
        if (!child) return;
        child_ = std::move(*child);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::string out;
        while (out.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{child_.output.get(), POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[256];
            const ssize_t n = ::read(child_.output.get(), buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        if (const auto end = out.find('\n'); end != std::string::npos) line_ = out.substr(0, end);
    }
    ~OwnServer() {
        if (child_.pid <= 0) return;
        ::kill(-child_.pid, SIGKILL);
        (void)kessa::base::reap_child(child_.pid, true);
    }
    OwnServer(const OwnServer&) = delete;
    OwnServer& operator=(const OwnServer&) = delete;

    const std::string& line() const { return line_; }

private:
    kessa::base::ChildProcess child_;
    std::string line_;
};

// An X server on a free display of its own, no TCP; line() is the display number. It listens on
// /tmp/.X11-unix/X<n> and on the abstract socket of the same name.
inline std::vector<std::string> xvfbCommand() {
    return {"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "64x64x24"};
}

// A session bus listening at `address` ("unix:path=...", "unix:abstract=..."); line() is its address.
inline std::vector<std::string> busCommand(const std::string& address) {
    return {"dbus-daemon", "--session", "--nofork", "--print-address=1", "--address=" + address};
}

}  // namespace testing_support
