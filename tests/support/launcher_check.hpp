#pragma once
// What the sandbox launcher gives on this system, from its own word (`--check`), for tests whose
// expectations depend on it.
#include <string>

#include "kessa/base/process.hpp"

namespace testing_support {

// Whether `launcher` can build its container here (its namespaces); without them
// nothing confined runs at all.
inline bool launcherHasPrivateNamespace(const std::string& launcher) {
    const auto check = kessa::base::run_process({launcher, "--check"});
    return check.ok() && check->success() && check->out.find("nothing can be confined") == std::string::npos;
}

// How reading a file in a denied folder fails when confined: the folder shows empty, covered by
// an empty one.
inline std::string deniedFolderError(const std::string& launcher) {
    return launcherHasPrivateNamespace(launcher) ? "No such file or directory" : "Permission denied";
}

}  // namespace testing_support
