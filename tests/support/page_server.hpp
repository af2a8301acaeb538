#pragma once
// tests/support/page_server.py as a child process of the test: started on a free port (or the
// one given), stopped when this object goes.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "free_port.hpp"

namespace testing_support {

class PageServer {
public:
    // The script's path comes from the build (KESSA_PAGE_SERVER).
    explicit PageServer(std::optional<int> port = std::nullopt) {
        int out[2];
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            const std::string portText = std::to_string(port.value_or(0));
            ::execlp("python3", "python3", KESSA_PAGE_SERVER, "--port", portText.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        port_ = std::atoi(line.c_str());
    }
    ~PageServer() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    bool running() const { return port_ > 0; }
    int port() const { return port_; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    static int freePort() { return testing_support::freePort(); }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace testing_support
