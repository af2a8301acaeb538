// kessa-app-headless: the application without a window. It restores the session, makes the
// "default" workspace in the home folder when there is none, serves the control socket and
// prints the socket's path as its first line of output. It saves the session every 8 s; the
// oversight timers flush the audit log and purge its stale day files every 10 s, refresh costs
// and scan the agent's transcripts. On SIGTERM or SIGINT it stops the timers, saves the session,
// stops the server (removing the socket), writes the audit events not yet on disk through to
// stable storage, and exits 0.
//
//   kessa-app-headless [--socket PATH] [--tick-ms MS]
//
// The socket is PATH, else a non-empty KESSA_SOCKET_PATH, else the per-user default. --tick-ms
// makes every oversight timer tick every MS milliseconds instead (for tests). Exit status 1 when
// the server cannot start, 2 for a bad argument.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <glib-unix.h>
#include <glibmm/main.h>

#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/log_line.hpp"
#include "kessa/app/controller/ipc_server.hpp"
#include "kessa/app/oversight/oversight_timers.hpp"
#include "kessa/base/paths.hpp"

namespace {

using kessa::app::controller::CoreBridge;
using kessa::app::controller::logLine;
using kessa::app::oversight::OversightTimers;

constexpr const char* kUsage = "usage: kessa-app-headless [--socket PATH] [--tick-ms MS]\n";

struct Options {
    std::optional<std::string> socket;
    std::optional<std::chrono::milliseconds> tick;
};

[[noreturn]] void refuse(const std::string& text) {
    std::fprintf(stderr, "kessa-app-headless: %s\n%s", text.c_str(), kUsage);
    std::exit(2);
}

Options parseArguments(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        // "--name VALUE" or "--name=VALUE"; none when `arg` is another option.
        auto valueOf = [&](const std::string& name) -> std::optional<std::string> {
            if (arg == name) {
                if (i + 1 >= argc) refuse(name + " needs a value");
                return argv[++i];
            }
            if (arg.starts_with(name + "=")) return arg.substr(name.size() + 1);
            return std::nullopt;
        };
        if (auto socket = valueOf("--socket")) {
            options.socket = *socket;
        } else if (auto tick = valueOf("--tick-ms")) {
            char* end = nullptr;
            const long ms = std::strtol(tick->c_str(), &end, 10);
            if (tick->empty() || *end != '\0' || ms < 1 || ms > 3'600'000)
                refuse("--tick-ms needs a whole number of milliseconds from 1 to 3600000");
            options.tick = std::chrono::milliseconds(ms);
        } else {
            refuse("unknown argument " + arg);
        }
        if (options.socket && options.socket->empty()) refuse("the socket path is empty");
    }
    return options;
}

struct Run {
    std::shared_ptr<CoreBridge> bridge;
    std::unique_ptr<OversightTimers> timers;
    Glib::RefPtr<Glib::MainLoop> loop;
};

void restoreSession(CoreBridge& bridge) {
    try {
        const auto restored = bridge.restoreSession();
        if (restored.restored) logLine("kessa: restored " + std::to_string(restored.workspaceCount) + " workspace(s)");
    } catch (const std::exception& e) {
        logLine(std::string("kessa: session restore failed: ") + e.what());
    }
    if (!bridge.workspaces().empty()) return;
    try {
        bridge.createWorkspace("default", kessa::base::paths::home_or_fallback().string());
    } catch (const std::exception&) {
        // Served without a workspace: the client still answers what needs none.
    }
}

// Ends the run at once: open client connections do not hold it up. The timers stop first, so
// that what their stop records (a queue task ended) is saved and on disk too; the last flush is
// synced, so an event recorded before the signal (a request just answered) survives the exit.
gboolean onTerminate(gpointer data) {
    auto* run = static_cast<Run*>(data);
    run->timers->stop();
    try {
        run->bridge->saveSession();
    } catch (const std::exception& e) {
        logLine(std::string("kessa: failed to save session: ") + e.what());
    }
    run->bridge->stopIpcServer();
    run->bridge->flushAuditLog(true);
    run->loop->quit();
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parseArguments(argc, argv);

    Run run;
    run.bridge = CoreBridge::create();
    restoreSession(*run.bridge);

    if (options.socket) {
        run.bridge->setIpcSocketPath(*options.socket);
    } else if (const char* fromEnvironment = std::getenv("KESSA_SOCKET_PATH"); fromEnvironment && *fromEnvironment) {
        run.bridge->setIpcSocketPath(fromEnvironment);
    }
    try {
        run.bridge->startIpcServer();
    } catch (const kessa::app::controller::IpcError& e) {
        logLine(std::string("kessa: ") + std::string("failed to start IPC server: ") + e.what());
        return 1;
    }

    // Started after the server, whose export of the socket path must come before any thread.
    OversightTimers::Hooks hooks;
    hooks.costRefresh = [bridge = run.bridge] { bridge->refreshCostCacheAsync(); };
    OversightTimers::Intervals intervals;
    if (options.tick) intervals = {*options.tick, *options.tick, *options.tick};
    run.timers = std::make_unique<OversightTimers>(run.bridge, OversightTimers::Metadata::run, hooks, intervals);
    run.timers->start();
    // A failed save is dropped: the next one, or the one at the signal, tries again.
    Glib::signal_timeout().connect_seconds(
        [bridge = run.bridge] {
            try {
                bridge->saveSession();
            } catch (const std::exception&) {
            }
            return true;
        },
        8);

    // Handled before the path is printed: whoever reads it may signal at once.
    run.loop = Glib::MainLoop::create();
    g_unix_signal_add(SIGTERM, onTerminate, &run);
    g_unix_signal_add(SIGINT, onTerminate, &run);
    std::printf("%s\n", run.bridge->ipcSocketPath().c_str());
    std::fflush(stdout);
    run.loop->run();
    return 0;
}
