#include "kessa/app/oversight/shell_start.hpp"

#include <filesystem>

#include "kessa/base/path_within.hpp"

namespace kessa::app::oversight {
namespace {

namespace fs = std::filesystem;

// `path` with every link on the way followed; none where it leads nowhere.
std::optional<fs::path> realFolder(const fs::path& path) {
    std::error_code error;
    fs::path real = fs::canonical(path, error);
    if (error || !fs::is_directory(real, error)) return std::nullopt;
    return real;
}

}  // namespace

base::Result<ShellStart, std::string> confinedShellStart(const controller::SandboxInfoDTO& policy,
                                                         const std::string& reported) {
    const fs::path root(policy.rootDir);
    if (!root.is_absolute())
        return base::Err("the sandbox has no root folder (\"" + policy.rootDir +
                         "\"); switch it off and on to give it one");
    const auto realRoot = realFolder(root);
    // A root that is gone or no folder is the launcher's to refuse, with its reason.
    if (!realRoot) return ShellStart{policy.rootDir, std::nullopt};
    const auto real = reported.empty() ? std::optional<fs::path>(*realRoot) : realFolder(reported);
    if (real && base::lies_within(*real, *realRoot)) return ShellStart{real->string(), std::nullopt};
    const std::string why = real ? "lies outside the sandbox" : "is gone";
    return ShellStart{policy.rootDir,
                      "kessa: the shell starts in " + policy.rootDir + ": the folder it last reported (" + reported +
                          ") " + why};
}

}  // namespace kessa::app::oversight
