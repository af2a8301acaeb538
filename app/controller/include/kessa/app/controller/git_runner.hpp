#pragma once
// The one way the application runs git. The folders are the ones agents work in, so a
// repository's own configuration must not get to run code, reach a remote or rewrite the index:
// git is started directly, with a scrubbed environment, options that switch such hooks off and a
// time limit. Where an enabled sandbox policy lets an agent write the folder or the repository's
// git folders, git runs confined under that policy: an agent can change the configuration between
// any two looks at it, so no look taken outside can vouch for what git will run.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kessa/app/controller/program_confinement.hpp"
#include "kessa/base/environment.hpp"

namespace kessa::app::controller {

struct GitRunner {
    std::filesystem::path executable = "/usr/bin/git";  // tests put a fake git here
    std::chrono::milliseconds limit = std::chrono::seconds(10);
    // The policies in force when the run was asked for; none: git runs as it is, wherever.
    std::shared_ptr<const ProgramConfinement> confinement = {};

    // Runs git with `args` in `cwd`, with every text of `paths` after "--". The output trimmed of
    // white space when git exits 0 and prints UTF-8; none when `cwd` is not an absolute path, git
    // cannot start, fails, prints something else or is still running at the limit (its process
    // group is then killed).
    std::optional<std::string> run(const std::vector<std::string>& args, const std::string& cwd,
                                   const std::vector<std::string>& paths = {}) const;
    // The same run for a reader that wants whatever git printed: standard output whole and
    // untrimmed, whatever the exit status. None when `run` gives none for another reason than the
    // status, or when git was killed (at the limit or by a signal).
    std::optional<std::string> output(const std::vector<std::string>& args, const std::string& cwd,
                                      const std::vector<std::string>& paths = {}) const;
};

// The full argument list `run` starts, the executable first.
std::vector<std::string> gitCommandLine(const GitRunner& runner, const std::vector<std::string>& args,
                                        const std::vector<std::string>& paths);

// The places whose contents decide what git does in `cwd`: the folder itself, then the git folder
// of the repository above it and that folder's common folder (a linked work tree's or a ".git"
// file's can lie anywhere), read without running git.
std::vector<std::filesystem::path> gitPlaces(const std::filesystem::path& cwd);

// The environment `run` gives git: this process's, without any GIT_* entry, plus
// GIT_OPTIONAL_LOCKS=0, GIT_TERMINAL_PROMPT=0, GIT_ALLOW_PROTOCOL naming no transport (git
// reaches no remote, not even to fetch a partial clone's missing objects), GIT_NO_LAZY_FETCH=1
// and `settings` (GIT_CONFIG_COUNT and its entries).
std::vector<std::string> gitEnvironment(const base::EnvironmentAdditions& settings = {});

}  // namespace kessa::app::controller
