#pragma once
// How the application runs a program whose files or working folder an agent may have written
// (its git on a panel's folder, its probe of the agent): confined under the sandbox policy that
// lets an agent write there, never unconfined. A snapshot of the policies taken on the main loop;
// safe to use on any thread. The oversight library makes it; the controller only asks it.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kessa/base/result.hpp"
#include "kessa/core/sandbox_launcher.hpp"

namespace kessa::app::controller {

class ProgramConfinement {
public:
    virtual ~ProgramConfinement() = default;

    // The launcher's command that runs `command` (the program first; empty: to be appended to its
    // arguments) with the network denied,
    // for work on `places` (real paths are looked up, links followed): none when no enabled policy
    // lets an agent write at any of them, so that `command` may run as it is; an error when it must
    // be confined and cannot be (no launcher, a profile too large).
    virtual base::Result<std::optional<core::SandboxLaunchCommand>, std::string> confine(
        const std::vector<std::filesystem::path>& places, const std::vector<std::string>& command) const = 0;
};

// `environment` ("NAME=value" entries) as `launch`'s confined program gets it: without what names
// the display, the buses, the ssh agent or the multiplexer (sandbox_env::withheld), the launch's
// own entries in place of any of the same name, after the rest.
std::vector<std::string> confinedEnvironment(std::vector<std::string> environment,
                                             const core::SandboxLaunchCommand& launch);

}  // namespace kessa::app::controller
