#include "kessa/app/controller/launch_session.hpp"

#include <fmt/format.h>

#include "kessa/app/controller/controller_error.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/log_line.hpp"
#include "kessa/base/paths.hpp"

namespace kessa::app::controller {

void restoreSessionAtLaunch(CoreBridge& bridge) {
    try {
        const SessionInfoDTO info = bridge.restoreSession();
        if (info.restored) logLine(fmt::format("restored {} workspace(s)", info.workspaceCount));
    } catch (const ControllerError& e) {
        logLine(std::string("session restore failed: ") + e.what());
    }
    if (bridge.workspaces().empty()) bridge.createWorkspace("default", base::paths::home_or_fallback().string());
}

void saveSessionOnTimer(CoreBridge& bridge) {
    try {
        bridge.saveSession();
    } catch (const ControllerError&) {
        // Eight seconds later the next save tries again; a line every tick would flood the log.
    }
}

void saveSessionAtQuit(CoreBridge& bridge) {
    try {
        bridge.saveSession();
    } catch (const ControllerError& e) {
        logLine(std::string("failed to save session: ") + e.what());
    }
}

}  // namespace kessa::app::controller
