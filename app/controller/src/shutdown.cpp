#include "kessa/app/controller/shutdown.hpp"

#include <cstdio>

#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/launch_session.hpp"

namespace kessa::app::controller {

void shutDown(CoreBridge& bridge, const std::function<void()>& stopRepeatingWork) {
    bridge.stopServing();
    if (stopRepeatingWork) stopRepeatingWork();
    saveSessionAtQuit(bridge);
    bridge.waitForQueueHistory();
    bridge.flushAuditLog(true);
    std::fflush(stdout);
    std::fflush(stderr);
}

}  // namespace kessa::app::controller
