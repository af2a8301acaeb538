#pragma once
// The profile a confined shell or task is started with.
#include <string>

#include "kessa/app/controller/records.hpp"

namespace kessa::app::oversight {

// The Seatbelt profile of `policy` with every protected path (the application's own folders, login
// hooks, global git settings) denied after the policy's own denied paths, once each: whatever a
// policy lists, restored or edited, a confined process cannot change what the application reads.
std::string launchProfile(const controller::SandboxInfoDTO& policy);

}  // namespace kessa::app::oversight
