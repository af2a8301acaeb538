#pragma once
// What a sandbox lacks on this system (an old kernel, user namespaces switched off), found out
// from the launcher itself, which knows what it can enforce here.
#include <memory>

namespace kessa::app::controller {
class CoreBridge;
}

namespace kessa::app::oversight {

// Runs `kessa-sandbox-exec --check` on a worker and hands its lines to the controller
// (setSandboxMissingProtections). Without a launcher nothing is asked: no sandbox starts at all
// then, which the sandbox panel says. Main thread.
void checkSandboxProtections(const std::shared_ptr<controller::CoreBridge>& bridge);

}  // namespace kessa::app::oversight
