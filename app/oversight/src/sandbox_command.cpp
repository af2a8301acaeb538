// The launch command of a workspace's shell confined by its sandbox policy.
#include "kessa/app/controller/audit_event.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/oversight/launch_profile.hpp"
#include "kessa/app/oversight/services.hpp"
#include "kessa/app/ffi/bridge_error.hpp"
#include "kessa/app/ffi/errors.hpp"
#include "kessa/app/ffi/kessa_bridge_protocol.hpp"
#include "kessa/core/sandbox_launcher.hpp"
#include "kessa/core/sandbox_env.hpp"

namespace kessa::app::oversight {

using namespace controller;

namespace {

// The facade's own command, when it has one. It knows none of the application's workspaces, so
// in practice this is none; a failed call is no answer either, never a reason to stop.
std::optional<core::SandboxLaunchCommand> askFacade(const CoreBridge& bridge, const std::string& workspaceId,
                                                    const std::string& shell) {
    ffi::KessaBridgeProtocol* facade = bridge.coreLibrary();
    if (!facade) return std::nullopt;
    try {
        auto answer = facade->sandboxGetCommand(workspaceId, shell);
        if (!answer) return std::nullopt;
        return core::SandboxLaunchCommand{std::move(answer->executable), std::move(answer->args),
                                          std::move(answer->extraEnv)};
    } catch (const ffi::ContractViolation&) {
    } catch (const ffi::ForeignInternalError&) {
    } catch (const ffi::BridgeError&) {
    }
    return std::nullopt;
}

}  // namespace

Services::SandboxCommandResult Services::sandboxGetCommand(const std::string& workspaceId, const std::string& shell) {
    mainThread_.require(__func__);
    CoreBridge& bridge = *bridge_;
    auto stored = bridge.sandboxPolicies().policies().find(workspaceId);
    if (stored == bridge.sandboxPolicies().policies().end() || !stored->second.enabled) return std::optional<core::SandboxLaunchCommand>();
    // A copy: the facade call below runs foreign code, which must not leave us a dangling policy.
    const SandboxInfoDTO policy = stored->second;
    if (auto answer = askFacade(bridge, workspaceId, shell)) return answer;

    const core::LauncherSearch search = bridge.sandboxLauncherSearch();
    std::string profile = launchProfile(policy, search);
    auto oversized = core::oversized_profile(profile);
    auto launcher = core::find_sandbox_launcher(search);
    if (!launcher || oversized) {
        // Linux has no system tool to fall back to, and a plain shell would run unconfined; a
        // profile past the argument limit would fail in the kernel instead, with no reason given.
        core::SandboxUnavailable unavailable = oversized ? std::move(*oversized) : core::SandboxUnavailable{};
        bridge.appendAuditEvent(makeAuditEvent("SandboxUnavailable", AuditSeverityDTO::alert, workspaceId, std::nullopt,
                                        "Sandbox unavailable: " + unavailable.reason, {{"shell", shell}}));
        return base::Err(std::move(unavailable));
    }
    return std::optional<core::SandboxLaunchCommand>(core::SandboxLaunchCommand{
        .executable = launcher->string(),
        .args = {"-p", std::move(profile), "--", shell, "-l"},
        .extra_env = {std::string(core::sandbox_env::kSandbox) + "=1",
                      std::string(core::sandbox_env::kRoot) + "=" + policy.rootDir},
    });
}

}  // namespace kessa::app::oversight
