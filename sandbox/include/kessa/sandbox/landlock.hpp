#pragma once
// What Landlock adds to the container: scopes (no connection to an abstract socket made outside,
// no signal out) where the network namespace is shared, and for strict enforcement the folders
// programs may run from. File access itself is the container's mounts: Landlock rules on files
// would stop every mount inside, and so every nested sandbox.
#include <filesystem>
#include <string>
#include <vector>

#include "kessa/base/result.hpp"

namespace kessa::sandbox {

// The Landlock ABI version the kernel offers; 0 when it offers none.
int landlock_abi();

// The ABI that brought scopes (Linux 6.12).
inline constexpr int kLandlockScopes = 6;

// From now on, for this process and everything it starts: no connection to an abstract Unix
// socket made outside, and no signal to a process outside. Nothing on a kernel before scopes.
// Mounts stay possible. Needs no-new-privileges set.
base::Result<void, std::string> apply_landlock_scopes(int abi);

// From now on: programs run only from beneath `allowed` (a path that does not exist grants
// nothing). Mounts are no longer possible.
base::Result<void, std::string> restrict_execution(const std::vector<std::filesystem::path>& allowed);

}  // namespace kessa::sandbox
