#pragma once
// The profile a confined shell or task is started with, and what it keeps from any policy.
#include <string>
#include <vector>

#include "kessa/app/controller/records.hpp"
#include "kessa/core/sandbox_launcher.hpp"

namespace kessa::app::oversight {

// A path the launch profile protects whatever the policy lists.
struct ProtectedPath {
    enum class Access { readOnly, none };
    std::string path;
    Access access;

    friend bool operator==(const ProtectedPath&, const ProtectedPath&) = default;
};

// What a confined process of `policy` can never write or reach, in force: the write-protected
// paths (core::write_protected_paths) but those the policy makes writable by name, the program
// tree of the application found through `where`, and the application's own state (no access).
std::vector<ProtectedPath> protectedPaths(const controller::SandboxInfoDTO& policy,
                                          const core::LauncherSearch& where = core::LauncherSearch::current());

// The Seatbelt profile of `policy`, without a deny rule for an agent's own login file (its sign-in,
// which a confined agent must read and refresh; older policies list it), then: the write-protected paths read-only, except a read-write
// path of the policy at or beneath one of them (the policy's denied paths meeting it denied
// again); last the program tree read-only and the application's state denied, which no policy
// opens. Restored or edited, a policy cannot give a confined process what runs later outside it.
std::string launchProfile(const controller::SandboxInfoDTO& policy,
                          const core::LauncherSearch& where = core::LauncherSearch::current());

}  // namespace kessa::app::oversight
