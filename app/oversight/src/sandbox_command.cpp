// The launch command of a workspace's shell confined by its sandbox policy, and the policies the
// application's own programs (git, the agent probe) run under.
#include "kessa/app/controller/audit_event.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/oversight/confined_launch.hpp"
#include "kessa/app/oversight/services.hpp"
#include "kessa/app/ffi/bridge_error.hpp"
#include "kessa/app/ffi/errors.hpp"
#include "kessa/app/ffi/kessa_bridge_protocol.hpp"
#include "kessa/core/sandbox_launcher.hpp"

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

    auto launch = confinedLaunch(policy, {shell, "-l"}, bridge.sandboxLauncherSearch());
    if (!launch) {
        // A plain shell would run unconfined: the pane says why instead.
        bridge.appendAuditEvent(makeAuditEvent("SandboxUnavailable", AuditSeverityDTO::alert, workspaceId, std::nullopt,
                                               "Sandbox unavailable: " + launch.error().reason, {{"shell", shell}}));
        return base::Err(std::move(launch.error()));
    }
    return std::optional<core::SandboxLaunchCommand>(std::move(*launch));
}

}  // namespace kessa::app::oversight
