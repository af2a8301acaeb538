#pragma once
// One container per sandbox: the first confined start of a sandbox starts its keeper, a process
// outside every container (no terminal, a session of its own) that makes the container, holds its
// first process and answers on a socket in the sandbox's own folder; every start of that sandbox
// while it runs joins it, and stays connected for as long as its command runs. When the last
// member has left, the keeper ends the container with whatever still runs in it and only then,
// with nothing confined running, does what its end owes (owed_end.hpp).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "kessa/base/fd.hpp"
#include "kessa/base/result.hpp"
#include "kessa/sandbox/container_plan.hpp"
#include "kessa/sandbox/container_start.hpp"

namespace kessa::sandbox {

// The file a keeper holds locked (shared) while its container runs, in the sandbox's own folder.
inline constexpr const char* kRunningName = "running";

// A command's place in a container: its namespaces to join, and what keeps it counted.
struct Membership {
    std::vector<base::Fd> namespaces;  // in the order of kContainerNamespaces
    base::Fd connection;               // to the keeper; none for a container of the launcher's own
    Container own;                     // a container of the launcher's own
    std::string notes;                 // what the start that laid the view said, a line each
    base::Fd running;                  // the running file held shared while this launcher lives
};

// Joins the running container of the sandbox whose own folder is `own`, if there is one: none
// when no keeper answers (none started, or one that died); one without namespaces where the
// container is ending (to be left, which waits for its end, with the lock released, and asked
// again). Refused, in words for a person, where the container was made for another `policy` (the
// profile changed while it runs). Called with the preparations' lock held, which the keeper needs
// to end the container.
base::Result<std::optional<Membership>, std::string> join_container(const std::filesystem::path& own, std::string_view policy);

// Starts the keeper of the plan's sandbox and returns, as its first member, once its container's
// view is laid; a failure of the container's making is said by its first process, and ends the
// launcher. `lock` (the preparations' lock, held by the caller) is not the keeper's.
Membership start_keeper(const ContainerPlan& plan, const ContainerStart& how, std::string policy, int lock);

// A container of the launcher's own, for a sandbox with no folder of its own to keep one in.
Membership container_of_its_own(const ContainerPlan& plan, const ContainerStart& how);

// Where no keeper answers: waits until no process of the sandbox's last container is left in its
// view (its keeper killed, its members still ending), so that no view is laid beside it over the
// same upper folder; false when one is still there after some seconds. Called with the
// preparations' lock held.
bool await_last_view(const std::filesystem::path& own);

// The command has ended: leaves the container, and when it was the last member, returns once the
// container has ended and what it kept apart was carried.
void leave(Membership& member);

}  // namespace kessa::sandbox
