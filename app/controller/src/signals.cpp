// The per-topic change signals, and the one subscriber that turns them into the delegate's calls.
#include <utility>

#include "kessa/app/controller/core_bridge.hpp"

namespace kessa::app::controller {

void CoreBridge::setDelegate(std::weak_ptr<CoreBridgeDelegate> delegate) {
    requireMainThread(__func__);
    delegate_ = std::move(delegate);
}

std::weak_ptr<CoreBridgeDelegate> CoreBridge::delegate() const {
    requireMainThread(__func__);
    return delegate_;
}

sigc::signal<void()>& CoreBridge::signalWorkspaceListChanged() {
    requireMainThread(__func__);
    return signals_.workspaceListChanged;
}

sigc::signal<void(const std::string&)>& CoreBridge::signalActiveWorkspaceChanged() {
    requireMainThread(__func__);
    return signals_.activeWorkspaceChanged;
}

sigc::signal<void(const std::string&)>& CoreBridge::signalPaneLayoutChanged() {
    requireMainThread(__func__);
    return signals_.paneLayoutChanged;
}

ConnectOnly<void()> CoreBridge::signalQueueChanged() {
    requireMainThread(__func__);
    return queue_.signalChanged();
}

ConnectOnly<void(const std::string&, bool)> CoreBridge::signalQueueEntryCompleted() {
    requireMainThread(__func__);
    return queue_.signalEntryCompleted();
}

sigc::signal<void(const std::string&)>& CoreBridge::signalSandboxChanged() {
    requireMainThread(__func__);
    return signals_.sandboxChanged;
}

sigc::signal<void()>& CoreBridge::signalConfigChanged() {
    requireMainThread(__func__);
    return signals_.configChanged;
}

sigc::signal<void(const std::string&, const std::string&, const std::string&)>& CoreBridge::signalNotificationReceived() {
    requireMainThread(__func__);
    return signals_.notificationReceived;
}

sigc::signal<void()>& CoreBridge::signalNotificationsChanged() {
    requireMainThread(__func__);
    return signals_.notificationsChanged;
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

sigc::signal<void()>& CoreBridge::signalSidebarMetadataChanged() {
    requireMainThread(__func__);
    return signals_.sidebarMetadataChanged;
}

// Which topic reaches which of the delegate's calls. The queue and a sandbox switch count as a
// workspace-list change for the window (it rebuilds the sidebar and the containers); costs and
// sidebar metadata as a sidebar refresh; plan limits as a configuration change. Notification
// reads and audit have no call.
// Emissions made with emitQuiet are skipped: there the delegate hears nothing, or hears of the
// change through another topic of the same operation.
void CoreBridge::forwardSignalsToDelegate() {
    // Each forward takes what the delegate call needs, locks the delegate and calls it.
    auto forward = [this](auto call) {
        return [this, call](const auto&... values) {
            if (std::exchange(quietEmission_, false)) return;
            if (auto d = delegate_.lock()) call(*d, values...);
        };
    };
    signals_.workspaceListChanged.connect(forward([](CoreBridgeDelegate& d) { d.workspaceListChanged(); }));
    signals_.activeWorkspaceChanged.connect(
        forward([](CoreBridgeDelegate& d, const std::string& id) { d.workspaceChanged(id); }));
    signals_.paneLayoutChanged.connect(
        forward([](CoreBridgeDelegate& d, const std::string& id) { d.paneLayoutChanged(id); }));
    queue_.signalChanged().connect(forward([](CoreBridgeDelegate& d) { d.workspaceListChanged(); }));
    queue_.signalEntryCompleted().connect(forward(
        [](CoreBridgeDelegate& d, const std::string& id, bool success) { d.queueEntryCompleted(id, success); }));
    signals_.sandboxChanged.connect(forward([](CoreBridgeDelegate& d, const std::string&) { d.workspaceListChanged(); }));
    signals_.configChanged.connect(forward([](CoreBridgeDelegate& d) { d.configChanged(); }));
    signals_.notificationReceived.connect(
        forward([](CoreBridgeDelegate& d, const std::string& workspaceId, const std::string& title,
                   const std::string& body) { d.notificationReceived(workspaceId, title, body); }));
    costs_.signalChanged().connect(forward([](CoreBridgeDelegate& d) { d.sidebarNeedsUpdate(); }));
    // New plan figures reach the status bar and the token panel as a configuration change does.
    planLimits_.signalChanged().connect(forward([](CoreBridgeDelegate& d) { d.configChanged(); }));
    signals_.sidebarMetadataChanged.connect(forward([](CoreBridgeDelegate& d) { d.sidebarNeedsUpdate(); }));
}

}  // namespace kessa::app::controller
