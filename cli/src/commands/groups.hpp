#pragma once
// The top-level commands of `kessa`: "ping" and the groups, in the order of the help page.
#include "command.hpp"

namespace kessa::cli::commands {

extern const Command kPing;
extern const Group kWorkspace, kSurface, kNotification, kSidebar, kBrowser, kTerminal, kSandbox, kAudit, kQueue,
    kSystem;

inline const Group* const kGroups[] = {&kWorkspace, &kSurface, &kNotification, &kSidebar, &kBrowser,
                                       &kTerminal,  &kSandbox, &kAudit,        &kQueue,   &kSystem};

}  // namespace kessa::cli::commands
