/*
 * Restores the session at launch, saves it on a timer and saves it once more at quit. A
 * ControllerError in the launch and quit steps is logged and goes no further, so neither start nor
 * exit is stopped by it. The timed save reports its outcome later through a callback.
 */
#include "kessa/app/controller/launch_session.hpp"

#include <fmt/format.h>

#include "kessa/app/controller/controller_error.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/failure_streak.hpp"
#include "kessa/app/controller/log_line.hpp"
#include "kessa/app/controller/stamps.hpp"
#include "kessa/base/paths.hpp"

namespace kessa::app::controller {

void restoreSessionAtLaunch(CoreBridge& bridge) {
    try {
        const SessionInfoDTO info = bridge.restoreSession();
        if (info.restored) logInfo(fmt::format("restored {} workspace(s)", info.workspaceCount));
    } catch (const ControllerError& e) {
        logWarning(std::string("session restore failed: ") + e.what());
    }
    // Runs after a failed restore as well as an empty one, so a workspace is created whenever the
    // list has none.
    if (bridge.workspaces().list().empty()) bridge.createWorkspace("default", base::paths::home_or_fallback().string());
}

void saveSessionOnTimer(CoreBridge& bridge, const std::shared_ptr<FailureStreak>& streak) {
    // The callback holds its own share of the streak, which keeps it alive until the save reports
    // back.
    bridge.saveSessionAsync([streak](const std::optional<std::string>& error) {
        if (error)
            streak->failed(*error);
        else
            streak->succeeded();
    });
}

void saveSessionAtQuit(CoreBridge& bridge) {
    try {
        bridge.saveSession();
    } catch (const ControllerError& e) {
        // With what is lost, where a person reading the log after the quit finds it.
        const auto saved = bridge.writeFaults().lastWritten(WriteJob::session);
        logWarning(std::string("failed to save session: ") + e.what() +
                   (saved ? ". Not saved: the changes since " + timestampText(*saved) +
                                "; the session file holds the session saved then"
                          : std::string(". Not saved: the changes of this run; the session file, if there is one, "
                                        "holds the session from before it")));
    }
}

}  // namespace kessa::app::controller
