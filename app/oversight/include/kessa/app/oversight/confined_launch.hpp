#pragma once
// The one way the application starts a program confined under a sandbox policy: a workspace's
// shell, a queued agent task, its git on an agent's folder and its probe of the agent all get
// their command and environment entries here. And where the enabled policies let an agent write,
// so that nothing found there is run outside a sandbox.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kessa/app/controller/program_confinement.hpp"
#include "kessa/app/controller/records.hpp"
#include "kessa/base/result.hpp"
#include "kessa/core/sandbox_launcher.hpp"

namespace kessa::app::controller {
class Configuration;
class CoreBridge;
class SandboxPolicies;
}  // namespace kessa::app::controller

namespace kessa::app::oversight {

// Run: the command confined. Offline: the same, in the same container as the policy's other
// commands, but with no network socket for this one (`--no-network`). Plan: the launcher only
// prints the plan it would apply for the same profile and entries (`--plan`, as JSON), runs
// nothing and takes no command.
enum class LaunchMode { Run, Offline, Plan };

// `command` (the program first) run by the launcher under `policy`'s launch profile, with the
// entries the confined program sees (KESSA_SANDBOX, KESSA_SANDBOX_ROOT). Fails when no launcher is
// found or the profile is too large to pass.
base::Result<core::SandboxLaunchCommand, core::SandboxUnavailable> confinedLaunch(
    const controller::SandboxInfoDTO& policy, const std::vector<std::string>& command,
    const core::LauncherSearch& where = core::LauncherSearch::current(), LaunchMode mode = LaunchMode::Run);

// The launcher's command that prints the plan it applies under `policy` (LaunchMode::Plan), or why
// there is none: what the controller runs to show that plan.
base::Result<core::SandboxLaunchCommand, std::string> planLaunch(const controller::SandboxInfoDTO& policy,
                                                                const core::LauncherSearch& where);

// The policy a queued task runs under: the queue's while it is on; while any workspace is
// sandboxed, the default policy with the network a task would have had unconfined (an agent
// confined there can write the state an unconfined task would act on), rooted at the task's own
// folder `taskFolder`, where the task runs as it would unconfined (without one: at the queue's
// folder, where every task's folder lies), whose identity `taskFolderIdentity` (as the application
// holds it since it made it) the launcher checks; else none.
std::optional<controller::SandboxInfoDTO> taskPolicy(const controller::SandboxPolicies& policies,
                                                     const controller::Configuration& configuration,
                                                     const std::filesystem::path& taskFolder = {},
                                                     const std::string& taskFolderIdentity = {});

// How many characters of `place` the longest of `policy`'s writable areas covers, 0 when none:
// its root, its read-write paths, the agents' folders in `home`, each taken
// as written and with links followed. Read-only or denied entries inside them are not subtracted:
// this errs on the side of confining.
std::size_t writableReach(const controller::SandboxInfoDTO& policy, const std::filesystem::path& home,
                          const std::filesystem::path& place);

// The places that decide what running `program` does: its path as given, its real path and, for
// a script, its interpreter's ("#!/usr/bin/env NAME" looked up in `searchPath`), real paths too.
std::vector<std::filesystem::path> programPlaces(const std::filesystem::path& program, std::string_view searchPath);

// The enabled policies of the moment and the launcher, for runs on a worker: a program whose places
// an enabled policy lets an agent write runs confined under the policy that covers them most
// closely, with the network denied; anything else runs as it is.
class PolicyConfinement final : public controller::ProgramConfinement {
public:
    PolicyConfinement(std::vector<controller::SandboxInfoDTO> policies, std::filesystem::path home,
                      core::LauncherSearch where);

    // Every enabled policy of the moment: the workspaces', the queue's and the tasks' own.
    static std::shared_ptr<const PolicyConfinement> current(const controller::SandboxPolicies& policies,
                                                            const controller::Configuration& configuration,
                                                            core::LauncherSearch where);
    static std::shared_ptr<const PolicyConfinement> current(const controller::CoreBridge& bridge);

    // The policy a program for `places` runs under; none when no policy lets an agent write there.
    std::optional<controller::SandboxInfoDTO> policyFor(const std::vector<std::filesystem::path>& places) const;

    base::Result<std::optional<core::SandboxLaunchCommand>, std::string> confine(
        const std::vector<std::filesystem::path>& places, const std::vector<std::string>& command) const override;

private:
    std::vector<controller::SandboxInfoDTO> policies_;
    std::filesystem::path home_;
    core::LauncherSearch where_;
};

// The parent the application puts above a program that must end with it (a queued task, the
// agent probe): kessa-task-reaper beside this program; none when it is not there.
std::optional<std::filesystem::path> taskReaper();

}  // namespace kessa::app::oversight
