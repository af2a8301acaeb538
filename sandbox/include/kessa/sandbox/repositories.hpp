#pragma once
// The repositories a sandbox's run may have written, checked once its container has ended.
#include "kessa/sandbox/container_plan.hpp"

namespace kessa::sandbox {

// Called once a sandbox's container has ended, with nothing confined running.
void check_repositories_after(const ContainerPlan& plan);

}  // namespace kessa::sandbox
