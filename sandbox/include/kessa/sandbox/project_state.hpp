#pragma once
// Which part of an agent's state of every project is this sandbox's projects', found on the real
// disk by what the agent itself records (a folder's name, a transcript's first line, its
// projects.json, a history line's member), and the launcher's work on it outside the container:
// the histories seeded with this project's lines, and what a run added carried to the real place.
// What a confined agent wrote is only ever matched against, never followed, and each look is
// bounded: past a bound a part is not found, so it is neither laid nor carried.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "kessa/sandbox/container_plan.hpp"

namespace kessa::sandbox {

// The names in `state`'s real folder that are this sandbox's projects': the working folders'
// folders, their short names, or their sessions' folders. For transcripts by date, the paths of
// this project's files beneath it.
std::vector<std::string> project_slices(const ProjectState& state);

// The ids of this sandbox's projects' sessions of the agent whose folder is `agent`, as its
// transcripts on the real disk name them.
std::set<std::string> project_sessions(const std::filesystem::path& agent, const std::vector<std::filesystem::path>& working);

// Each history laid as the sandbox's own made to hold the real one's lines of this sandbox's
// projects only (its newest, bounded). Run before the container starts.
void seed_histories(const ContainerPlan& plan);

// What a run made new in the agents' state of this sandbox's projects moved to its real place
// (where nothing is there yet: never over the user's, never a project's instructions), and the
// lines it appended to a history that name these projects appended to the real one. Run when
// nothing confined runs.
void carry_project_state(const ContainerPlan& plan);

}  // namespace kessa::sandbox
