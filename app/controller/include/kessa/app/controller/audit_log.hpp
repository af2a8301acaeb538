#pragma once
// AuditLog: the in-memory audit events. Owned by CoreBridge and changed on its thread only, by its
// append rule and its clear; the oversight services write the day files from what it announces.
// Invariants: at most kCapacity events, oldest first; every event appended gets the next number
// of a count that never goes back, so that a reader can tell which events it has seen.
#include <cstddef>
#include <cstdint>
#include <deque>

#include "kessa/app/controller/records.hpp"
#include "kessa/app/controller/topic_signal.hpp"

namespace kessa::app::controller {

class AuditLog {
public:
    static constexpr std::size_t kCapacity = 10'000;

    const std::deque<AuditEventInfoDTO>& events() const { return events_; }
    // How many events were ever appended (the clear's own event included): the number of the
    // newest. The events held are numbered appendedCount() - events().size() + 1 onwards.
    std::uint64_t appendedCount() const { return appended_; }
    // Signalled after every append and clear.
    ConnectOnly<void()> signalChanged() const { return ConnectOnly<void()>(changed_); }

    // Appends, dropping the oldest past kCapacity.
    void append(AuditEventInfoDTO event);
    // Leaves only an "AuditLogCleared" event that counts the events removed.
    void clear();

private:
    std::deque<AuditEventInfoDTO> events_;  // oldest first
    std::uint64_t appended_ = 0;
    mutable sigc::signal<void()> changed_;
};

}  // namespace kessa::app::controller
