#pragma once
// Starts a command in the container its plan describes: new user, mount, pid, IPC, host-name and
// cgroup namespaces (and network, where the plan keeps it private), the plan's operations laid in
// order on an empty root, no capability left, the seccomp filter last.
#include <span>
#include <string>

#include "kessa/sandbox/container_plan.hpp"
#include "kessa/sandbox/limits.hpp"

namespace kessa::sandbox {

struct ContainerStart {
    std::string seccomp_filter;  // compiled: struct sock_filter, in order
    bool new_session = false;    // standard input is no terminal: a session of its own
    // The launcher's own arguments (the profile among them), cleared in the container's first
    // process once the command is started, so that /proc/1/cmdline inside does not show them.
    std::span<char> hidden_arguments = {};
    // Set once the view is laid, for the command and everything it starts: the launcher, which
    // tends the sandbox's folders after the command, keeps its own.
    Limits limits = {};
    // The lock on the sandbox's folders, held until the view is laid and closed then: starts of
    // one sandbox share its overlays' upper folders, and a mount point one makes through its own
    // overlay the others' would no longer find.
    int view_lock = -1;
};

// Runs `command` (null-terminated, looked up on PATH inside) and gives its status, or 128 and the
// number of the signal that ended it, once it and everything else in the container has ended. The signals a terminal or a job control sends to the
// launcher (hang-up, interrupt, terminate, continue, ...) reach the command, through the
// container's first process. The process that calls this stays outside and waits; it
// dies with its parent, and the container with it. Whatever fails before the command runs is
// named in one line beginning "kessa-sandbox-exec:", with status 126 (127: no such command).
int start_in_container(const ContainerPlan& plan, const ContainerStart& how, char** command);

}  // namespace kessa::sandbox
