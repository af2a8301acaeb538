/*
 * Runs the last steps of a quit in a fixed order: serving stops first, and the session is saved
 * only after the repeating work has been stopped.
 */
#include "kessa/app/controller/shutdown.hpp"

#include <cstdio>

#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/launch_session.hpp"

namespace kessa::app::controller {

void shutDown(CoreBridge& bridge, const std::function<void()>& stopRepeatingWork,
              const std::function<void()>& writeAuditLogThrough) {
    bridge.stopServing();
    // Either callback may be empty, and calling an empty std::function would throw.
    if (stopRepeatingWork) stopRepeatingWork();
    saveSessionAtQuit(bridge);
    bridge.waitForQueueHistory();
    if (writeAuditLogThrough) writeAuditLogThrough();
    std::fflush(stdout);
    std::fflush(stderr);
}

}  // namespace kessa::app::controller
