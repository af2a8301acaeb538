#pragma once
// Whether an outside command is installed: it is run, with the given arguments, from each folder
// in turn, and counts as found at the first where it exits with status 0. Each run gets at most
// `perFolder`, so a command that hangs costs that long and counts as absent there. Blocks: call
// it on a worker. The folders are those the queue runner searches too (oversight's
// commandFolders: the search path first, then the usual install folders).
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kessa::app::shell {

// The path where it ran successfully; none when it ran nowhere.
std::optional<std::filesystem::path> probeCommand(const std::vector<std::filesystem::path>& folders,
                                                  const std::string& name, const std::vector<std::string>& args,
                                                  std::chrono::milliseconds perFolder = std::chrono::seconds(5));

}  // namespace kessa::app::shell
