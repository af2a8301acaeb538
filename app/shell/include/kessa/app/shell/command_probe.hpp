#pragma once
// Whether an outside command is installed: it is run, with the given arguments, from each folder
// in turn, and counts as found at the first where it exits with status 0. Each run gets at most
// `perFolder`, so a command that hangs costs that long and counts as absent there. Blocks: call
// it on a worker. The folders are those the queue runner searches too (oversight's
// commandFolders: the search path first, then the usual install folders).
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kessa/app/controller/program_confinement.hpp"

namespace kessa::app::shell {

// How each run is started. A program whose real path (or its script's interpreter) lies where an
// enabled sandbox policy lets an agent write runs confined under that policy, never outside; when
// it cannot be confined it is not run and counts as found, since it is there. Each run goes
// through `reaper`, when there is one, so that it ends with the application.
struct ProbeRun {
    std::shared_ptr<const controller::ProgramConfinement> confinement;  // none: every run as it is
    std::optional<std::filesystem::path> reaper;
    std::string searchPath;  // for a script's "#!/usr/bin/env NAME"
};

// The path where it ran successfully; none when it ran nowhere.
std::optional<std::filesystem::path> probeCommand(const std::vector<std::filesystem::path>& folders,
                                                  const std::string& name, const std::vector<std::string>& args,
                                                  std::chrono::milliseconds perFolder = std::chrono::seconds(5),
                                                  const ProbeRun& how = {});

}  // namespace kessa::app::shell
