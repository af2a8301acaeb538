// The audit log's bound and its flush bookkeeping.
#include "kessa/app/controller/audit_log.hpp"

#include <algorithm>

#include "kessa/app/controller/audit_event.hpp"

namespace kessa::app::controller {

void AuditLog::append(AuditEventInfoDTO event) {
    events_.push_back(std::move(event));
    if (events_.size() > kCapacity) dropOldest(events_.size() - kCapacity);
    changed_.emit();
}

void AuditLog::clear() {
    const auto removed = std::to_string(events_.size());
    events_.push_back(makeAuditEvent("AuditLogCleared", AuditSeverityDTO::critical, "", std::nullopt,
                                     "Audit log cleared (" + removed + " events removed)", {{"events_cleared", removed}}));
    // Events not yet on disk leave the list, not the history: the next flush writes them first.
    dropOldest(events_.size() - 1);
    changed_.emit();
}

void AuditLog::dropOldest(std::size_t count) {
    // The flushed count covers the events at the front; those dropped no longer count. An event
    // not yet on disk leaves the list but not the log: it is kept for the next flush.
    const auto written = std::min<std::size_t>(count, static_cast<std::size_t>(flushedCount_));
    for (std::size_t i = written; i < count; ++i) unwritten_.push_back(std::move(events_[i]));
    if (inFlight_) {
        // The batch in flight holds the oldest unwritten events: those moved stay in it.
        const auto moved = std::min<std::int64_t>(static_cast<std::int64_t>(count - written), inFlight_->events);
        inFlight_->events -= moved;
        inFlight_->unwritten += static_cast<std::size_t>(moved);
    }
    events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(count));
    flushedCount_ -= static_cast<std::int64_t>(written);
    const std::size_t inFlight = inFlight_ ? inFlight_->unwritten : 0;
    while (unwritten_.size() > kMaxUnwritten && unwritten_.size() > inFlight) {
        unwritten_.erase(unwritten_.begin() + static_cast<std::ptrdiff_t>(inFlight));
        ++lost_;
    }
}

bool AuditLog::beginFlush(std::uint64_t number, const std::function<void(const AuditEventInfoDTO&)>& take) {
    const auto pending = static_cast<std::int64_t>(events_.size()) - flushedCount_;
    if (unwritten_.empty() && pending <= 0) return false;
    for (const auto& event : unwritten_) take(event);
    for (auto i = static_cast<std::size_t>(flushedCount_); i < events_.size(); ++i) take(events_[i]);
    inFlight_ = FlushInFlight{number, unwritten_.size(), pending};
    return true;
}

std::optional<std::uint64_t> AuditLog::flushInFlight() const {
    return inFlight_ ? std::optional(inFlight_->batch) : std::nullopt;
}

bool AuditLog::finishFlush(std::uint64_t number, bool written) {
    if (!inFlight_ || inFlight_->batch != number) return false;
    const FlushInFlight done = *std::exchange(inFlight_, std::nullopt);
    if (written) {
        unwritten_.erase(unwritten_.begin(), unwritten_.begin() + static_cast<std::ptrdiff_t>(done.unwritten));
        flushedCount_ += done.events;
    }
    return true;
}

std::size_t AuditLog::pendingCount() const {
    return unwritten_.size() + events_.size() - static_cast<std::size_t>(flushedCount_);
}

bool AuditLog::firstSightingOfPrompt(const std::string& uuid) {
    if (!seenPromptIds_.insert(uuid).second) return false;
    seenPromptOrder_.push_back(uuid);
    while (seenPromptOrder_.size() > kMaxSeenPromptIds) {
        seenPromptIds_.erase(seenPromptOrder_.front());
        seenPromptOrder_.pop_front();
    }
    return true;
}

}  // namespace kessa::app::controller
