// ipc_unread: the application's main loop as a pinging client sees it while other clients pipeline
// requests with large answers and never read one. The program (kessa-app-headless by default)
// starts on a session of W workspaces; one client pings every 5 ms and times each answer; after a
// second, C clients connect and each sends `workspace.list` requests for as long as the socket
// takes them, reading nothing. No client may hold the loop longer than a frame: the goal is that
// no ping waits longer than 16 ms, whatever the others send.
//
//   ipc_unread [--program PATH] [--workspaces 400] [--clients 20] [--seconds 5] [--no-goal]
//
// Prints the longest answer against the goal, the 99th percentile and how many passed the goal.
// Exits 1 when a ping went unanswered or was answered wrongly, when the program did not end with
// status 0 on SIGTERM, or, unless --no-goal (the smoke run: a loaded machine's scheduling would
// say nothing of the program), when the longest answer passed the goal.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/socket.h>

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
    int workspaces = 400, clients = 20, seconds = 5;
};

// The options, else the usage and exit status 2.
Options parse(int argc, char** argv) {
    Options o;
    bench::parseOptions(argc, argv, "ipc_unread",
                        {{"--workspaces", &o.workspaces}, {"--clients", &o.clients}, {"--seconds", &o.seconds}}, o,
                        "ipc_unread [--program PATH] [--workspaces 400] [--clients 20] [--seconds 5] [--no-goal]");
    return o;
}

// Workspaces "W0".."Wn", each of one terminal in `cwd`.
void writeSession(const std::filesystem::path& file, int workspaces, const std::string& cwd) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file);
    out << R"({"activeWorkspaceId":"W0","config":{},"closedWorkspaces":[],"workspaces":[)";
    for (int w = 0; w < workspaces; ++w)
        out << (w ? "," : "") << R"({"id":"W)" << w << R"(","title":"workspace number )" << w << R"(","cwd":")" << cwd
            << R"(","splitTree":{"type":"leaf","panelId":"P)" << w << R"(","panelType":"terminal","location":")" << cwd
            << R"("}})";
    out << "]}";
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    testing_support::TempDir home;
    writeSession(home.path() / ".config/kessa/session.json", o.workspaces, home.path().string());

    bench::ServedProgram child(
        {o.program, "--curl", "/bin/false", "--secret-tool", (home.path() / "no-secret-tool").string()},
        {"HOME=" + home.path().string(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8"});
    const std::string& socket = child.socket();
    const int pingFd = socket.empty() ? -1 : bench::connect_unix(socket);
    if (pingFd < 0) {
        std::fprintf(stderr, "ipc_unread: no socket from %s %s\n", o.program.c_str(), child.error().c_str());
        return 1;
    }

    // The answer the others are never read for, once, to be sure it is as large as it should be.
    const std::string list = R"({"jsonrpc":"2.0","method":"workspace.list","id":1})" "\n";
    std::string pending, line;
    const bool listed = sendAll(pingFd, list) && readLine(pingFd, pending, line);
    const std::size_t answerBytes = line.size() + 1;

    std::atomic<bool> done{false};
    std::vector<int> unread;
    std::vector<std::thread> senders;
    std::atomic<long long> sent{0};
    const auto flood = [&] {
        for (int c = 0; c < o.clients; ++c) {
            const int fd = bench::connect_unix(socket);
            if (fd < 0) continue;
            unread.push_back(fd);
        }
        std::string batch;
        for (int i = 0; i < 64; ++i) batch += list;
        for (const int fd : unread)
            senders.emplace_back([&, fd] {
                // Blocks once the program stops reading it; the shutdown at the end lets it go.
                while (!done && sendAll(fd, batch)) sent += 64;
            });
    };

    std::vector<bench::Ping> pings;  // their `at` counted from the flood's start
    bool failed = !listed;
    const std::string ping = R"({"jsonrpc":"2.0","method":"ping","id":7})" "\n";
    const std::string pong = R"({"jsonrpc":"2.0","result":{"status":"ok"},"id":7})";
    const auto flooded = Clock::now() + 1s;
    const auto end = flooded + std::chrono::seconds(o.seconds);
    bool flooding = false;
    for (auto next = Clock::now(); !failed && next < end; next += 5ms) {
        std::this_thread::sleep_until(next);
        if (!flooding && Clock::now() >= flooded) {
            flooding = true;
            flood();
        }
        const auto asked = Clock::now();
        if (!sendAll(pingFd, ping) || !readLine(pingFd, pending, line) || line != pong) {
            failed = true;
            break;
        }
        const auto answered = Clock::now();
        if (flooding) pings.push_back({ms(asked - flooded) / 1000, ms(answered - asked)});
        next = std::max(next, answered - 5ms);  // a late answer does not make up for itself in a burst
    }
    done = true;
    for (const int fd : unread) ::shutdown(fd, SHUT_RDWR);
    for (auto& t : senders) t.join();
    for (const int fd : unread) ::close(fd);
    const int status = child.end();
    ::close(pingFd);

    std::printf("%s, %d workspaces (%zu bytes an answer), %zu clients sending %lld requests and reading none, %d s: "
                "%zu pings\n",
                std::filesystem::path(o.program).filename().c_str(), o.workspaces, answerBytes, unread.size(),
                sent.load(), o.seconds, pings.size());
    const auto figures = pings.empty() ? std::nullopt : std::optional(bench::pingFigures(pings, kGoalMs));
    if (figures)
        std::printf("  longest answer %.1f ms at %.2f s (goal %.0f ms), 99th percentile %.1f ms, %ld over %.0f ms\n",
                    figures->longest.wait, figures->longest.at, kGoalMs, figures->p99, figures->over, kGoalMs);
    if (failed || !figures || status != 0) {
        std::fprintf(stderr, "ipc_unread: %s (exit status %d)\n",
                     failed ? "a ping went unanswered or was answered wrongly" : "no pings", status);
        return 1;
    }
    if (o.goal && figures->longest.wait > kGoalMs) {
        std::fprintf(stderr, "ipc_unread: the longest answer passed the goal of %.0f ms\n", kGoalMs);
        return 1;
    }
    return 0;
}
