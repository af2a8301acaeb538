#pragma once
// The capabilities a confined command has no use for, given up for good.
#include <string>

#include "kessa/base/result.hpp"

namespace kessa::sandbox {

// Removes each capability that reaches past the sandbox (administering the system or the network,
// tracing or reading other processes, raw devices, kernel modules and programs, raising limits,
// reading any file) from the effective, permitted, inheritable and ambient sets and from the
// bounding set, so that no program the command runs gets it back, root's included. Without
// CAP_SETPCAP the bounding set cannot change, but such a process holds none of them to lose.
base::Result<void, std::string> drop_outside_capabilities();

}  // namespace kessa::sandbox
