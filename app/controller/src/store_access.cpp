// The stores as the rest of the application reads them: each a const reference, on the main thread.
#include "kessa/app/controller/core_bridge.hpp"

namespace kessa::app::controller {

// The reference leads to the bridge's own member, so it must not outlive the bridge and shows
// later changes. __func__ is passed from here so that the check gets the accessor's name, not the
// helper's.
const WorkspaceStore& CoreBridge::workspaces() const { return readOnMainThread(workspaces_, __func__); }
const Configuration& CoreBridge::configuration() const { return readOnMainThread(configuration_, __func__); }
const AgentQueue& CoreBridge::queue() const { return readOnMainThread(queue_, __func__); }
const Notifications& CoreBridge::notifications() const { return readOnMainThread(notifications_, __func__); }
const AuditLog& CoreBridge::auditLog() const { return readOnMainThread(auditLog_, __func__); }
const ProjectCosts& CoreBridge::costs() const { return readOnMainThread(costs_, __func__); }
const SandboxPolicies& CoreBridge::sandboxPolicies() const { return readOnMainThread(sandboxPolicies_, __func__); }
const TerminalFontSize& CoreBridge::terminalFontSize() const { return readOnMainThread(terminalFontSize_, __func__); }

Stores CoreBridge::stores() const {
    requireMainThread(__func__);
    // The values are matched to the members of Stores by position, so a store added or moved there
    // needs the same change here.
    return Stores{workspaces_, configuration_, queue_, notifications_, auditLog_, costs_, sandboxPolicies_,
                  terminalFontSize_};
}

}  // namespace kessa::app::controller
