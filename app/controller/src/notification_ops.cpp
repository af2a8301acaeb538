// CoreBridge's notification operations: the list changes and signals, then the window hears of a
// new notification.
#include "kessa/app/controller/core_bridge.hpp"

namespace kessa::app::controller {

void CoreBridge::postNotification(const std::string& workspaceId, const std::string& title, const std::string& body,
                                  NotifyUrgencyDTO urgency) {
    requireMainThread(__func__);
    const NotificationInfoDTO posted = notifications_.post(workspaceId, title, body, urgency);
    tellDelegate(&CoreBridgeDelegate::notificationReceived, posted.panelId, posted.title, posted.body);
}

void CoreBridge::markAllNotificationsRead() {
    requireMainThread(__func__);
    notifications_.markAllRead();
}

void CoreBridge::clearNotifications() {
    requireMainThread(__func__);
    notifications_.clear();
}

}  // namespace kessa::app::controller
