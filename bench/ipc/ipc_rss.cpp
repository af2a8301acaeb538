// Memory of the facade's control server under slow clients: each of N clients connects and sends
// S MiB without a line feed, then holds its connection open; the server's resident memory is read
// before, while they hold on, and after they have gone.
//
//   ipc_rss [--clients 150] [--mib 15] [--budget MIB]
//
// The server runs in a child process of its own, so that its figures are its own. --budget sets
// its budget of unfinished request bytes (default: the server's own); a large one shows what the
// server would hold without it. Exits 1 when the server cannot be started or does not answer after.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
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

using namespace std::chrono_literals;

int arg(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
    return fallback;
}

// "VmRSS" or "VmHWM" of a process, in MiB.
double status_mib(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(field + ":")) return std::atof(line.c_str() + field.size() + 1) / 1024.0;
    return -1;
}

// Sends `bytes` of a line that never ends; false when the server closed the connection first.
bool send_unfinished(int fd, std::size_t bytes) {
    const std::string chunk(64 * 1024, 'x');
    for (std::size_t sent = 0; sent < bytes;) {
        const ssize_t n = ::send(fd, chunk.data(), std::min(chunk.size(), bytes - sent), MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool pings(const std::filesystem::path& path) {
    const int fd = bench::connect_unix(path);
    if (fd < 0) return false;
    const std::string ping = R"({"jsonrpc":"2.0","method":"ping","id":1})" "\n";
    char buf[256] = {};
    const bool ok = ::send(fd, ping.data(), ping.size(), MSG_NOSIGNAL) > 0 && ::recv(fd, buf, sizeof buf - 1, 0) > 0 &&
                    std::strstr(buf, "pong") != nullptr;
    ::close(fd);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const int clients = arg(argc, argv, "--clients", 150);
    const int mib = arg(argc, argv, "--mib", 15);
    const int budget = arg(argc, argv, "--budget", 0);
    testing_support::TempDir dir;
    const auto path = dir.path() / "run" / "kessa.sock";

    int ready[2];
    if (::pipe(ready) != 0) return 1;
    const pid_t server = ::fork();
    if (server == 0) {
        ::close(ready[0]);
        kessa::bridge::KessaBridge bridge;
        kessa::ipc::ServerOptions options;
        if (budget > 0) options.limits.unfinished_budget = static_cast<std::size_t>(budget) << 20;
        kessa::ipc::IpcServer ipc(path, kessa::ipc::AccessMode::open(),
                                  kessa::bridge::build_bridge_rpc_handler(bridge.shared_state()), options);
        ipc.run();
        (void)!::write(ready[1], "r", 1);
        for (;;) ::pause();  // until SIGKILL
    }
    ::close(ready[1]);
    char r = 0;
    if (::read(ready[0], &r, 1) != 1) {
        std::fprintf(stderr, "ipc_rss: the server did not start\n");
        return 1;
    }
    std::this_thread::sleep_for(100ms);
    const double before = status_mib(server, "VmRSS");

    std::vector<int> fds(static_cast<std::size_t>(clients), -1);
    std::vector<char> cut(static_cast<std::size_t>(clients), 0);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            const auto i = static_cast<std::size_t>(c);
            fds[i] = bench::connect_unix(path);
            cut[i] = fds[i] < 0 || !send_unfinished(fds[i], static_cast<std::size_t>(mib) << 20);
        });
    for (auto& t : threads) t.join();
    std::this_thread::sleep_for(300ms);
    const double during = status_mib(server, "VmRSS");
    const double peak = status_mib(server, "VmHWM");
    int closed = 0;
    for (char c : cut) closed += c;

    for (int fd : fds)
        if (fd >= 0) ::close(fd);
    std::this_thread::sleep_for(1s);
    const bool serves = pings(path);
    const double after = status_mib(server, "VmRSS");

    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
    std::printf("%d clients x %d MiB without a line feed (budget %s): server RSS %.1f MiB before, %.1f MiB during "
                "(peak %.1f), %.1f MiB after they left; %d connections closed by the server; %s\n",
                clients, mib, budget > 0 ? (std::to_string(budget) + " MiB").c_str() : "default", before, during, peak,
                after, closed, serves ? "still serving" : "NOT SERVING");
    return serves ? 0 : 1;
}
