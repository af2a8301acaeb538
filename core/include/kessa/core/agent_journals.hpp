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

// The name the agent gives a directory's journal folder under "projects": the directory's path
// with every character that is not an ASCII letter or digit replaced by "-", one "-" per UTF-16
// unit ("/home/jo.doe/my_app" gives "-home-jo-doe-my-app", "/home/jo/caf\u00e9" "-home-jo-caf-", an
// emoji "--"); bytes that are not UTF-8 count as U+FFFD. A name longer than 200 characters is cut
// there and ends in "-" and a base-36 hash of the path, as the agent names it.
std::string project_folder_name(std::string_view directory);

// Every name a directory's journal folder may have, the agent's own first: older versions of
// this program (and its older journal fixtures) named it with only "/" replaced by "-"
// ("/a/b.c" gives "-a-b.c"). One name when both are the same.
std::vector<std::string> project_folder_names(std::string_view directory);

// The existing journal folders of `cwd` and of up to 19 of its ancestors, nearest first, each
// level under the names of project_folder_names.
std::vector<std::filesystem::path> project_dirs_for_cwd(std::string_view cwd);

// Journal lines longer than this are skipped unread, like any bad line: usage lines are far
// shorter, and reading such a line whole would let one journal take any amount of memory.
inline constexpr std::size_t kMaxJournalLineBytes = std::size_t{4} << 20;

}  // namespace kessa::core
