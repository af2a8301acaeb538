#pragma once
// What a sandbox keeps apart between its runs, tended on the real disk by the launcher as the
// user, outside the container and under the preparations' lock: the agents' state a run kept
// apart carried to its real place, the user's later changes shown over the sandbox's earlier
// writes, and the overlays' work folders. Each looks at a bounded number of entries: a sandbox
// that wrote a million names slows no start down for good.
#include <set>
#include <string>

#include "kessa/sandbox/container_plan.hpp"

namespace kessa::sandbox {

// The list in the sandbox's own folder: a line per file of the user's a carry replaced (a login
// the agent refreshed, say), its real path and the earlier one's, separated by a tab.
inline constexpr const char* kReplacedList = "replaced-files";

// The agents' state a run kept apart (a file it replaces by a rename, one that was not there yet)
// carried to its real folder, made in the home where missing: each regular file's content copied
// into place, each folder walked, a database with its companions as one (a family a killed carry
// left half way is finished first). Where both changed, the later change wins; the user's earlier
// file is kept in the user's own aside folder and named in the sandbox's list, the sandbox's in
// its own. Nothing of the user's is removed or emptied by anything a confined process does; where
// the user's cannot be kept aside (a full disk) both stay, and a line on standard error says which.
// Whether anything was moved (the plan may then lay it live).
bool carry_state(const ContainerPlan& plan);

// A test seam: `hook` is called before each step of a carry that changes the disk (null: none).
void on_carry_step(void (*hook)());

// In each folder kept apart, an entry the sandbox wrote whose real one the user changed since is
// moved aside, so that the user's shows from this start on (but for the plan's `kept_once`).
void show_later_changes(const ContainerPlan& plan);

// The sandbox's own folder (`own`) records the root it serves (its path and identity); where
// another folder stands at that path now, the layers it kept are the one before's: the end its
// last run owes is done (owed_end.hpp) and they go. The folders of other sandboxes whose root is
// gone, or is another folder now, are removed, a few each start, while no start, end or run of
// theirs holds them, the end their last run owes done first.
void tend_layers(const std::filesystem::path& own, const std::filesystem::path& root);

// The overlays' work folders of runs whose launcher is gone; with `mine`, this run's too.
void remove_work_folders(const ContainerPlan& plan, bool mine);

// The folders in `sandboxes` ($XDG_STATE_HOME/kessa/sandbox) of the sandboxes rooted in a folder of
// `tasks` (the queue's task folders) that `listed` does not name, a few each call, while no start,
// end or run of theirs holds them: a queued task's layers go with its entry (its folder, the
// task's work, stays). How many went.
int forget_task_layers(const std::filesystem::path& sandboxes, const std::filesystem::path& tasks,
                       const std::set<std::string>& listed);

}  // namespace kessa::sandbox
