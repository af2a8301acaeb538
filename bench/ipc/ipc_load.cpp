// Load on the facade's control server: every client connects, pipelines its requests (ping and
// get_version by turns) without waiting and reads the replies as they come; each reply must be
// the exact line expected, in order.
//
//   ipc_load [--clients 32] [--requests 2000] [--socket PATH | --serve PROGRAM]
//
// By default it loads the facade's server in this process. --socket loads a server already
// listening at PATH; --serve starts PROGRAM --socket PATH (kessa-app-headless), which must print
// the path first, and stops it with SIGTERM afterwards. Ping's answer differs between the two
// servers: the first reply on a probe connection fixes which one every later reply must carry.
//
// Prints the replies per second over the whole run; exits 1 when any reply is wrong or missing.
#include <chrono>
#include <optional>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "connect.hpp"
#include "kessa/bridge/kessa_bridge.hpp"
#include "kessa/bridge/rpc_handler.hpp"
#include "kessa/ipc/server.hpp"
#include "temp_home.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::string request(int i) {
    return R"({"jsonrpc":"2.0","method":")" + std::string(i % 2 ? "ping" : "get_version") + R"(","params":{},"id":)" +
           std::to_string(i) + "}\n";
}

// The core's ping result, or the application's once the probe met it.
std::string ping_result = R"({"pong":true})";

std::string reply(int i) {
    return R"({"jsonrpc":"2.0","result":)" + (i % 2 ? ping_result : std::string(R"({"version":"0.1.0-beta.21"})")) +
           R"(,"id":)" + std::to_string(i) + "}\n";
}

// Sends one ping and takes its result as the one to expect; false when it is neither server's.
bool probe_ping(const std::filesystem::path& path) {
    const int fd = bench::connect_unix(path);
    if (fd < 0) return false;
    const std::string ping = request(1);
    std::string got;
    if (::send(fd, ping.data(), ping.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(ping.size())) {
        char chunk[4096];
        for (ssize_t n; got.find('\n') == std::string::npos && (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;)
            got.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    for (const char* result : {R"({"pong":true})", R"({"status":"ok"})"}) {
        ping_result = result;
        if (got == reply(1)) return true;
    }
    std::fprintf(stderr, "probe: unexpected reply %s\n", got.c_str());
    return false;
}

const char* text_arg(int argc, char** argv, const char* name) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
    return nullptr;
}

// PROGRAM --socket PATH as a child; its pid, once it has printed its first line.
pid_t start_server(const char* program, const std::filesystem::path& path) {
    int out[2];
    if (::pipe(out) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        ::execl(program, program, "--socket", path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') {
    }
    ::close(out[0]);
    return pid;
}

// One client: a writer thread sends every request while this thread reads and checks the
// replies. The text of the first wrong reply, or empty when all were right.
std::string run_client(const std::filesystem::path& path, int requests) {
    const int fd = bench::connect_unix(path);
    if (fd < 0) return std::string("connect: ") + std::strerror(errno);
    std::thread writer([&] {
        std::string all;
        for (int i = 1; i <= requests; ++i) all += request(i);
        std::string_view rest = all;
        while (!rest.empty()) {
            ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
            if (n <= 0) break;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
    });
    std::string failure, buffer;
    int next = 1;
    char chunk[65536];
    while (next <= requests && failure.empty()) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            failure = "connection ended after " + std::to_string(next - 1) + " replies";
            break;
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (std::size_t feed; (feed = buffer.find('\n', start)) != std::string::npos; start = feed + 1) {
            std::string_view line(buffer.data() + start, feed + 1 - start);
            if (line != reply(next)) {
                failure = "reply " + std::to_string(next) + " was " + std::string(line);
                break;
            }
            ++next;
        }
        buffer.erase(0, start);
    }
    ::shutdown(fd, SHUT_RDWR);
    writer.join();
    ::close(fd);
    return failure;
}

int arg(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const int clients = arg(argc, argv, "--clients", 32);
    const int requests = arg(argc, argv, "--requests", 2000);
    testing_support::TempHome home;
    std::optional<kessa::bridge::KessaBridge> bridge;
    std::optional<kessa::ipc::IpcServer> server;
    pid_t child = -1;
    std::filesystem::path path = home.path() / "run" / "kessa.sock";
    if (const char* socket = text_arg(argc, argv, "--socket")) {
        path = socket;
    } else if (const char* program = text_arg(argc, argv, "--serve")) {
        child = start_server(program, path);
    } else {
        bridge.emplace();
        server.emplace(path, kessa::ipc::AccessMode::open(),
                       kessa::bridge::build_bridge_rpc_handler(bridge->shared_state()));
        server->run();
    }
    if (!probe_ping(path)) return 1;

    std::vector<std::string> failures(static_cast<std::size_t>(clients));
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] { failures[static_cast<std::size_t>(c)] = run_client(path, requests); });
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    int bad = 0;
    for (int c = 0; c < clients; ++c) {
        if (failures[static_cast<std::size_t>(c)].empty()) continue;
        std::fprintf(stderr, "client %d: %s\n", c, failures[static_cast<std::size_t>(c)].c_str());
        ++bad;
    }
    if (child > 0) {
        ::kill(child, SIGTERM);
        ::waitpid(child, nullptr, 0);
    }
    const double total = static_cast<double>(clients) * requests;
    std::printf("%d clients x %d pipelined requests: %.0f replies in %.3f s, %.0f requests/s%s\n", clients, requests,
                total, seconds, total / seconds, bad ? " (WRONG REPLIES)" : ", every reply correct and in order");
    return bad ? 1 : 0;
}
