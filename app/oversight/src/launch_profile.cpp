// The profile a confined shell or queue task starts with: the policy plus the protected paths.
#include <algorithm>

#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/oversight/launch_profile.hpp"
#include "kessa/core/sandbox_launcher.hpp"

namespace kessa::app::oversight {

std::string launchProfile(const controller::SandboxInfoDTO& policy) {
    controller::SandboxInfoDTO confined = policy;
    auto& denied = confined.deniedPaths;
    for (const auto& path : core::protected_paths())
        if (std::find(denied.begin(), denied.end(), path.string()) == denied.end()) denied.push_back(path.string());
    return controller::CoreBridge::generateSeatbeltProfile(confined);
}

}  // namespace kessa::app::oversight
