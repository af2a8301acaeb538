// The audit log's bound and its clear.
#include "kessa/app/controller/audit_log.hpp"

#include "kessa/app/controller/audit_event.hpp"

namespace kessa::app::controller {

void AuditLog::append(AuditEventInfoDTO event) {
    events_.push_back(std::move(event));
    ++appended_;
    if (events_.size() > kCapacity) events_.pop_front();
    changed_.emit();
}

void AuditLog::clear() {
    const auto removed = std::to_string(events_.size());
    // The day files keep the history: the events leave memory, not the record on disk.
    events_.clear();
    events_.push_back(makeAuditEvent("AuditLogCleared", AuditSeverityDTO::critical, "", std::nullopt,
                                     "Audit log cleared (" + removed + " events removed)", {{"events_cleared", removed}}));
    ++appended_;
    changed_.emit();
}

}  // namespace kessa::app::controller
