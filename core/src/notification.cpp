/*
 * Holds notifications in order of arrival and bounds how many are kept: `add` puts the newest at
 * the back and drops the oldest from the front. Read state lives in each entry, so the unread
 * count comes from a scan on every call.
 */
#include "kessa/core/notification.hpp"

#include <algorithm>

namespace kessa::core {

std::size_t NotificationStore::unread_count() const {
    return static_cast<std::size_t>(
        std::count_if(notifications_.begin(), notifications_.end(), [](const Notification& n) { return !n.read; }));
}

void NotificationStore::clear() { notifications_.clear(); }

void NotificationStore::mark_read(const base::Uuid& id) {
    auto it = std::find_if(notifications_.begin(), notifications_.end(),
                           [&](const Notification& n) { return n.id == id; });
    if (it != notifications_.end()) it->read = true;
}

void NotificationStore::mark_all_read() {
    for (Notification& n : notifications_) n.read = true;
}

void NotificationStore::add(Notification notification) {
    notifications_.push_back(std::move(notification));
    // With a limit of 3 and 3 held, the new one makes 4 and the first is erased.
    if (notifications_.size() > limit_)
        notifications_.erase(notifications_.begin(),
                             notifications_.begin() + static_cast<std::ptrdiff_t>(notifications_.size() - limit_));
}

}  // namespace kessa::core
