// CoreBridge's notification operations: the list changes and signals.
#include "kessa/app/controller/core_bridge.hpp"

namespace kessa::app::controller {

// The thread check comes before the list is touched, here and in the operations below. The record
// that post returns, with its new id, is not handed on to the caller.
void CoreBridge::postNotification(const std::string& workspaceId, const std::string& title, const std::string& body,
                                  NotifyUrgencyDTO urgency) {
    requireMainThread(__func__);
    notifications_.post(workspaceId, title, body, urgency);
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
