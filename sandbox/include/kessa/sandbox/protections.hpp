#pragma once
// What a sandbox lacks on this system, in words for the user (kessa-sandbox-exec --check).
#include <optional>
#include <string>
#include <vector>

#include "kessa/base/result.hpp"

namespace kessa::sandbox {

// Why no container can be made here.
struct ContainerRefusal {
    enum class What {
        Namespaces,      // no user namespace, and no right to mount without one
        MountInterface,  // the kernel's mount interface of Linux 5.12 (fsopen, open_tree, ...) refused
    };
    What what;
    std::string reason;  // the system's own words ("Operation not permitted")
};
using ContainerProbe = base::Result<void, ContainerRefusal>;

// Whether the launcher can make its container here (a user namespace, or the right to mount for
// a root that has it, and the kernel's mount interface inside it), tried in a child process.
ContainerProbe probe_container();

// What the kernel's settings say about user namespaces, without trying one: a refusal, or none.
// For the launch itself, where --check's child process would cost a start.
std::optional<ContainerRefusal> namespaces_switched_off();

// The words for a refusal, after "nothing can be confined: ".
std::string refusal_text(const ContainerRefusal& refusal);

// One line each; none when nothing is missing. From the probe's answer and the kernel's Landlock
// ABI.
std::vector<std::string> missing_protections(const ContainerProbe& container, int landlock_abi);

}  // namespace kessa::sandbox
