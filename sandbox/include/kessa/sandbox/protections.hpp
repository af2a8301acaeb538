#pragma once
// What a sandbox lacks on this system, in words for the user (kessa-sandbox-exec --check).
#include <optional>
#include <string>
#include <vector>

#include "kessa/base/result.hpp"

namespace kessa::sandbox {

// Whether the launcher can set up its namespaces here (a user namespace, or the right to mount for
// a root that has it), tried in a child process; the reason when not.
base::Result<void, std::string> probe_namespaces();

// What the kernel's settings say about user namespaces, without trying one: a refusal's reason, or
// none. For the launch itself, where --check's child process would cost a start.
std::optional<std::string> namespaces_switched_off();

// One line each; none when nothing is missing. From the probe's answer and the kernel's Landlock
// ABI.
std::vector<std::string> missing_protections(const base::Result<void, std::string>& namespaces, int landlock_abi);

}  // namespace kessa::sandbox
