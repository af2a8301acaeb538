// The audit events waiting for the day file.
#include "audit_backlog.hpp"

#include "kessa/app/controller/background.hpp"

namespace kessa::app::oversight {

void AuditBacklog::add(std::uint64_t number, const controller::AuditEventInfoDTO& event) {
    events_.emplace_back(number, std::make_shared<const controller::AuditEventInfoDTO>(event));
    const std::size_t held = inFlight_ ? inFlight_->events : 0;
    // The batch in flight is the first `held` events and finish() erases by that count, so
    // dropping starts just past it. With 3 in flight, index 3 goes first; when the batch alone
    // fills the limit, that is the event just added.
    while (events_.size() > kMaxUnwritten && events_.size() > held) {
        events_.erase(events_.begin() + static_cast<std::ptrdiff_t>(held));
        ++lost_;
    }
}

std::optional<AuditBacklog::Events> AuditBacklog::begin(std::uint64_t number) {
    if (events_.empty()) return std::nullopt;
    inFlight_ = Batch{number, events_.size()};
    Events batch;
    batch.reserve(events_.size());
    for (const auto& [_, event] : events_) batch.push_back(event);
    return batch;
}

std::optional<std::uint64_t> AuditBacklog::inFlight() const {
    return inFlight_ ? std::optional(inFlight_->number) : std::nullopt;
}

bool AuditBacklog::finish(std::uint64_t number, bool written) {
    if (!inFlight_ || inFlight_->number != number) return false;
    // Cleared before the outcome is looked at: after a failed write the events are still at the
    // front, and the next begin() takes them again with those added since.
    const Batch done = *std::exchange(inFlight_, std::nullopt);
    if (!written || done.events == 0) return true;
    // Read before the erase below. Events added during the write sit behind the batch and stay.
    writtenThrough_ = events_[done.events - 1].first;
    Events written_events;
    written_events.reserve(done.events);
    for (std::size_t i = 0; i < done.events; ++i) written_events.push_back(std::move(events_[i].second));
    events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(done.events));
    controller::detail::runOnWorker([freed = std::move(written_events)] {});
    return true;
}

}  // namespace kessa::app::oversight
