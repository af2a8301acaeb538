#pragma once
// Where one queue task's files live under the home folder H: the task folder
// H/kessa-tasks/ID with "prompt.md", and the plan folder H/kessa/plans/ID with "output.log" and
// "stderr.log", which the panel of processed tasks reads.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace kessa::app::oversight {

// Bytes kept of each of a task's streams; the rest is read and dropped.
inline constexpr std::size_t kTaskStreamCap = 64 * 1024 * 1024;

std::filesystem::path queueTaskFolder(const std::filesystem::path& home, const std::string& entryId);
std::filesystem::path queuePlanFolder(const std::filesystem::path& home, const std::string& entryId);

// Creates `folder` and its missing parents, each new one 0700 (existing ones stay as they are).
bool createPrivateFolders(const std::filesystem::path& folder);

// A task log as the runner wrote it: a regular file of at most the stream cap; none when it
// cannot be read.
std::optional<std::string> readTaskLog(const std::filesystem::path& logPath);

}  // namespace kessa::app::oversight
