#pragma once
// What a container's end owes once nothing confined runs in it: the agents' state it kept apart
// carried, its projects' state carried, the repositories it could reach checked, its work folders
// removed. The start that makes a container records what its plan says of these in the sandbox's
// own folder (out of sight of every container); the keeper's end does them and then removes the
// record. A start that finds one (an end cut short: the keeper killed, the machine stopped) does
// them first, as the plan that container ran under says, and only then plans its own.
#include <filesystem>

#include "kessa/sandbox/container_plan.hpp"

namespace kessa::sandbox {

// The end itself; without `repositories`, the check of the repositories is left out (their root
// is another folder now).
void end_run(const ContainerPlan& plan, bool repositories = true);

// Records what `plan`'s end owes, before its container starts (nothing where it has no own folder).
void record_owed_end(const ContainerPlan& plan);

// An end owed by the last container of the sandbox whose own folder is `own`, done and forgotten.
// Whether there was one. Called with the preparations' lock held and nothing of the sandbox running.
bool settle_owed_end(const std::filesystem::path& own, bool repositories = true);

// The record forgotten once its end is done.
void forget_owed_end(const std::filesystem::path& own);

}  // namespace kessa::sandbox
