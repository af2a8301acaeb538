// CoreBridge's audit day-file operations.
#include "kessa/app/controller/audit_event.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/oversight/audit_day_files.hpp"

namespace kessa::app::controller {

void CoreBridge::flushAuditLog(bool syncToDisk) {
    requireMainThread(__func__);
    const auto total = static_cast<std::int64_t>(auditEvents_.size());
    if (auditFlushedCount_ >= total) return;
    std::string lines;
    bool critical = false;
    for (auto i = static_cast<std::size_t>(auditFlushedCount_); i < auditEvents_.size(); ++i) {
        lines += oversight::auditLine(auditEvents_[i]);
        critical = critical || auditEvents_[i].severity == AuditSeverityDTO::critical;
    }
    const auto file = oversight::auditFilePath(oversight::localDay(base::now_utc()));
    // On failure the events stay pending and the next flush tries them again.
    if (auto appended = oversight::appendToDayFile(file, lines, critical || syncToDisk); !appended) {
        auditFlushFailure_ = file.string() + ": " + appended.error().message();
        return;
    }
    auditFlushFailure_.reset();
    auditFlushedCount_ = total;
}

const std::optional<std::string>& CoreBridge::auditFlushFailure() const {
    requireMainThread(__func__);
    return auditFlushFailure_;
}

std::vector<AuditEventInfoDTO> CoreBridge::loadAuditEvents(base::Timestamp from, base::Timestamp to) const {
    requireMainThread(__func__);
    return oversight::readAuditRange(oversight::auditLogDirectory(), from, to);
}

void CoreBridge::purgeStaleAuditLogs() {
    requireMainThread(__func__);
    oversight::purgeStaleDayFiles(oversight::auditLogDirectory(), oversight::localDay(base::now_utc()));
}

void CoreBridge::clearAuditLog() {
    requireMainThread(__func__);
    // Events not yet on disk would otherwise vanish from the history the day files keep.
    flushAuditLog();
    const auto removed = std::to_string(auditEvents_.size());
    auto event = makeAuditEvent("AuditLogCleared", AuditSeverityDTO::critical, "", std::nullopt,
                                "Audit log cleared (" + removed + " events removed)", {{"events_cleared", removed}});
    auditEvents_.assign(1, std::move(event));
    auditFlushedCount_ = 0;
    signals_.auditChanged.emit();
}

std::string CoreBridge::auditLogDirectory() { return oversight::auditLogDirectory().string(); }

std::string CoreBridge::auditFilePath(base::Timestamp date) {
    return oversight::auditFilePath(oversight::localDay(date)).string();
}

}  // namespace kessa::app::controller
