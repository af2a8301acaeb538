#pragma once
// The default sandbox policies and their path lists. H is the home folder without a trailing
// slash; every list is built in its written order.
#include <cstdint>
#include <string>
#include <vector>

#include "kessa/app/controller/records.hpp"

namespace kessa::app::controller {

// The resource limits of every policy, default or restored.
inline constexpr std::uint64_t kSandboxMaxOpenFiles = 1024;
inline constexpr std::uint64_t kSandboxMaxWriteBytes = 1073741824;  // 1 GiB
inline constexpr std::uint64_t kSandboxMaxCpuSeconds = 600;

struct SandboxPathLists {
    std::vector<std::string> readOnly;   // 18 paths
    std::vector<std::string> readWrite;  // 9 paths, the root first
    std::vector<std::string> denied;     // 27 paths
};

SandboxPathLists defaultSandboxLists(const std::string& root, const std::string& home);

// The policy a workspace gets when its sandbox is switched on: network allowed, enforcing.
SandboxInfoDTO defaultWorkspacePolicy(const std::string& root, const std::string& home);

// The home folder as the policies name it: no trailing slash.
std::string sandboxHome();

}  // namespace kessa::app::controller
