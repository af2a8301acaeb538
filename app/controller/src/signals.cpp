// The per-topic change signals.
#include <utility>

#include "kessa/app/controller/core_bridge.hpp"

namespace kessa::app::controller {

// The thread check comes before the store is touched, here and in the accessors below. Adding,
// renaming, closing and restoring workspaces emit this signal, and so does clearing the closed
// history.
ConnectOnly<void()> CoreBridge::signalWorkspaceListChanged() {
    requireMainThread(__func__);
    return workspaces_.signalListChanged();
}

// The argument is the id of the workspace now active. It is an empty string when the last
// workspace was closed or a restore left none, so a listener must not assume that the id can be
// found. Selecting the workspace already active emits again.
ConnectOnly<void(const std::string&)> CoreBridge::signalActiveWorkspaceChanged() {
    requireMainThread(__func__);
    return workspaces_.signalActiveChanged();
}

ConnectOnly<void(const std::string&)> CoreBridge::signalPaneLayoutChanged() {
    requireMainThread(__func__);
    return workspaces_.signalPaneLayoutChanged();
}

ConnectOnly<void()> CoreBridge::signalQueueChanged() {
    requireMainThread(__func__);
    return queue_.signalChanged();
}

ConnectOnly<void(const std::string&, bool)> CoreBridge::signalQueueEntryCompleted() {
    requireMainThread(__func__);
    return queue_.signalEntryCompleted();
}

ConnectOnly<void(const std::string&)> CoreBridge::signalSandboxChanged() {
    requireMainThread(__func__);
    return sandboxPolicies_.signalChanged();
}

ConnectOnly<Notifications::ReceivedSignature> CoreBridge::signalNotificationReceived() {
    requireMainThread(__func__);
    return notifications_.signalReceived();
}

ConnectOnly<void()> CoreBridge::signalNotificationsChanged() {
    requireMainThread(__func__);
    return notifications_.signalChanged();
}

ConnectOnly<void()> CoreBridge::signalAuditChanged() {
    requireMainThread(__func__);
    return auditLog_.signalChanged();
}

ConnectOnly<void()> CoreBridge::signalCostsChanged() {
    requireMainThread(__func__);
    return costs_.signalChanged();
}

ConnectOnly<void()> CoreBridge::signalPlanLimitsChanged() {
    requireMainThread(__func__);
    return planLimits_.signalChanged();
}

// One signal covers directories, agents, ports and git state. A batch of agents, cleared ports or
// git results emits at most once, and not at all when nothing differs.
ConnectOnly<void()> CoreBridge::signalSidebarMetadataChanged() {
    requireMainThread(__func__);
    return workspaces_.signalSidebarMetadataChanged();
}

}  // namespace kessa::app::controller
