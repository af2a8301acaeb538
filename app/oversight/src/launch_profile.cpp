// The profile a confined shell or queue task starts with: the policy, then what no policy opens.
#include <algorithm>

#include "kessa/app/controller/sandbox_defaults.hpp"
#include "kessa/app/controller/seatbelt_profile.hpp"
#include "kessa/app/oversight/launch_profile.hpp"
#include "kessa/base/path_within.hpp"
#include "kessa/core/agent_state.hpp"
#include "kessa/core/sandbox_launcher.hpp"
#include "kessa/core/sbpl_escape.hpp"

namespace kessa::app::oversight {
namespace {
namespace fs = std::filesystem;

bool within(const fs::path& inner, const fs::path& outer) { return base::lies_within(inner, outer); }

// The root and the read-write paths, the root first.
std::vector<std::string> writablePaths(const controller::SandboxInfoDTO& policy) {
    std::vector<std::string> out;
    if (!policy.rootDir.empty()) out.push_back(policy.rootDir);
    for (const auto& p : policy.readWritePaths)
        if (!p.empty()) out.push_back(p);
    return out;
}

std::string rule(std::string_view head, const fs::path& path) {
    return "(" + std::string(head) + " (subpath \"" + core::escape_sbpl_path(path.string()) + "\"))\n";
}

// The policy without deny rules for the agents' own login files, which older policies list: a
// subscriber's agent keeps its login there and must be able to read and refresh it confined.
controller::SandboxInfoDTO withLoginsOpen(controller::SandboxInfoDTO policy) {
    const fs::path home = controller::sandboxHome();
    std::erase_if(policy.deniedPaths, [&](const std::string& denied) {
        return std::any_of(core::agent_state::kAgents.begin(), core::agent_state::kAgents.end(), [&](const auto& agent) {
            const fs::path login = home / agent.folder / agent.login;
            return !agent.login.empty() && within(denied, login) && within(login, denied);
        });
    });
    return policy;
}

}  // namespace

std::vector<ProtectedPath> protectedPaths(const controller::SandboxInfoDTO& policy, const core::LauncherSearch& where) {
    std::vector<ProtectedPath> out;
    const auto writable = writablePaths(policy);
    for (const auto& path : core::write_protected_paths()) {
        // Opened again only where the user made this very path writable.
        if (std::none_of(writable.begin(), writable.end(), [&](const std::string& p) { return within(path, p) && within(p, path); }))
            out.push_back({path.string(), ProtectedPath::Access::readOnly});
    }
    for (const auto& path : core::program_tree(where)) out.push_back({path.string(), ProtectedPath::Access::readOnly});
    for (const auto& path : core::protected_paths()) out.push_back({path.string(), ProtectedPath::Access::none});
    return out;
}

std::string launchProfile(const controller::SandboxInfoDTO& given, const core::LauncherSearch& where) {
    const controller::SandboxInfoDTO policy = withLoginsOpen(given);
    std::string profile = controller::generateSeatbeltProfile(policy);

    // The last matching rule decides. What runs later outside loses the writes the policy gave
    // it; a read-write path the user put at or beneath one of those gets its writes back, and
    // every denied path that meets it is denied again after it.
    const auto protectedWrites = core::write_protected_paths();
    for (const auto& path : protectedWrites) profile += rule("deny file-write*", path);
    for (const auto& writable : writablePaths(policy)) {
        if (std::none_of(protectedWrites.begin(), protectedWrites.end(), [&](const fs::path& p) { return within(writable, p); }))
            continue;
        profile += rule("allow file-write*", writable);
        for (const auto& path : policy.deniedPaths)
            if (!path.empty() && (within(path, writable) || within(writable, path)))
                profile += rule("deny file-read* file-write*", path);
    }
    // Last, so that nothing a policy lists opens them: the program tree, whose programs the
    // application and the next shells run, and the application's own state.
    for (const auto& path : core::program_tree(where)) profile += rule("deny file-write*", path);
    for (const auto& path : core::protected_paths()) profile += rule("deny file-read* file-write*", path);
    return profile;
}

}  // namespace kessa::app::oversight
