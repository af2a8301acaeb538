#pragma once
// A sandbox's container: made once, with the plan's operations laid in order on an empty root, and
// entered by every command that runs in it.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <sys/types.h>

#include "kessa/base/fd.hpp"
#include "kessa/base/result.hpp"

#include "kessa/sandbox/container_plan.hpp"
#include "kessa/sandbox/limits.hpp"

namespace kessa::sandbox {

struct ContainerStart {
    std::string seccomp_filter;  // compiled: struct sock_filter, in order
    bool new_session = false;    // standard input is no terminal: a session of its own
    // The launcher's own arguments (the profile among them), cleared in the container's first
    // process once the view is laid, so that /proc/1/cmdline inside does not show them.
    std::span<char> hidden_arguments = {};
    // Set for the command and everything it starts: the launcher, which waits outside, keeps its own.
    Limits limits = {};
};

// The namespaces a process joins to enter a container, in the order they are joined: the user
// namespace first (it gives the right to join the others), the pid namespace last (it is the
// children's).
inline constexpr std::array<const char*, 7> kContainerNamespaces = {"user", "mnt", "ipc", "uts", "net", "cgroup", "pid"};

// A container being made, then running: its first process (the maker's child), the descriptors
// that watch and hold it, and its namespaces, opened by that process itself (in the order of
// kContainerNamespaces), so that no reused pid is ever joined.
struct Container {
    pid_t init = -1;
    base::Fd ended;  // readable once the first process has ended (a pidfd)
    base::Fd alive;  // the container lasts while this is open in some process
    base::Fd ready;  // where the first process says that the view is laid
    std::vector<base::Fd> namespaces;
};

// Starts making the container `plan` describes (new user, mount, pid, IPC, host-name and cgroup
// namespaces, and network where the plan keeps it private): its first process lays the view while
// the caller goes on, and from then on only collects every process that ends inside, with no
// capability left and the seccomp filter on, until `alive` is closed everywhere. Everything inside
// ends with it.
Container start_container(const ContainerPlan& plan, const ContainerStart& how);

// Waits until the view is laid and takes the namespaces. False where the first process failed: it
// said why on standard error, in one line.
bool await_view(Container& container);

// Ends the container and everything in it, and returns once its first process has ended.
void end_container(Container& container);

// Runs `command` (null-terminated, looked up on PATH inside) in the container whose namespaces are
// `namespaces`, and gives its status, or 128 and the number of the signal that ended it. The
// command starts in the plan's working folder with the plan's environment, its own limits, no
// capability and the seccomp filter; the signals a terminal or a job control sends to the
// launcher reach it. The calling process joins the container's user and mount namespaces but stays
// out of its processes, and waits; it dies with its parent, and the command with it. Whatever
// fails before the command runs is named in one line beginning "kessa-sandbox-exec:", with status
// 126 (127: no such command).
int run_in_container(const std::vector<base::Fd>& namespaces, const ContainerPlan& plan, const ContainerStart& how,
                     char** command);

}  // namespace kessa::sandbox
