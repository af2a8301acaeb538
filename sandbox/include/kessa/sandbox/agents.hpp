#pragma once
// What the launcher reads of the coding agents' files: claude's folder name for a working folder,
// and the programs an agent's settings run.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kessa::sandbox {

// claude's folder name in its projects for a working folder: every character but an ASCII letter
// or digit becomes "-".
std::string project_folder_name(const std::filesystem::path& folder);

enum class SettingsFormat { Json, Toml };

// The paths the commands of a settings file name (hooks, a status line, MCP servers, helpers,
// notifications): in the values of its command keys only, never a folder a setting names as such
// (a trusted project, a writable root). Written absolute, from the home ("~/", "$HOME/") or with
// `${HOME}`; at most 64.
std::vector<std::filesystem::path> programs_named(std::string_view text, SettingsFormat format,
                                                  const std::filesystem::path& home);

}  // namespace kessa::sandbox
