// ipc_burst: the application's main loop as a pinging client sees it while a burst of new
// connections arrives, as when many scripts call `kessa` at once. The program (kessa-app-headless
// by default) starts on an empty home; one client pings every 5 ms on a connection of its own and
// times each answer; after a second, T threads open N connections between them as fast as the
// server takes them, each thread keeping K open at once (under the server's cap, so that no one is
// turned away), each connection sending one ping, reading its answer and closing. Every new peer
// is accepted and checked on the main loop: the goal is that no ping waits longer than a frame
// (16 ms) while the burst arrives.
//
//   ipc_burst [--program PATH] [--connections 5000] [--threads 16] [--open 16] [--no-goal]
//
// Prints the burst's length and rate, the longest answer against the goal, the 99th percentile
// and how many passed the goal. Exits 1 when a ping (the timed ones or the burst's) went
// unanswered or was answered wrongly, when the program did not end with status 0 on SIGTERM, or,
// unless --no-goal (the smoke run: a loaded machine's scheduling would say nothing of the
// program), when the longest answer passed the goal.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_options.hpp"
#include "connect.hpp"
#include "pings.hpp"
#include "served_program.hpp"
#include "temp_home.hpp"

namespace {

using bench::ms;
using bench::readLine;
using bench::sendAll;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double kGoalMs = 16;  // a frame

struct Options : bench::ServedOptions {
    int connections = 5000, threads = 16, open = 16;
};

// The options, else the usage and exit status 2.
Options parse(int argc, char** argv) {
    Options o;
    bench::parseOptions(argc, argv, "ipc_burst",
                        {{"--connections", &o.connections}, {"--threads", &o.threads}, {"--open", &o.open}}, o,
                        "ipc_burst [--program PATH] [--connections 5000] [--threads 16] [--open 16] [--no-goal]");
    return o;
}

std::string pingRequest(int id) {
    return R"({"jsonrpc":"2.0","method":"ping","id":)" + std::to_string(id) + "}\n";
}
std::string pong(int id) { return R"({"jsonrpc":"2.0","result":{"status":"ok"},"id":)" + std::to_string(id) + "}"; }

// `count` connections, `open` at a time: each connects and sends its ping at once, then the
// answers are read in turn. The number answered rightly.
int burst(const std::string& socket, int first, int count, int open) {
    int answered = 0;
    for (int done = 0; done < count;) {
        const int batch = std::min(open, count - done);
        std::vector<std::pair<int, int>> waiting;  // descriptor, ping id
        for (int i = 0; i < batch; ++i) {
            const int id = first + done + i;
            const int fd = bench::connect_unix(socket);
            if (fd >= 0 && sendAll(fd, pingRequest(id))) waiting.emplace_back(fd, id);
            else if (fd >= 0) ::close(fd);
        }
        for (const auto& [fd, id] : waiting) {
            std::string pending, line;
            if (readLine(fd, pending, line) && line == pong(id)) ++answered;
            ::close(fd);
        }
        done += batch;
    }
    return answered;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    testing_support::TempDir home;

    bench::ServedProgram child(
        {o.program, "--curl", "/bin/false", "--secret-tool", (home.path() / "no-secret-tool").string()},
        {"HOME=" + home.path().string(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8"});
    const std::string& socket = child.socket();
    const int pingFd = socket.empty() ? -1 : bench::connect_unix(socket);
    if (pingFd < 0) {
        std::fprintf(stderr, "ipc_burst: no socket from %s %s\n", o.program.c_str(), child.error().c_str());
        return 1;
    }

    std::atomic<int> answered{0};
    std::atomic<bool> burstDone{false};
    std::vector<std::thread> senders;
    Clock::time_point burstStart, burstEnd;
    std::thread burster;
    const auto startBurst = [&] {
        burstStart = Clock::now();
        burster = std::thread([&] {
            const int each = o.connections / o.threads, extra = o.connections % o.threads;
            for (int t = 0, first = 1000; t < o.threads; ++t) {
                const int count = each + (t < extra ? 1 : 0);
                senders.emplace_back([&, first, count] { answered += burst(socket, first, count, o.open); });
                first += count;
            }
            for (auto& s : senders) s.join();
            burstEnd = Clock::now();
            burstDone = true;
        });
    };

    std::vector<bench::Ping> pings;  // while the burst arrives, their `at` counted from its start
    bool failed = false;
    std::string pending, line;
    const std::string ping = R"({"jsonrpc":"2.0","method":"ping","id":7})" "\n";
    const std::string answer = pong(7);
    const auto bursting = Clock::now() + 1s;
    bool started = false;
    // Until the burst is over, and at most two minutes: a server that stops answering it must not
    // hang the benchmark.
    const auto limit = bursting + 120s;
    for (auto next = Clock::now(); !failed && !burstDone && next < limit; next += 5ms) {
        std::this_thread::sleep_until(next);
        if (!started && Clock::now() >= bursting) {
            started = true;
            startBurst();
        }
        const auto asked = Clock::now();
        if (!sendAll(pingFd, ping) || !readLine(pingFd, pending, line) || line != answer) {
            failed = true;
            break;
        }
        const auto answered = Clock::now();
        if (started) pings.push_back({ms(asked - burstStart) / 1000, ms(answered - asked)});
        next = std::max(next, answered - 5ms);  // a late answer does not make up for itself in a burst
    }
    const bool finished = burstDone;
    const int status = child.end();  // ends what the burst still waits for, if anything
    if (burster.joinable()) burster.join();
    ::close(pingFd);

    const double seconds = finished ? ms(burstEnd - burstStart) / 1000 : 0;
    std::printf("%s, %d connections from %d threads, %d open at a time each: %d answered in %.2f s (%.0f a second); "
                "%zu pings meanwhile\n",
                std::filesystem::path(o.program).filename().c_str(), o.connections, o.threads, o.open,
                answered.load(), seconds, seconds > 0 ? answered / seconds : 0.0, pings.size());
    const auto figures = pings.empty() ? std::nullopt : std::optional(bench::pingFigures(pings, kGoalMs));
    if (figures)
        std::printf("  longest answer %.1f ms at %.2f s (goal %.0f ms), 99th percentile %.1f ms, %ld over %.0f ms\n",
                    figures->longest.wait, figures->longest.at, kGoalMs, figures->p99, figures->over, kGoalMs);
    const char* fault = failed                               ? "a timed ping went unanswered or was answered wrongly"
                        : !finished                          ? "the burst did not end within two minutes"
                        : answered.load() != o.connections   ? "a connection of the burst was not answered"
                        : !figures                           ? "no pings"
                        : status != 0                        ? "the program did not end with status 0"
                                                             : nullptr;
    if (fault) {
        std::fprintf(stderr, "ipc_burst: %s (exit status %d)\n", fault, status);
        return 1;
    }
    if (o.goal && figures->longest.wait > kGoalMs) {
        std::fprintf(stderr, "ipc_burst: the longest answer passed the goal of %.0f ms\n", kGoalMs);
        return 1;
    }
    return 0;
}
