// kessa-app-headless: the application without a window. It restores the session, makes the
// "default" workspace in the home folder when there is none, serves the control socket and
// prints the socket's path as its first line of output. It saves the session every 8 s, written
// off the main loop; the
// oversight timers flush the audit log and purge its stale day files every 10 s, refresh costs
// and scan the agent's transcripts, and run the agent queue's tasks (polled every 2 s). On
// SIGTERM or SIGINT it stops serving (removing the socket and ending open connections), stops the
// timers, ending a running queue task, saves the session, writes the audit events not yet on
// disk through to stable storage, and exits 0.
//
//   kessa-app-headless [--socket PATH] [--tick-ms MS] [--queue-sandbox[=strict]] [--verbose]
//
// The socket is PATH, else a non-empty KESSA_SOCKET_PATH, else the per-user default. --tick-ms
// makes every oversight timer tick every MS milliseconds instead (for tests). --queue-sandbox
// switches the queue's sandbox on after the restore, as the queue panel's switch does; "strict"
// then sets its enforcement to strict. Exit status 1 when another instance runs for this user
// ("kessa: another kessa is running (pid N)") or the server cannot start, 2 for a bad argument.
#include <chrono>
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

#include "kessa/app/controller/background.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/failure_streak.hpp"
#include "kessa/app/controller/ipc_server.hpp"
#include "kessa/app/controller/launch_options.hpp"
#include "kessa/app/controller/launch_session.hpp"
#include "kessa/app/controller/log_line.hpp"
#include "kessa/app/controller/instance_lock.hpp"
#include "kessa/app/controller/log_sink.hpp"
#include "kessa/app/controller/shutdown.hpp"
#include "kessa/app/oversight/oversight_timers.hpp"
#include "kessa/app/oversight/queue_runner.hpp"
#include "kessa/app/oversight/services.hpp"

namespace {

using kessa::app::controller::CoreBridge;
using kessa::app::controller::FailureStreak;
using kessa::app::controller::InstanceLock;
using kessa::app::controller::logMessage;
using kessa::app::controller::logWarning;
using kessa::app::controller::restoreSessionAtLaunch;
using kessa::app::controller::saveSessionOnTimer;
using kessa::app::controller::LaunchOptions;
using kessa::app::oversight::OversightTimers;
using kessa::app::oversight::QueueRunner;
using kessa::app::oversight::Services;

// Everything the run holds. Whatever repeats on the main loop keeps its connection here, so that
// shutdown can stop all of it first.
struct Run {
    std::shared_ptr<CoreBridge> bridge;
    std::shared_ptr<Services> services;  // the oversight services over the bridge
    Glib::RefPtr<Glib::MainLoop> loop;
    std::vector<sigc::connection> timers;
    std::unique_ptr<OversightTimers> oversight;
    std::shared_ptr<QueueRunner> runner;
};

constexpr unsigned kSessionSaveSeconds = 8;

// Starts the repeating work; the first tick of each comes one interval after the start. There is
// no shell, so the oversight timers do the metadata work (cost refresh, prompt scan) themselves.
void startTimers(Run& run, const LaunchOptions& options) {
    OversightTimers::Hooks hooks;
    hooks.costRefresh = [services = run.services] { services->refreshCostCacheAsync(); };
    run.runner = QueueRunner::create(run.bridge);
    hooks.queuePoll = [runner = run.runner] { runner->pollQueueProcess(); };
    hooks.beforeStop = [runner = run.runner] { runner->shutdown(); };
    OversightTimers::Intervals intervals;
    if (options.tick) intervals = {*options.tick, *options.tick, *options.tick};
    run.oversight = std::make_unique<OversightTimers>(run.services, OversightTimers::Metadata::run, hooks, intervals);
    run.oversight->start();
    run.timers.push_back(Glib::signal_timeout().connect_seconds(
        [bridge = run.bridge, streak = std::make_shared<FailureStreak>("session save")] {
            saveSessionOnTimer(*bridge, streak);
            return true;
        },
        kSessionSaveSeconds));
}

void stopTimers(Run& run) {
    if (run.oversight) run.oversight->stop();
    for (auto& timer : run.timers) timer.disconnect();
    run.timers.clear();
}

// Shutdown in the window's order (shutDown): nothing more is served, the timers stop, the
// session is saved and the logs written through. Open client connections do not hold it up.
gboolean onTerminate(gpointer data) {
    auto* run = static_cast<Run*>(data);
    kessa::app::controller::shutDown(*run->bridge, [run] { stopTimers(*run); },
                                     [run] { run->services->flushAuditLog(true); });
    run->loop->quit();
    return G_SOURCE_REMOVE;
}

}  // namespace

// Start-up, in this order: the instance lock is taken, the session is restored, the server
// starts, the signals are handled, the socket path is printed, the timers start.
int main(int argc, char** argv) {
    const LaunchOptions options = kessa::app::controller::parseLaunchOptions("kessa-app-headless", argc, argv);
    kessa::app::controller::setVerboseLogging(options.verbose);
    kessa::app::controller::installLogLineSink();

    // Before anything reads the session file that a running instance would overwrite.
    InstanceLock lock;
    if (lock.acquire() == InstanceLock::Outcome::heldByOther) {
        logMessage("another kessa is running (pid " +
                (lock.holder() ? std::to_string(*lock.holder()) : std::string("unknown")) + ")");
        return 1;
    }

    Run run;
    run.bridge = kessa::app::controller::createCoreBridge();
    run.services = Services::create(run.bridge, {.tools = kessa::app::oversight::toolPathsFrom(options)});
    restoreSessionAtLaunch(*run.bridge);
    kessa::app::controller::applyLaunchOptions(*run.bridge, options);
    try {
        run.bridge->startIpcServer();
    } catch (const kessa::app::controller::IpcError& e) {
        logWarning(std::string("failed to start IPC server: ") + e.what());
        return 1;
    }
    // Handled before the path is printed: whoever reads it may signal at once. Installed after
    // the start, whose export of the socket path must come before any thread.
    run.loop = Glib::MainLoop::create();
    g_unix_signal_add(SIGTERM, onTerminate, &run);
    g_unix_signal_add(SIGINT, onTerminate, &run);
    std::printf("%s\n", run.bridge->ipcSocketPath().c_str());
    std::fflush(stdout);
    startTimers(run, options);
    run.loop->run();
    return kessa::app::controller::endAfterBackgroundWork(0);
}
