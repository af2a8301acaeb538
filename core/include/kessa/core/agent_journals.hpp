#pragma once
// Where the coding agent keeps its journals, and how long a journal line may be before it is
// skipped unread.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kessa::core {

// The agent's folder: "~/.claude", or "/tmp/.claude" when there is no home folder.
std::filesystem::path default_claude_dir();

// The name of a directory's journal folder under "projects": the directory's path with every "/"
// replaced by "-" ("/Users/ann/app" gives "-Users-ann-app", "/" itself gives "-"); bytes that are
// not UTF-8 become U+FFFD.
std::string project_folder_name(std::string_view directory);

// The existing journal folders of `cwd` and of up to 19 of its ancestors, nearest first, named by
// project_folder_name.
std::vector<std::filesystem::path> project_dirs_for_cwd(std::string_view cwd);

// Journal lines longer than this are skipped unread, like any bad line: usage lines are far
// shorter, and reading such a line whole would let one journal take any amount of memory.
inline constexpr std::size_t kMaxJournalLineBytes = std::size_t{4} << 20;

}  // namespace kessa::core
