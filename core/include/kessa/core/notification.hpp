#pragma once
// NotificationStore: the notifications of one workspace, oldest first, bounded by a limit.
#include <cstddef>
#include <string>
#include <vector>

#include "kessa/base/time.hpp"
#include "kessa/base/uuid.hpp"

namespace kessa::core {

enum class Urgency { Low, Normal, Critical };

struct Notification {
    base::Uuid id;
    base::Uuid panel_id;  // the panel it belongs to
    std::string title;
    std::string body;
    Urgency urgency = Urgency::Normal;
    base::Timestamp timestamp;
    bool read = false;

    friend bool operator==(const Notification&, const Notification&) = default;
};

class NotificationStore {
public:
    static constexpr std::size_t kDefaultLimit = 1000;

    explicit NotificationStore(std::size_t limit = kDefaultLimit) : limit_(limit) {}

    std::size_t unread_count() const;
    void clear();
    // Marks the first notification with the id read; an unknown id changes nothing.
    void mark_read(const base::Uuid& id);
    void mark_all_read();
    // Appends a notification; past the limit the oldest ones are dropped.
    void add(Notification notification);

    const std::vector<Notification>& notifications() const { return notifications_; }
    std::size_t limit() const { return limit_; }

private:
    std::vector<Notification> notifications_;
    std::size_t limit_;
};

}  // namespace kessa::core
