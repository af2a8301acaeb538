#pragma once
// Where one queue task's files live under the home folder H: the task folder
// H/kessa-tasks/ID with "prompt.md", and the plan folder H/kessa/plans/ID with "output.log" and
// "stderr.log", which the panel of processed tasks reads. A confined process may write in the
// home, so beneath H nothing of these is ever reached through a link.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kessa/base/fd.hpp"
#include "kessa/base/result.hpp"

namespace kessa::app::oversight {

// Bytes kept of each of a task's streams; the rest is read and dropped.
inline constexpr std::size_t kTaskStreamCap = 64 * 1024 * 1024;

std::filesystem::path queueTaskFolder(const std::filesystem::path& home, const std::string& entryId);
// The folder that holds every task's.
std::filesystem::path queueTasksFolder(const std::filesystem::path& home);
std::filesystem::path queuePlanFolder(const std::filesystem::path& home, const std::string& entryId);

// A task's own two folders by identity ("DEVICE:INODE", as the launcher checks a root's).
struct TaskFolderIdentities {
    std::string task, plan;
};

// The folders of one run of a task, held open: every file of the run is made beneath them.
struct TaskFolders {
    base::Fd tasks;  // H/kessa-tasks, where every task's folder lies
    base::Fd task;   // H/kessa-tasks/ID
    base::Fd plan;   // H/kessa/plans/ID
    TaskFolderIdentities identities;
};

// Makes a task's folders beneath the home folder `home` (itself trusted), each missing part 0700,
// following no link on the way. The task's own two folders must be new: anything at their names
// already is refused, unless it is the very folder an earlier run of the same entry made
// (`earlier`: a retry). Why not, in words for the user, when they cannot be made.
base::Result<TaskFolders, std::string> makeTaskFolders(const std::filesystem::path& home, const std::string& entryId,
                                                       const TaskFolderIdentities* earlier = nullptr);

// A folder's identity as the launcher checks a root's ("DEVICE:INODE"); empty when unknown.
std::string heldFolderIdentity(int folder);

// A task log as the runner wrote it: the regular file `beneath` the folder open at `folder` (or
// at the path `folder`), reached without following a link, of at most the stream cap; none when
// it cannot be read.
std::optional<std::string> readTaskLog(int folder, const std::filesystem::path& beneath);
std::optional<std::string> readTaskLog(const std::filesystem::path& folder, const std::filesystem::path& beneath);

// The log `name` of entry `entryId` in its plan folder, read beneath the home folder `home`.
std::optional<std::string> readPlanLog(const std::filesystem::path& home, const std::string& entryId,
                                       std::string_view name);

}  // namespace kessa::app::oversight
