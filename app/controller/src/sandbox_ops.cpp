// CoreBridge's sandbox policy operations: the policies change and signal; the switches record
// their audit event before that signal.

#include <chrono>

#include "kessa/app/controller/background.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/log_line.hpp"
#include "kessa/app/controller/program_confinement.hpp"
#include "kessa/app/controller/sandbox_defaults.hpp"
#include "kessa/base/environment.hpp"
#include "kessa/base/process.hpp"
#include "kessa/base/utf8.hpp"

namespace kessa::app::controller {

namespace {

constexpr TextConfigKey kQueueWorkingDirKey("queue-working-dir");

// The launcher's --plan run as a confined shell would be started (its entries, its folder) and its
// JSON summed up; a one-line reason when it gave none.
base::Result<sandbox::PlanSummary, std::string> askLauncherForPlan(const core::SandboxLaunchCommand& launch,
                                                                   const std::string& socketPath,
                                                                   const std::string& folder) {
    base::ProcessOptions options;
    // Bounds how long a launcher that hangs can hold its worker.
    options.timeout = std::chrono::seconds(30);
    base::EnvironmentAdditions additions;
    if (!socketPath.empty()) additions.emplace_back("KESSA_SOCKET_PATH", socketPath);
    // The socket entry is added before the confinement filter, so it is subject to the same rules
    // as an inherited entry and a launch entry of that name replaces it.
    options.env = confinedEnvironment(base::environment_with(additions), launch);
    std::error_code ec;
    // A folder that is missing or cannot be examined is passed over, and the launcher runs without
    // a set folder. The error code keeps is_directory from throwing.
    if (!folder.empty() && std::filesystem::is_directory(folder, ec)) options.cwd = folder;
    std::vector<std::string> argv{launch.executable};
    argv.insert(argv.end(), launch.args.begin(), launch.args.end());
    const auto ran = base::run_process(argv, options);
    if (!ran) return base::Err("cannot run " + launch.executable + ": " + ran.error());
    // Tested before success(), so a run that was cut off is reported as late and not as a failed
    // exit.
    if (ran->timed_out) return base::Err(launch.executable + " did not print its plan in time");
    if (!ran->success()) {
        // Keeps the first line of the error output, since the reason is to be one line; without a
        // newline, find gives npos and the whole text is taken.
        std::string reason = ran->err.substr(0, ran->err.find('\n'));
        if (reason.empty()) reason = launch.executable + " --plan failed (exit status " + std::to_string(ran->exit_code) + ")";
        return base::Err(std::move(reason));
    }
    return sandbox::summarize_plan_json(ran->out);
}


}  // namespace

void CoreBridge::sandboxEnable(const std::string& workspaceIdArgument) {
    requireMainThread(__func__);
    const std::string workspaceId = workspaceIdArgument;  // the caller's text may live in the state changed below
    const std::string home = sandboxHome();
    const WorkspaceInfoDTO* workspace = workspaces_.find(workspaceId);
    // An unknown id still gets a policy, rooted at the home folder.
    const std::string folder = workspace ? workspace->cwd : home;
    // The callback holds references to this method's locals, so it has to run before enable
    // returns.
    sandboxPolicies_.enable(workspaceId, folder, home, [&](const std::string& root) {
        logInfo("sandboxEnable called for workspace " + base::escaped_quote(workspaceId) +
                ", cwd=" + base::escaped_quote(root));
        recordEvent("SandboxToggle", AuditSeverityDTO::warning, workspaceId, std::nullopt, "Sandbox enabled",
                    {{"enabled", true}, {"root_dir", root}});
    });
    // Saved before the plan is asked for, so a launcher that fails or takes long does not hold
    // back the saving.
    saveConfinementNow();
    refreshSandboxPlan(workspaceId);
}

void CoreBridge::sandboxDisable(const std::string& workspaceIdArgument) {
    requireMainThread(__func__);
    const std::string workspaceId = workspaceIdArgument;
    // No plan is asked for after this, as refreshSandboxPlan returns at once for a policy that is
    // not enabled.
    sandboxPolicies_.disable(workspaceId, [&] {
        recordEvent("SandboxToggle", AuditSeverityDTO::warning, workspaceId, std::nullopt, "Sandbox disabled",
                    {{"enabled", false}});
    });
    saveConfinementNow();
}

void CoreBridge::shellStarted(const std::string& workspaceId, const std::string& panelId, std::uint32_t pid,
                              std::optional<SandboxInfoDTO> policy) {
    requireMainThread(__func__);
    sandboxPolicies_.shellStarted(workspaceId, panelId, pid, std::move(policy));
}

// This and the three setters below keep one order: change the policy, save it, then ask for the
// plan. The refresh reads the stored policy, so asking any earlier would describe the old one.
void CoreBridge::sandboxSetEnforcement(const std::string& workspaceId, const std::string& level) {
    requireMainThread(__func__);
    sandboxPolicies_.setEnforcement(workspaceId, level);
    saveConfinementNow();
    refreshSandboxPlan(workspaceId);
}

void CoreBridge::sandboxSetNetwork(const std::string& workspaceId, bool allow) {
    requireMainThread(__func__);
    sandboxPolicies_.setNetwork(workspaceId, allow);
    saveConfinementNow();
    refreshSandboxPlan(workspaceId);
}

void CoreBridge::sandboxAllowPath(const std::string& workspaceId, const std::string& path, bool writable) {
    requireMainThread(__func__);
    sandboxPolicies_.allowPath(workspaceId, path, writable);
    saveConfinementNow();
    refreshSandboxPlan(workspaceId);
}

void CoreBridge::sandboxDenyPath(const std::string& workspaceId, const std::string& path) {
    requireMainThread(__func__);
    sandboxPolicies_.denyPath(workspaceId, path);
    saveConfinementNow();
    refreshSandboxPlan(workspaceId);
}

void CoreBridge::queueSandboxEnable() {
    requireMainThread(__func__);
    const std::string home = sandboxHome();
    // A configured folder is taken as it is, empty text included.
    const std::string root =
        configuration_.isSet(kQueueWorkingDirKey) ? configuration_.text(kQueueWorkingDirKey) : home + "/kessa-tasks";
    // Unlike a workspace's switch, the queue's neither saves the confinement here nor asks for a
    // plan.
    sandboxPolicies_.enableQueue(root, home, [&] {
        recordEvent("QueueSandboxToggle", AuditSeverityDTO::warning, "", std::nullopt, "Queue sandbox enabled",
                    {{"enabled", true}, {"root_dir", root}});
    });
}

void CoreBridge::queueSandboxDisable() {
    requireMainThread(__func__);
    sandboxPolicies_.disableQueue([&] {
        recordEvent("QueueSandboxToggle", AuditSeverityDTO::warning, "", std::nullopt, "Queue sandbox disabled",
                    {{"enabled", false}});
    });
}

void CoreBridge::setQueueSandboxEnforcement(EnforcementLevelDTO enforcement) {
    requireMainThread(__func__);
    sandboxPolicies_.setQueueEnforcement(enforcement);
}

void CoreBridge::setQueueSandboxAllowNetwork(bool allow) {
    requireMainThread(__func__);
    sandboxPolicies_.setQueueNetwork(allow);
}

void CoreBridge::setSandboxPlanCommand(SandboxPlanCommand command) {
    requireMainThread(__func__);
    // Until a command is set, refreshSandboxPlan answers each ask with an error in place of a
    // plan.
    sandboxPlanCommand_ = std::move(command);
}

// Asks the launcher what it would do with the workspace's current policy. The launch command is
// made on the main thread, the launcher runs on a worker, and the result comes back to the bridge
// through planFound. Failures travel the same way, so an ask that gets past the first check ends
// in a plan, a reason or a repeated ask.
void CoreBridge::refreshSandboxPlan(const std::string& workspaceIdArgument) {
    requireMainThread(__func__);
    const std::string workspaceId = workspaceIdArgument;
    const SandboxInfoDTO* policy = sandboxPolicies_.find(workspaceId);
    // A missing or switched-off policy has no plan to show.
    if (!policy || !policy->enabled) return;
    // The number goes back with the result and ties an answer to its ask. It is taken before the
    // check for a running launcher, so an ask made during a run already has a later number than
    // the one that run will bring back.
    const std::uint64_t ask = sandboxPolicies_.askPlan(workspaceId);
    if (!sandboxPlanCommand_) {
        sandboxPolicies_.planFound(workspaceId, ask, base::Err(std::string("this program does not ask the launcher for its plan")));
        return;
    }
    // One launcher run at a time for a workspace: an ask made while one runs is made again once
    // it ends, with the policy of then. A client switching sandboxes without a pause starts a run
    // per workspace, not one per switch, which would fill the workers' queue for as long as it went on.
    if (planRuns_.contains(workspaceId)) {
        // A set, so ten asks during one run lead to a single further run.
        planRunsAgain_.insert(workspaceId);
        return;
    }
    auto launch = sandboxPlanCommand_(*policy, sandboxLauncherSearch());
    // Nothing has been entered in planRuns_ yet, so this failure does not block the next ask.
    if (!launch) {
        sandboxPolicies_.planFound(workspaceId, ask, base::Err(launch.error()));
        return;
    }
    // Entered before the work is handed over and removed in its completion; this is what makes a
    // second ask wait.
    planRuns_.insert(workspaceId);
    // The worker gets its own launch command, socket path and folder, because the policy pointer
    // belongs to main-thread state that may change during the run.
    runInBackground(
        shared_from_this(),
        [launch = std::move(*launch), socket = ipcSocketPath(), folder = policy->rootDir] {
            return askLauncherForPlan(launch, socket, folder);
        },
        [workspaceId, ask](CoreBridge& self, base::Result<sandbox::PlanSummary, std::string> found) {
            // Must come before the repeated ask below: with the workspace still entered,
            // refreshSandboxPlan would only mark it again and no run would start.
            self.planRuns_.erase(workspaceId);
            self.sandboxPolicies_.planFound(workspaceId, ask, std::move(found));
            // erase returns 1 only if an ask came in meanwhile. The repeat looks the policy up
            // afresh, so a sandbox disabled during the run is not asked about again.
            if (self.planRunsAgain_.erase(workspaceId)) self.refreshSandboxPlan(workspaceId);
        });
}

void CoreBridge::setSandboxMissingProtections(std::vector<std::string> missing) {
    requireMainThread(__func__);
    sandboxPolicies_.setMissingProtections(std::move(missing));
}

}  // namespace kessa::app::controller
