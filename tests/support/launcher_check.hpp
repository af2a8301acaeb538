#pragma once
// What the sandbox launcher gives on this system, from its own word (`--check`), for tests whose
// expectations depend on it.
#include <string>

#include "kessa/base/process.hpp"

namespace testing_support {

// Whether `launcher` gets a private mount namespace here; without one only files are confined.
inline bool launcherHasPrivateNamespace(const std::string& launcher) {
    const auto check = kessa::base::run_process({launcher, "--check"});
    return check.ok() && check->success() && check->out.find("no private mount namespace") == std::string::npos;
}

// How reading a file in a denied folder fails when confined: the folder shows empty where it can
// be covered, else Landlock refuses it.
inline std::string deniedFolderError(const std::string& launcher) {
    return launcherHasPrivateNamespace(launcher) ? "No such file or directory" : "Permission denied";
}

}  // namespace testing_support
