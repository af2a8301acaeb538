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

// KESSA_SANDBOX_MAX_FILES, _MAX_FSIZE and _MAX_CPU; a value that is not a decimal count fails.
base::Result<Limits, std::string> limits_from_env();

// Lowers soft and hard limits (never raises one) and, when any is set, gives up the capability
// that would let the program raise them again.
base::Result<void, std::string> apply_limits(const Limits& limits);

}  // namespace kessa::sandbox
