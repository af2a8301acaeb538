#pragma once
// What a sandbox keeps apart between its runs, tended on the real disk by the launcher as the
// user, outside the container and under the preparations' lock: the agents' state a run kept
// apart carried to its real place, the user's later changes shown over the sandbox's earlier
// writes, and the overlays' work folders. Each looks at a bounded number of entries: a sandbox
// that wrote a million names slows no start down for good.
#include "kessa/sandbox/container_plan.hpp"

namespace kessa::sandbox {

// The agents' state a run kept apart (a file it replaces by a rename, one that was not there yet)
// moved to its real folder, made in the home where missing. Where both changed, the later change
// wins and the other is moved aside into the sandbox's own folder, never deleted. Whether anything
// was moved (the plan may then lay it live).
bool carry_state(const ContainerPlan& plan);

// In each folder kept apart, an entry the sandbox wrote whose real one the user changed since is
// moved aside, so that the user's shows from this start on (but for the plan's `kept_once`).
void show_later_changes(const ContainerPlan& plan);

// The overlays' work folders of runs whose launcher is gone; with `mine`, this run's too.
void remove_work_folders(const ContainerPlan& plan, bool mine);

}  // namespace kessa::sandbox
