#pragma once
// The agents' part of a plan, and what else the user's own programs run that a confined process
// could otherwise change: a repository's git settings and hooks, and the programs the agents'
// settings name.
#include <filesystem>
#include <vector>

#include "plan_builder.hpp"

namespace kessa::sandbox {

// Each agent's folder, wherever it really lies, shown as the user has it with every write kept
// apart, but for its state (the allow list): laid live at its real place, or carried there after
// the run where it cannot be. Of what holds every project's state, only the working folders' part
// is laid or carried (project_state.hpp), each project folder's memory kept apart. Gives the
// folders laid live that an agent runs git in.
std::vector<std::filesystem::path> lay_agents_state(PlanBuilder& b, const std::vector<std::filesystem::path>& working_folders);

// Every repository within the areas (the folders this sandbox writes) that writes reach, as a
// bounded walk finds them: what the user's git runs from there read-only (repositories.cpp); its
// objects, refs and index stay writable. What the walk found goes in the plan for the end's check.
void hold_repositories(PlanBuilder& b, const std::vector<std::filesystem::path>& areas);

// The programs the user's agents' settings run, read-only where a confined process could change
// them, each said in a note; the root itself and a folder are never taken away.
void keep_named_programs(PlanBuilder& b, const std::filesystem::path& root);

}  // namespace kessa::sandbox
