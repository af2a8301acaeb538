/*
 * Builds the environment of a confined program from an ordinary one and the launch command's own
 * entries.
 */
#include "kessa/app/controller/program_confinement.hpp"

#include <algorithm>
#include <string_view>

#include "kessa/core/sandbox_env.hpp"

namespace kessa::app::controller {

std::vector<std::string> confinedEnvironment(std::vector<std::string> environment,
                                             const core::SandboxLaunchCommand& launch) {
    // An entry without "=" is taken whole as its name, since find then gives npos.
    const auto nameOf = [](const std::string& entry) { return std::string_view(entry).substr(0, entry.find('=')); };
    std::erase_if(environment, [&](const std::string& entry) {
        return core::sandbox_env::withheld(nameOf(entry)) ||
               std::any_of(launch.extra_env.begin(), launch.extra_env.end(),
                           [&](const std::string& added) { return nameOf(added) == nameOf(entry); });
    });
    // Appended after the filtering, so the launch command's value replaces an inherited one of the
    // same name and is not itself tested against the withheld names.
    environment.insert(environment.end(), launch.extra_env.begin(), launch.extra_env.end());
    return environment;
}

}  // namespace kessa::app::controller
