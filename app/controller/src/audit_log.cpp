// The audit log's bound and its clear.
#include "kessa/app/controller/audit_log.hpp"

#include "kessa/app/controller/audit_event.hpp"
#include "kessa/base/counted.hpp"

namespace kessa::app::controller {

void AuditLog::append(AuditEventInfoDTO event) {
    events_.push_back(std::move(event));
    ++appended_;
    if (events_.size() > kCapacity) events_.pop_front();
    changed_.emit();
}

void AuditLog::clear() {
    const auto removed = std::to_string(events_.size());
    const std::string description = "Audit log cleared (" + base::counted(events_.size(), "event", "events") + " removed)";
    // The day files keep the history: the events leave memory, not the record on disk.
    events_.clear();
    events_.push_back(makeAuditEvent("AuditLogCleared", AuditSeverityDTO::critical, "", std::nullopt, description,
                                     {{"events_cleared", removed}}));
    ++appended_;
    changed_.emit();
}

}  // namespace kessa::app::controller
