// The profile a confined shell or queue task starts with: the policy plus the protected paths,
// then the start-up files made read-only.
#include <algorithm>

#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/oversight/launch_profile.hpp"
#include "kessa/core/sandbox_launcher.hpp"
#include "kessa/core/sbpl_escape.hpp"

namespace kessa::app::oversight {
namespace {
namespace fs = std::filesystem;

// `inner` is `outer` or lies beneath it, compared as written ("." and ".." folded).
bool within(const fs::path& inner, const fs::path& outer) {
    auto text = [](const fs::path& p) {
        std::string t = p.lexically_normal().string();
        while (t.size() > 1 && t.back() == '/') t.pop_back();
        return t;
    };
    const std::string a = text(inner), b = text(outer);
    return a == b || b == "/" || (a.starts_with(b) && a[b.size()] == '/');
}

bool writableByPolicy(const controller::SandboxInfoDTO& policy, const fs::path& path) {
    if (!policy.rootDir.empty() && within(path, policy.rootDir)) return true;
    return std::any_of(policy.readWritePaths.begin(), policy.readWritePaths.end(),
                       [&](const std::string& p) { return !p.empty() && within(path, p); });
}

std::string rule(std::string_view head, const fs::path& path) {
    return "(" + std::string(head) + " (subpath \"" + core::escape_sbpl_path(path.string()) + "\"))\n";
}

}  // namespace

std::string launchProfile(const controller::SandboxInfoDTO& policy) {
    controller::SandboxInfoDTO confined = policy;
    auto& denied = confined.deniedPaths;
    for (const auto& path : core::protected_paths())
        if (std::find(denied.begin(), denied.end(), path.string()) == denied.end()) denied.push_back(path.string());
    std::string profile = controller::CoreBridge::generateSeatbeltProfile(confined);

    // The last matching rule decides: the start-up files lose the writes the policy gave them, the
    // agent's own folders get theirs back, and every denied path that meets those folders is
    // denied again after them.
    for (const auto& path : core::startup_paths()) profile += rule("deny file-write*", path);
    for (const auto& agent : core::agent_config_paths()) {
        if (!writableByPolicy(policy, agent)) continue;
        profile += rule("allow file-write*", agent);
        for (const auto& path : denied)
            if (!path.empty() && (within(path, agent) || within(agent, path))) profile += rule("deny file-read* file-write*", path);
    }
    return profile;
}

}  // namespace kessa::app::oversight
