// kessa-app-headless: the application without a window. It restores the session, makes the
// "default" workspace in the home folder when there is none, serves the control socket and
// prints the socket's path as its first line of output. It saves the session every 8 s and once
// more on SIGTERM or SIGINT, then stops the server, removing the socket, and exits 0.
//
//   kessa-app-headless [--socket PATH]
//
// The socket is PATH, else a non-empty KESSA_SOCKET_PATH, else the per-user default. Exit
// status 1 when the server cannot start, 2 for a bad argument.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glib-unix.h>
#include <glibmm/main.h>

#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/ipc_server.hpp"
#include "kessa/app/controller/launch_session.hpp"
#include "kessa/app/controller/log_line.hpp"

namespace {

using kessa::app::controller::CoreBridge;
using kessa::app::controller::logLine;
using kessa::app::controller::restoreSessionAtLaunch;
using kessa::app::controller::saveSessionAtQuit;
using kessa::app::controller::saveSessionOnTimer;

constexpr const char* kUsage = "usage: kessa-app-headless [--socket PATH]\n";

struct Options {
    std::optional<std::string> socket;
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
        if (arg == "--socket") {
            if (i + 1 >= argc) refuse("--socket needs a path");
            options.socket = argv[++i];
        } else if (arg.starts_with("--socket=")) {
            options.socket = arg.substr(9);
        } else {
            refuse("unknown argument " + arg);
        }
        if (options.socket && options.socket->empty()) refuse("the socket path is empty");
    }
    return options;
}

// Everything the run holds. Whatever repeats on the main loop keeps its connection here, so that
// shutdown can stop all of it first.
struct Run {
    std::shared_ptr<CoreBridge> bridge;
    Glib::RefPtr<Glib::MainLoop> loop;
    std::vector<sigc::connection> timers;
};

constexpr unsigned kSessionSaveSeconds = 8;

// Starts the repeating work; the first tick of each comes one interval after the start.
void startTimers(Run& run) {
    run.timers.push_back(Glib::signal_timeout().connect_seconds(
        [bridge = run.bridge] {
            saveSessionOnTimer(*bridge);
            return true;
        },
        kSessionSaveSeconds));
}

void stopTimers(Run& run) {
    for (auto& timer : run.timers) timer.disconnect();
    run.timers.clear();
}

// Shutdown, in this order: the timers stop, so that nothing changes the state after it is saved;
// the session is saved; the server stops, removing its socket; the logs are flushed. Open client
// connections do not hold any of it up.
gboolean onTerminate(gpointer data) {
    auto* run = static_cast<Run*>(data);
    stopTimers(*run);
    saveSessionAtQuit(*run->bridge);
    run->bridge->stopIpcServer();
    std::fflush(stdout);
    std::fflush(stderr);
    run->loop->quit();
    return G_SOURCE_REMOVE;
}

}  // namespace

// Start-up, in this order: the session is restored, the server starts, the signals are handled,
// the socket path is printed, the timers start.
int main(int argc, char** argv) {
    const Options options = parseArguments(argc, argv);

    Run run;
    run.bridge = CoreBridge::create();
    restoreSessionAtLaunch(*run.bridge);

    if (options.socket) {
        run.bridge->setIpcSocketPath(*options.socket);
    } else if (const char* fromEnvironment = std::getenv("KESSA_SOCKET_PATH"); fromEnvironment && *fromEnvironment) {
        run.bridge->setIpcSocketPath(fromEnvironment);
    }
    try {
        run.bridge->startIpcServer();
    } catch (const kessa::app::controller::IpcError& e) {
        logLine(std::string("kessa: failed to start IPC server: ") + e.what());
        return 1;
    }
    // Handled before the path is printed: whoever reads it may signal at once. Installed after
    // the start, whose export of the socket path must come before any thread.
    run.loop = Glib::MainLoop::create();
    g_unix_signal_add(SIGTERM, onTerminate, &run);
    g_unix_signal_add(SIGINT, onTerminate, &run);
    std::printf("%s\n", run.bridge->ipcSocketPath().c_str());
    std::fflush(stdout);
    startTimers(run);
    run.loop->run();
    return 0;
}
