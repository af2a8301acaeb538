#pragma once
// Where an outside command (the coding agent) is looked for, the same for the start-up probe and
// the queue runner: the user's search path first, then the folders installers put it in when the
// search path does not name them (a desktop session's PATH may lack a version manager's folder).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kessa::app::oversight {

// The search path's absolute folders in order (relative entries such as "." and empty ones are
// skipped: they would name whatever folder the process happens to be in), then ~/.local/bin,
// /opt/homebrew/bin, /usr/local/bin, /usr/bin, ~/.nvm/current/bin, every ~/.nvm/versions/node/*/bin
// (highest version first) and ~/.npm/bin; each folder once. Reads the nvm folder: not for the main loop
// when the home folder may be slow.
std::vector<std::filesystem::path> commandFolders(const std::filesystem::path& home, std::string_view searchPath);

// The search path this process was given ("" when none).
std::string processSearchPath();

// The first regular, executable file called `name` in the folders (links followed).
std::optional<std::filesystem::path> findExecutable(const std::vector<std::filesystem::path>& folders,
                                                    const std::string& name);

}  // namespace kessa::app::oversight
