#pragma once
// The application's control socket under test: a CoreBridge serving at a private path on the
// test's own main loop, and clients (raw sockets or child processes) on other threads.
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../../ipc/raw_client.hpp"
#include "controller_fixture.hpp"
#include "kessa/app/controller/ipc_server.hpp"

extern char** environ;

namespace controller_test {

using ipc_testing::RawClient;

// Runs `client` on a thread of its own while the main loop serves; returns once it is done.
inline void whileServing(const std::function<void()>& client) {
    auto loop = Glib::MainLoop::create();
    std::thread thread([&] {
        client();
        Glib::MainContext::get_default()->invoke([&] {
            loop->quit();
            return false;
        });
    });
    loop->run();
    thread.join();
}

// From a client thread: runs `action` on the main loop and returns once it has run there, so that
// what follows sees its effect (a fixed pause would only make that likely).
inline void onMainThreadAndWait(const std::function<void()>& action) {
    std::promise<void> done;
    Glib::MainContext::get_default()->invoke([&] {
        action();
        done.set_value();
        return false;
    });
    done.get_future().wait();
}

// Everything the server sends until it closes, or until nothing comes for `quiet`.
inline std::string readAll(RawClient& client, std::chrono::milliseconds quiet = std::chrono::seconds(5)) {
    std::string all;
    while (auto line = client.read_line(quiet)) all += *line;
    return all;
}

inline std::string okReply(const std::string& result, const std::string& id) {
    return R"({"jsonrpc":"2.0","result":)" + result + R"(,"id":)" + id + "}\n";
}
inline std::string errorReply(int code, const std::string& message, const std::string& id) {
    return R"({"jsonrpc":"2.0","error":{"code":)" + std::to_string(code) + R"(,"message":")" + message +
           R"("},"id":)" + id + "}\n";
}
inline const std::string kParseErrorReply = errorReply(-32700, "Parse error", "null");
inline std::string request(const std::string& method, const std::string& id, const std::string& params = "{}") {
    return R"({"jsonrpc":"2.0","method":")" + method + R"(","params":)" + params + R"(,"id":)" + id + "}\n";
}
inline std::string pingRequest(const std::string& id) { return request("ping", id); }
inline std::string pong(const std::string& id) { return okReply(R"({"status":"ok"})", id); }

// `/bin/sh -c script` with its output (and errors) on a pipe; reaped by finish().
class ShellChild {
public:
    explicit ShellChild(const std::string& script) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        std::vector<std::string> args{"/bin/sh", "-c", script};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, "/bin/sh", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        out_ = out[0];
    }
    ~ShellChild() {
        if (out_ >= 0) ::close(out_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }
    // Its whole output, once it has ended.
    std::string finish() {
        std::string all;
        char buf[4096];
        for (ssize_t n; (n = ::read(out_, buf, sizeof buf)) > 0;) all.append(buf, static_cast<std::size_t>(n));
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return all;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

class IpcTest : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        socketPath = (home.path() / "run" / "app.sock").string();
        bridge->setIpcSocketPath(socketPath);
    }
    void start() { bridge->startIpcServer(); }
    // The error text of a start that must fail.
    std::string startError() {
        try {
            bridge->startIpcServer();
        } catch (const IpcError& e) {
            return e.what();
        }
        return "<started>";
    }
    // Sends `parts` with a pause between them, closes the sending side and gives back all replies.
    std::string exchange(const std::vector<std::string>& parts) {
        std::string replies;
        whileServing([&] {
            RawClient client(socketPath);
            for (std::size_t i = 0; i < parts.size(); ++i) {
                if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
                client.send(parts[i]);
            }
            client.shutdown_write();
            replies = readAll(client);
        });
        return replies;
    }

    std::string socketPath;
};

}  // namespace controller_test
