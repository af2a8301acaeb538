#pragma once
// The Seatbelt profile (SBPL text) of a sandbox policy: what kessa-sandbox-exec enforces.
#include <string>
#include <string_view>

#include "kessa/core/sandbox_policy.hpp"
#include "kessa/core/sbpl_escape.hpp"

namespace kessa::core {

// The whole profile. Ignores `enabled`; never fails. Whether a read-only or denied path gets a
// literal or a subpath rule may depend on what the file system holds at this moment. Logs a
// warning for each denied path that lies directly in the root or a read-write folder: the
// launcher then grants that folder entry by entry.
std::string generate_seatbelt_profile(const SandboxPolicy& policy);

}  // namespace kessa::core
