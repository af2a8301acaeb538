#pragma once
// The resource limits a sandbox may carry in its environment.
#include <cstdint>
#include <optional>
#include <string>

#include "kessa/base/result.hpp"

namespace kessa::sandbox {

struct Limits {
    std::optional<std::uint64_t> max_files;  // open files
    std::optional<std::uint64_t> max_fsize;  // bytes of any one written file
    std::optional<std::uint64_t> max_cpu;    // CPU seconds
};

// Descriptors a command needs at the least: the three standard ones and a few of its own; the
// limits apply once the container's view is laid, to the command and the process that waits for it.
inline constexpr std::uint64_t kLauncherFiles = 10;

// KESSA_SANDBOX_MAX_FILES, _MAX_FSIZE and _MAX_CPU; a value that is not a decimal count fails, and
// so does an open-file limit below kLauncherFiles.
base::Result<Limits, std::string> limits_from_env();

// Lowers soft and hard limits (never raises one). Only CAP_SYS_RESOURCE could raise them again,
// and nothing in the container holds a capability.
base::Result<void, std::string> apply_limits(const Limits& limits);

}  // namespace kessa::sandbox
