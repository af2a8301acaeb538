#pragma once
// A fake control server on a real Unix socket (one thread, one connection at a time) and a runner
// for the real `kessa` binary, for tests that watch what the client sends and prints.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "kessa/base/process.hpp"
#include "temp_home.hpp"

namespace client_testing {

// Answers every connection: optionally a token line first, then one request line with a canned
// reply. Records every byte each connection sent.
class FakeServer {
public:
    explicit FakeServer(const std::filesystem::path& path) : path_(path) {
        std::filesystem::create_directories(path.parent_path());
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string p = path.string();
        EXPECT_LT(p.size(), sizeof(addr.sun_path));
        p.copy(addr.sun_path, sizeof(addr.sun_path) - 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0) << path;
        EXPECT_EQ(::listen(fd_, 8), 0);
        EXPECT_EQ(::pipe(stop_), 0);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeServer() {
        (void)!::write(stop_[1], "x", 1);
        thread_.join();
        ::close(fd_);
        ::close(stop_[0]);
        ::close(stop_[1]);
    }

    // Raw bytes sent after the request line; "" closes without answering.
    void reply(std::string bytes) { set([&] { reply_ = std::move(bytes); }); }
    // Expect a token line first and answer it with these bytes.
    void token_reply(std::string bytes) { set([&] { token_reply_ = std::move(bytes); }); }
    // After the token line, stop reading before answering it: the client's next write breaks.
    void close_after_token() { set([&] { close_after_token_ = true; }); }
    // Plays `script` on each connection instead of the exchange above; it returns what it read.
    void script(std::function<std::string(int)> s) { set([&] { script_ = std::move(s); }); }

    // What each connection sent, in order; waits until the connections made so far are done.
    std::vector<std::string> received() {
        std::unique_lock lock(mutex_);
        done_.wait_for(lock, std::chrono::seconds(10), [&] { return busy_ == 0 && !pending(); });
        return received_;
    }
    const std::filesystem::path& path() const { return path_; }

private:
    template <class F>
    void set(F f) {
        std::lock_guard lock(mutex_);
        f();
    }
    bool pending() const {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

    void serve() {
        for (;;) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            ::poll(fds, 2, -1);
            if (fds[1].revents) return;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            {
                std::lock_guard lock(mutex_);
                ++busy_;
            }
            std::string got = handle(c);
            ::close(c);
            std::lock_guard lock(mutex_);
            received_.push_back(std::move(got));
            --busy_;
            done_.notify_all();
        }
    }

public:
    // Reads until the count of line feeds reaches `lines` or the stream ends.
    static bool read_lines(int c, std::string& got, std::size_t lines) {
        while (static_cast<std::size_t>(std::count(got.begin(), got.end(), '\n')) < lines) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0) return false;
            char buf[4096];
            ssize_t n = ::recv(c, buf, sizeof(buf), 0);
            if (n <= 0) return false;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    }
    static void send_all(int c, const std::string& bytes) {
        if (!bytes.empty()) (void)!::send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

private:
    std::string handle(int c) {
        std::optional<std::string> token_reply;
        std::string reply;
        bool close_after_token;
        std::function<std::string(int)> script;
        {
            std::lock_guard lock(mutex_);
            script = script_;
            token_reply = token_reply_;
            reply = reply_;
            close_after_token = close_after_token_;
        }
        if (script) return script(c);
        std::string got;
        std::size_t lines = 1;
        if (token_reply) {
            if (!read_lines(c, got, lines++)) return got;
            if (close_after_token) {
                ::shutdown(c, SHUT_RD);
                send_all(c, *token_reply);
                return got;
            }
            send_all(c, *token_reply);
        }
        if (read_lines(c, got, lines)) send_all(c, reply);
        ::shutdown(c, SHUT_WR);
        read_lines(c, got, SIZE_MAX);  // whatever else comes, until the client closes
        return got;
    }

    std::filesystem::path path_;
    int fd_ = -1;
    int stop_[2] = {-1, -1};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable done_;
    int busy_ = 0;
    std::vector<std::string> received_;
    std::optional<std::string> token_reply_;
    std::string reply_ = R"({"jsonrpc":"2.0","result":{"ok":true},"id":1})" "\n";
    bool close_after_token_ = false;
    std::function<std::string(int)> script_;
};

struct Outcome {
    int status = -1;
    std::string out, err;
};

// Runs the built `kessa` with HOME in `home`, PATH, and the given "NAME=value" entries.
inline Outcome run_kessa(const std::vector<std::string>& args, const std::filesystem::path& home,
                     std::vector<std::string> env = {}, std::string input = {}) {
    std::vector<std::string> argv{KESSA_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    env.push_back("HOME=" + home.string());
    env.push_back("PATH=/usr/bin:/bin");
    kessa::base::ProcessOptions options;
    options.env = std::move(env);
    options.input = std::move(input);
    // A bound for a hang: a 64 MiB reply took over 30 s on two loaded cores.
    options.timeout = std::chrono::seconds(90);
    auto r = kessa::base::run_process(argv, options);
    EXPECT_TRUE(r.ok());
    if (!r.ok()) return {};
    EXPECT_EQ(r->term_signal, 0) << "kessa ended by a signal";
    return Outcome{r->exit_code, r->out, r->err};
}

// A temporary home with a fake server whose socket KESSA_SOCKET_PATH names.
class ClientTest : public ::testing::Test {
protected:
    testing_support::TempDir dir;
    FakeServer server{dir.path() / "kessa.sock"};

    Outcome kessa(const std::vector<std::string>& args, std::vector<std::string> env = {}, std::string input = {}) {
        env.push_back("KESSA_SOCKET_PATH=" + server.path().string());
        return run_kessa(args, dir.path(), std::move(env), std::move(input));
    }
};

// The request line the client sends for `method` with `params` (compact JSON).
inline std::string request_line(const std::string& method, const std::string& params) {
    return R"({"jsonrpc":"2.0","method":")" + method + R"(","params":)" + params + R"(,"id":1})" "\n";
}

}  // namespace client_testing
