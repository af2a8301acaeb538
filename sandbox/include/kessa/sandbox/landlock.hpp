#pragma once
// Enforcing an access plan on this process and everything it starts, with Landlock.
#include <string>

#include "kessa/base/result.hpp"
#include "kessa/sandbox/access_plan.hpp"

namespace kessa::sandbox {

// The Landlock ABI version the kernel offers; 0 when it offers none.
int landlock_abi();

// Sets no-new-privileges and confines this process from now on: file access as the plan grants
// it, on ABI 4 and later no TCP bind or connect when the plan denies the network, and on ABI 6 and
// later no connection to abstract Unix sockets made outside the sandbox and no signal to a process
// outside it. Rights the kernel's ABI does not know stay unrestricted; paths that vanished since
// planning get no grant.
base::Result<void, std::string> apply_landlock(const AccessPlan& plan, int abi);

}  // namespace kessa::sandbox
