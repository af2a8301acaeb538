#pragma once
// A raw client on a real Unix socket: writes bytes as given and reads replies line by line, with
// time limits, so that tests see exactly what a server sends and when it closes.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "kessa/base/fd.hpp"

namespace ipc_testing {

using namespace std::chrono_literals;

class RawClient {
public:
    explicit RawClient(const std::filesystem::path& path) {
        fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        path.native().copy(addr.sun_path, sizeof(addr.sun_path) - 1);
        if (::connect(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            error_ = errno;
            fd_.reset();
        }
    }

    bool connected() const { return fd_.valid(); }
    int connect_error() const { return error_; }

    // Writes everything; false when the server no longer takes it.
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    void shutdown_write() { ::shutdown(fd_.get(), SHUT_WR); }

    // True once the server has read every byte sent so far: the kernel counts them on this side
    // until the peer takes them. A server that reads and handles on one thread has then handled
    // them before anything that arrives later, where a pause would only make that likely.
    bool all_read_within(std::chrono::milliseconds limit = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int unread = 0;
            if (::ioctl(fd_.get(), SIOCOUTQ, &unread) != 0) return false;
            if (unread == 0) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(1ms);
        }
    }

    // The next line with its "\n", or the bytes before the end of the stream; none when the
    // server sent neither within `limit` or closed with nothing more.
    std::optional<std::string> read_line(std::chrono::milliseconds limit = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (auto feed = buffer_.find('\n'); feed != std::string::npos) {
                std::string line = buffer_.substr(0, feed + 1);
                buffer_.erase(0, feed + 1);
                return line;
            }
            if (closed_ || !fill(deadline)) {
                if (buffer_.empty()) return std::nullopt;
                return std::exchange(buffer_, {});
            }
        }
    }

    // True when the server closes the connection within `limit` (after any bytes it still sends,
    // which are kept for read_line).
    bool closed_within(std::chrono::milliseconds limit = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!closed_ && fill(deadline)) {
        }
        return closed_;
    }

private:
    // Reads what is there, waiting until `deadline`; false when nothing came in time.
    bool fill(std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd_.get(), POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char chunk[65536];
        ssize_t n = ::recv(fd_.get(), chunk, sizeof(chunk), 0);
        if (n <= 0) {  // the end, or a reset after the server closed with our bytes unread
            closed_ = true;
            return false;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    kessa::base::Fd fd_;
    int error_ = 0;
    std::string buffer_;
    bool closed_ = false;
};

inline std::string ping(int id) { return R"({"jsonrpc":"2.0","method":"ping","params":{},"id":)" + std::to_string(id) + "}\n"; }
inline std::string pong(int id) { return R"({"jsonrpc":"2.0","result":{"pong":true},"id":)" + std::to_string(id) + "}\n"; }

// The first line a new connection to `path` reads after a ping; "<nothing>" when none comes.
inline std::string ping_through(const std::filesystem::path& path) {
    RawClient c(path);
    c.send(ping(1));
    return c.read_line().value_or("<nothing>");
}

// A socket file that nothing listens on, as a crashed server leaves it.
inline void make_stale_socket(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path.native().copy(addr.sun_path, sizeof(addr.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(fd);
}

}  // namespace ipc_testing
