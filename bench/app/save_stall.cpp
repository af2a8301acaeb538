// save_stall: the application's main loop as a client sees it while the session is saved every
// 8 s and the metadata tick (git, ports, costs, the sidebar's rows) comes every 10 s. The program
// (kessa-app-headless by default, or kessa-app in an X server) starts on a session of many
// workspaces, some with terminal text; one client pings every 10 ms on a connection of its own and
// times each answer, another switches a workspace's sandbox on and off every 0.5 s (so that every
// save has something new to write). A ping answered late is a stall of the loop: the longest,
// against the goal of one frame (16 ms), and how many passed it, over the whole run.
//
//   save_stall --program PATH [--workspaces 8000] [--terminals 0] [--lines 5000] [--seconds 25]
//              [--settle 5] [--new-every S] [--no-switches] [--verify]
//
// --terminals T gives the first T terminals (five to a workspace) L lines of 120 characters of
// saved text each, which a window shows again in its terminals; their shells print a line every
// second, so that each save has every shown terminal's text to read again. --no-switches leaves
// the sandbox alone (the saves then still take the state, and write nothing). --new-every S
// (kessa-app only) makes a workspace every S seconds as a person does, with the keys Ctrl+Shift+T
// through xdotool. The first --settle seconds after the socket is up (the window's start-up) are
// left out of the figures. --verify (the smoke run) fails unless every ping is answered and the
// program ends with status 0 on SIGTERM.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "../ipc/connect.hpp"
#include "../ipc/pings.hpp"
#include "../ipc/served_program.hpp"
#include "kessa/base/process.hpp"
#include "temp_home.hpp"

namespace {

using bench::ms;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kTerminalsPerWorkspace = 5;
constexpr double kGoalMs = 16;  // a frame: no answer should wait longer

struct Options {
    std::string program;
    int workspaces = 8000, terminals = 0, lines = 5000, seconds = 25, settle = 5, newEvery = 0;
    bool verify = false, switches = true;
};

[[noreturn]] void usage(const std::string& message) {
    std::fprintf(stderr,
                 "save_stall: %s\nusage: save_stall --program PATH [--workspaces 8000] [--terminals 0] "
                 "[--lines 5000] [--seconds 25] [--settle 5] [--new-every S] [--no-switches] [--verify]\n",
                 message.c_str());
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--verify" || arg == "--no-switches") {
            (arg == "--verify" ? o.verify : o.switches) = arg == "--verify";
            continue;
        }
        if (i + 1 >= argc) usage(arg + " needs a value");
        const std::string value = argv[++i];
        if (arg == "--program") {
            o.program = value;
            continue;
        }
        const int n = std::atoi(value.c_str());
        if (n < 0 || (n == 0 && arg != "--terminals" && arg != "--settle" && arg != "--new-every"))
            usage("bad number for " + arg);
        if (arg == "--workspaces") o.workspaces = n;
        else if (arg == "--terminals") o.terminals = n;
        else if (arg == "--lines") o.lines = n;
        else if (arg == "--seconds") o.seconds = n;
        else if (arg == "--settle") o.settle = n;
        else if (arg == "--new-every") o.newEvery = n;
        else usage("unknown option " + arg);
    }
    if (o.program.empty()) usage("--program is required");
    o.workspaces = std::max(o.workspaces, (o.terminals + kTerminalsPerWorkspace - 1) / kTerminalsPerWorkspace);
    return o;
}

std::string text(int terminal, int lines) {
    std::string all;
    for (int line = 0; line < lines; ++line) {
        std::string row = std::to_string(terminal) + ":" + std::to_string(line) + " ";
        while (row.size() < 120) row += "build output ";
        row.resize(120);
        all += row + "\n";
    }
    return all;
}

// A leaf of the pane tree as the session file holds it.
std::string leaf(const std::string& panel, const std::string& cwd) {
    return R"({"type":"leaf","panelId":")" + panel + R"(","panelType":"terminal","location":")" + cwd + R"("})";
}

// Workspaces "W0".."Wn", the first ones with five terminals each until `terminals` are placed, the
// rest with one; the saved texts of the first `terminals` terminals.
void writeSession(const std::filesystem::path& file, const Options& o, const std::string& cwd) {
    std::ofstream out(file);
    out << R"({"activeWorkspaceId":"W0","config":{},"closedWorkspaces":[],"workspaces":[)";
    int placed = 0;
    for (int w = 0; w < o.workspaces; ++w) {
        const int panes = placed < o.terminals ? std::min(kTerminalsPerWorkspace, o.terminals - placed) : 1;
        std::string tree = leaf("P" + std::to_string(w) + "-0", cwd);
        for (int p = 1; p < panes; ++p)
            tree = R"({"type":"split","orientation":")" + std::string(p % 2 ? "horizontal" : "vertical") +
                   R"(","first":)" + tree + R"(,"second":)" + leaf("P" + std::to_string(w) + "-" + std::to_string(p), cwd) +
                   "}";
        out << (w ? "," : "") << R"({"id":"W)" << w << R"(","title":"bench )" << w << R"(","cwd":")" << cwd
            << R"(","splitTree":)" << tree;
        if (placed < o.terminals) {
            out << R"(,"panelScrollback":{)";
            for (int p = 0; p < panes; ++p)
                out << (p ? "," : "") << "\"P" << w << "-" << p << "\":\"" << [&] {
                    std::string escaped;
                    for (char c : text(placed + p, o.lines)) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
                    return escaped;
                }() << "\"";
            out << "}";
            placed += panes;
        }
        out << "}";
    }
    out << "]}";
}

// One request line and its reply on a blocking connection; false when the connection failed.
bool ask(int fd, const std::string& line, std::string& pending) {
    std::string reply;
    return bench::sendAll(fd, line) && bench::readLine(fd, pending, reply);
}

bool xdotool(std::vector<std::string> args, std::string* out = nullptr) {
    args.insert(args.begin(), "xdotool");
    kessa::base::ProcessOptions options;
    options.timeout = std::chrono::seconds(10);
    auto ran = kessa::base::run_process(args, options);
    if (!ran || !ran->success()) return false;
    if (out) *out = ran->out.substr(0, ran->out.find('\n'));
    return true;
}

// A new workspace as a person makes one: the pointer into the program's window, which gives it
// the keyboard with no window manager, then the keys. False when it shows no window.
bool newWorkspace(pid_t pid) {
    std::string window;
    return xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid)}, &window) && !window.empty() &&
           xdotool({"mousemove", "--window", window, "640", "400"}) && xdotool({"key", "ctrl+shift+t"});
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    testing_support::TempDir home;
    std::filesystem::create_directories(home.path() / ".config/kessa");
    writeSession(home.path() / ".config/kessa/session.json", o, home.path().string());

    // Shells that print a line every second: every save finds each terminal changed.
    const auto shell = home.path() / "ticking-shell";
    std::ofstream(shell) << "#!/bin/sh\nwhile :; do echo tick; sleep 1; done\n";
    std::filesystem::permissions(shell, std::filesystem::perms::owner_all);
    std::vector<std::string> env{"HOME=" + home.path().string(), "PATH=/usr/bin:/bin", "SHELL=" + shell.string(),
                                 "LANG=C.UTF-8"};
    for (const char* name : {"DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "GDK_BACKEND", "NO_AT_BRIDGE",
                             "GTK_A11Y", "GSK_RENDERER", "XDG_RUNTIME_DIR"})
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    bench::ServedProgram child(
        {o.program, "--curl", "/bin/false", "--secret-tool", (home.path() / "no-secret-tool").string()}, env);
    const std::string& socket = child.socket();
    const auto launched = Clock::now();
    const int pingFd = socket.empty() ? -1 : bench::connect_unix(socket);
    const int flipFd = socket.empty() ? -1 : bench::connect_unix(socket);
    if (pingFd < 0 || flipFd < 0) {
        std::fprintf(stderr, "save_stall: no socket from %s %s\n", o.program.c_str(), child.error().c_str());
        return 1;
    }

    std::atomic<bool> done{false};
    int flips = 0;
    std::thread flipper([&] {
        std::string pending;
        const std::string target = R"({"id":"W)" + std::to_string(o.workspaces - 1) + R"("})";
        for (bool on = true; !done && o.switches; on = !on, ++flips) {
            const std::string method = on ? "sandbox.enable" : "sandbox.disable";
            if (!ask(flipFd, R"({"jsonrpc":"2.0","method":")" + method + R"(","params":)" + target + R"(,"id":1})" "\n",
                     pending))
                return;
            std::this_thread::sleep_for(500ms);
        }
    });
    // Made as the pings go on, so that their stalls show among the others.
    std::vector<double> made;  // seconds since the launch
    std::thread maker([&] {
        if (o.newEvery == 0) return;
        for (auto next = launched + std::chrono::seconds(o.settle + o.newEvery); !done;
             next += std::chrono::seconds(o.newEvery)) {
            while (!done && Clock::now() < next) std::this_thread::sleep_for(50ms);
            if (done) return;
            const auto at = Clock::now();
            if (newWorkspace(child.pid())) made.push_back(ms(at - launched) / 1000);
        }
    });
    std::vector<bench::Ping> pings;  // their `at` counted from the launch
    bool failed = false;
    std::string pending;
    const auto end = Clock::now() + std::chrono::seconds(o.settle + o.seconds);
    for (auto next = Clock::now(); next < end; next += 10ms) {
        std::this_thread::sleep_until(next);
        const auto sent = Clock::now();
        if (!ask(pingFd, R"({"jsonrpc":"2.0","method":"ping","id":1})" "\n", pending)) {
            failed = true;
            break;
        }
        const auto answered = Clock::now();
        if (sent - launched >= std::chrono::seconds(o.settle)) pings.push_back({ms(sent - launched) / 1000, ms(answered - sent)});
        next = std::max(next, answered - 10ms);  // a late answer does not make up for itself in a burst
    }
    done = true;
    maker.join();
    const int status = child.end();
    flipper.join();  // its connection ended with the program
    ::close(pingFd);
    ::close(flipFd);

    std::printf("%s, %d workspaces, %d terminals x %d lines, %d s after %d s of start-up: %zu pings, %d sandbox "
                "switches\n",
                std::filesystem::path(o.program).filename().c_str(), o.workspaces, o.terminals, o.lines, o.seconds,
                o.settle, pings.size(), flips);
    if (!pings.empty()) {
        const bench::PingFigures figures = bench::pingFigures(pings, kGoalMs);
        std::printf("  longest answer %.1f ms (goal %.0f ms), 99th percentile %.1f ms, %ld over %.0f ms\n",
                    figures.longest.wait, kGoalMs, figures.p99, figures.over, kGoalMs);
        // In launch order, to tell the saves (every 8 s) from the metadata ticks (every 10 s) and
        // the other repeating work.
        std::vector<bench::Ping> late;
        for (const bench::Ping& p : pings)
            if (p.wait > kGoalMs) late.push_back(p);
        std::printf("  over %.0f ms (s after launch: ms):", kGoalMs);
        for (std::size_t i = 0; i < std::min<std::size_t>(40, late.size()); ++i)
            std::printf(" %.1f: %.0f", late[i].at, late[i].wait);
        std::printf(late.size() > 40 ? " ...\n" : "\n");
    }
    if (o.newEvery > 0) {
        std::printf("  new workspaces at (s after launch):");
        for (double at : made) std::printf(" %.1f", at);
        std::printf(made.empty() ? " none: no window took the keys\n" : "\n");
    }
    if (o.verify && (failed || pings.empty() || status != 0)) {
        std::fprintf(stderr, "save_stall: %s (exit status %d)\n", failed ? "a ping went unanswered" : "no pings", status);
        return 1;
    }
    return 0;
}
