#pragma once
// A listening socket of the test's own (as the application's control socket, or any other of the
// host's), and a shell line that says whether a confined process reaches one.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace headless_test {

// A listening socket at `path`, open to everyone.
class Listener {
public:
    explicit Listener(const std::filesystem::path& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << path;
        EXPECT_EQ(::listen(fd_, 4), 0);
        std::filesystem::permissions(path, std::filesystem::perms::all);
    }
    ~Listener() { ::close(fd_); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

private:
    int fd_ = -1;
};

// Prints "reached" when connecting to `socket` works, else "refused".
inline std::string reach(const std::filesystem::path& socket) {
    return "python3 -c 'import socket, sys\ns = socket.socket(socket.AF_UNIX)\ntry:\n    s.connect(sys.argv[1])\n    "
           "print(\"reached\")\nexcept OSError:\n    print(\"refused\")' '" + socket.string() + "'\n";
}

}  // namespace headless_test
