// The notification list: its bound and its ids.
#include "kessa/app/controller/notifications.hpp"

#include "kessa/app/controller/stamps.hpp"

namespace kessa::app::controller {

// The newest notification goes to the front, so trimming to the capacity drops the oldest from the
// back.
NotificationInfoDTO Notifications::post(const std::string& workspaceId, const std::string& title,
                                        const std::string& body, NotifyUrgencyDTO urgency) {
    const std::string id = std::to_string(nextId_++);
    list_.push_front(NotificationInfoDTO{.id = id, .panelId = workspaceId, .title = title, .body = body,
                                         .urgency = urgency, .timestamp = timestampNow(), .read = false});
    if (list_.size() > kCapacity) list_.resize(kCapacity);
    NotificationInfoDTO posted = list_.front();  // a subscriber may change the list
    // Emitted once the list is complete, so a subscriber that reads it finds the new entry.
    received_.emit(posted.panelId, posted.title, posted.body);
    return posted;
}

void Notifications::markAllRead() {
    for (auto& notification : list_) notification.read = true;
    changed_.emit();
}

// The id counter is left running, so a notification posted after a clear does not reuse an earlier
// id.
void Notifications::clear() {
    list_.clear();
    changed_.emit();
}

}  // namespace kessa::app::controller
