#pragma once
// Notifications: the application's one notification list, kept in memory only. Owned by CoreBridge
// and changed on its thread only; every change is signalled once it is complete.
// Invariants: newest first, at most kCapacity (the oldest dropped); ids count up from "1" and
// are never reused, not even after a clear.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "kessa/app/controller/records.hpp"
#include "kessa/app/controller/topic_signal.hpp"

namespace kessa::app::controller {

class Notifications {
public:
    static constexpr std::size_t kCapacity = 1'000;
    using ReceivedSignature = void(const std::string& workspaceId, const std::string& title, const std::string& body);

    const std::deque<NotificationInfoDTO>& list() const { return list_; }  // newest first
    ConnectOnly<ReceivedSignature> signalReceived() const { return ConnectOnly<ReceivedSignature>(received_); }
    ConnectOnly<void()> signalChanged() const { return ConnectOnly<void()>(changed_); }  // read or cleared

    // Puts a new unread notification in front, stamped now, the workspace's id where the panel's
    // would be. Gives it as the subscribers heard of it: one of them may change the list.
    NotificationInfoDTO post(const std::string& workspaceId, const std::string& title, const std::string& body,
                             NotifyUrgencyDTO urgency);
    void markAllRead();
    void clear();

private:
    std::deque<NotificationInfoDTO> list_;
    std::int64_t nextId_ = 1;
    mutable sigc::signal<ReceivedSignature> received_;
    mutable sigc::signal<void()> changed_;
};

}  // namespace kessa::app::controller
