#include "kessa/app/controller/launch_session.hpp"

#include <fmt/format.h>

#include "kessa/app/controller/controller_error.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/failure_streak.hpp"
#include "kessa/app/controller/log_line.hpp"
#include "kessa/base/paths.hpp"

namespace kessa::app::controller {

void restoreSessionAtLaunch(CoreBridge& bridge) {
    try {
        const SessionInfoDTO info = bridge.restoreSession();
        if (info.restored) logInfo(fmt::format("restored {} workspace(s)", info.workspaceCount));
    } catch (const ControllerError& e) {
        logWarning(std::string("session restore failed: ") + e.what());
    }
    if (bridge.workspaces().list().empty()) bridge.createWorkspace("default", base::paths::home_or_fallback().string());
}

void saveSessionOnTimer(CoreBridge& bridge, const std::shared_ptr<FailureStreak>& streak) {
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
        logWarning(std::string("failed to save session: ") + e.what());
    }
}

}  // namespace kessa::app::controller
