#pragma once
// The repositories the user's own git may enter from where a sandbox writes: the top one, nested
// ones, submodules' and worktrees' git folders, whatever a commondir or a .git file names. Git runs
// what their settings and hooks name at the user's next status or commit, outside every sandbox.
// At the start each one found is held (its settings, hooks and pointers read-only); what cannot be
// held (a commondir made beside git's lock files, a repository made during the run) is checked
// when the run has ended.
#include "kessa/sandbox/container_plan.hpp"

namespace kessa::sandbox {

// What the start found, written to the sandbox's own folder: by the start that makes the container,
// before anything confined runs.
void record_repositories(const ContainerPlan& plan);

// Once the container has ended and nothing confined runs: each repository made, or registered,
// or whose commondir, .git file or gitdir pointer was made or changed since the record, has its
// hooks and the settings that run a program moved aside into the sandbox's own folder, a note
// each; the rest of the repository stays.
void check_repositories_after(const ContainerPlan& plan);

// The settings text with every entry that makes git run a program taken out (a line that cannot be
// read counts as one); `taken` gets what was taken out. Never runs git on it.
std::string harmless_settings(std::string_view text, std::string* taken = nullptr);

}  // namespace kessa::sandbox
