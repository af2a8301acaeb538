// The application's one notification list, kept in memory only.
#include <string>

#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/stamps.hpp"

namespace kessa::app::controller {

namespace {

constexpr std::size_t kMaxNotifications = 1'000;

}  // namespace

void CoreBridge::postNotification(const std::string& workspaceId, const std::string& title, const std::string& body,
                                  NotifyUrgencyDTO urgency) {
    requireMainThread(__func__);
    const std::string id = std::to_string(nextNotificationId_++);
    notifications_.push_front(NotificationInfoDTO{.id = id, .panelId = workspaceId, .title = title, .body = body,
                                                  .urgency = urgency, .timestamp = timestampNow(), .read = false});
    if (notifications_.size() > kMaxNotifications) notifications_.resize(kMaxNotifications);
    const NotificationInfoDTO posted = notifications_.front();  // a subscriber may change the list
    signals_.notificationReceived.emit(posted.panelId, posted.title, posted.body);
    tellDelegate(&CoreBridgeDelegate::notificationReceived, posted.panelId, posted.title, posted.body);
}

void CoreBridge::markAllNotificationsRead() {
    requireMainThread(__func__);
    for (auto& notification : notifications_) notification.read = true;
    signals_.notificationsChanged.emit();
}

}  // namespace kessa::app::controller
