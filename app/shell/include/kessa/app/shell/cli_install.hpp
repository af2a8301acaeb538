#pragma once
// Putting the command-line client on the command path: a link "~/.local/bin/kessa" to the
// client installed beside the application, offered at start-up to a program that does not run
// from the build tree. No privilege and no shell is needed.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kessa::app::shell {

namespace CliInstallChecker {
// Where an installed client may be found, in the order they are examined:
// ~/.local/bin/kessa, /usr/local/bin/kessa, /usr/bin/kessa.
std::vector<std::filesystem::path> defaultCandidates(const std::filesystem::path& home);
}  // namespace CliInstallChecker

// What start-up needs to know for the offer, taken from the running program by `current()`.
struct CliInstallPlaces {
    bool fromBuildTree = false;          // the program's folder is the build's bin folder
    std::filesystem::path bundleClient;  // `kessa` beside the program
    std::vector<std::filesystem::path> candidates;
    std::filesystem::path link;          // ~/.local/bin/kessa
    std::filesystem::path defaultsFile;  // where "Don't Ask Again" is remembered
    std::string searchPath;              // PATH, to tell whether the link's folder is on it

    static CliInstallPlaces current();
};

enum class CliCheck { alreadyInstalled, install, reinstall };

// The first candidate that exists (links followed; a dangling link counts as absent) decides:
// a link whose stored destination differs from `bundleClient` in any way is stale; anything
// else there counts as installed. Logs what it found.
CliCheck examineCliCandidates(const std::vector<std::filesystem::path>& candidates,
                              const std::filesystem::path& bundleClient);

// Makes `link` point at `source` in one step: a link under a temporary name in the same folder
// (made first when missing) renamed over it. Gives the failure's text; on failure nothing new is
// left behind.
std::optional<std::string> installCliLink(const std::filesystem::path& source, const std::filesystem::path& link);

// `text` as one word for a POSIX shell: in single quotes, each single quote written as '\''.
std::string shellQuoted(std::string_view text);

}  // namespace kessa::app::shell
