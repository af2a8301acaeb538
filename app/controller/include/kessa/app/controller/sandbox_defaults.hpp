#pragma once
// The default sandbox of a workspace and of the agent queue: the same three path lists around
// a different root, as data written once.
#include <string>

#include "kessa/app/controller/records.hpp"

namespace kessa::app::controller {

// The home folder the default lists are written against, without a trailing slash.
std::string sandboxHome();

// An enabled policy with the default read-only, read-write and denied lists built from `home`
// and `root`, the default limits and enforcing; network as given (workspaces allow it, the
// queue does not).
SandboxInfoDTO defaultSandboxPolicy(const std::string& home, const std::string& root, bool allowNetwork);

}  // namespace kessa::app::controller
