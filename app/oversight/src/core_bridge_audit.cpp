// CoreBridge's audit day-file operations.
#include <utility>

#include "kessa/app/controller/audit_event.hpp"
#include "kessa/app/controller/background.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/log_line.hpp"
#include "kessa/app/oversight/audit_day_files.hpp"
#include "kessa/app/oversight/audit_writer.hpp"

namespace kessa::app::controller {

std::optional<std::pair<std::string, bool>> CoreBridge::takeAuditBatch() {
    const auto pending = static_cast<std::int64_t>(auditEvents_.size()) - auditFlushedCount_;
    if (auditUnwritten_.empty() && pending <= 0) return std::nullopt;
    std::string lines;
    bool critical = false;
    auto add = [&](const AuditEventInfoDTO& event) {
        lines += oversight::auditLine(event);
        critical = critical || event.severity == AuditSeverityDTO::critical;
    };
    for (const auto& event : auditUnwritten_) add(event);
    for (auto i = static_cast<std::size_t>(auditFlushedCount_); i < auditEvents_.size(); ++i) add(auditEvents_[i]);
    if (!auditWriter_) auditWriter_ = std::make_shared<oversight::AuditWriter>();
    auditFlushInFlight_ = AuditFlushInFlight{auditWriter_->nextBatch(), auditUnwritten_.size(), pending};
    return std::make_pair(std::move(lines), critical);
}

void CoreBridge::finishAuditFlush(const oversight::AuditWriteOutcome& outcome, bool atExit) {
    if (!auditFlushInFlight_ || auditFlushInFlight_->batch != outcome.batch) return;  // settled already
    const AuditFlushInFlight done = *std::exchange(auditFlushInFlight_, std::nullopt);
    if (outcome.written) {
        auditUnwritten_.erase(auditUnwritten_.begin(), auditUnwritten_.begin() + static_cast<std::ptrdiff_t>(done.unwritten));
        auditFlushedCount_ += done.events;
    }
    // On failure the events stay pending and the next flush writes them again, whole.
    const auto pending = auditUnwritten_.size() + auditEvents_.size() - static_cast<std::size_t>(auditFlushedCount_);
    auditWriter_->report(outcome, pending, atExit);
    if (auditEventsLost_ > 0) {
        logLine(std::to_string(auditEventsLost_) +
                " audit events dropped: the day file refused them for too long");
        auditEventsLost_ = 0;
    }
}

void CoreBridge::flushAuditLog(bool syncToDisk) {
    requireMainThread(__func__);
    if (syncToDisk) {
        // Quitting: whatever is in flight ends (or never begins), then everything left is
        // written here and synced before the process goes.
        if (auditFlushInFlight_) {
            if (auto settled = auditWriter_->settle(auditFlushInFlight_->batch))
                finishAuditFlush(*settled, false);
            else
                auditFlushInFlight_.reset();
        }
        auditFlushAgain_ = false;
        auto batch = takeAuditBatch();
        if (!batch) return;
        finishAuditFlush(auditWriter_->write(auditFlushInFlight_->batch, batch->first, true), true);
        return;
    }
    if (auditFlushInFlight_) {
        auditFlushAgain_ = true;
        return;
    }
    auto batch = takeAuditBatch();
    if (!batch) return;
    runInBackground(
        shared_from_this(),
        [writer = auditWriter_, number = auditFlushInFlight_->batch, lines = std::move(*batch)] {
            return writer->write(number, lines.first, lines.second);
        },
        [](CoreBridge& bridge, oversight::AuditWriteOutcome outcome) {
            bridge.finishAuditFlush(outcome, false);
            if (std::exchange(bridge.auditFlushAgain_, false)) bridge.flushAuditLog();
        });
}

std::vector<AuditEventInfoDTO> CoreBridge::loadAuditEvents(base::Timestamp from, base::Timestamp to) const {
    requireMainThread(__func__);
    return oversight::readAuditRange(oversight::auditLogDirectory(), from, to);
}

void CoreBridge::loadAuditEventsAsync(base::Timestamp from, base::Timestamp to,
                                      std::function<void(std::vector<AuditEventInfoDTO>)> completion) {
    requireMainThread(__func__);
    runInBackground(
        shared_from_this(),
        [dir = oversight::auditLogDirectory(), from, to] { return oversight::readAuditRange(dir, from, to); },
        [completion = std::move(completion)](CoreBridge&, std::vector<AuditEventInfoDTO> events) {
            if (completion) completion(std::move(events));
        });
}

void CoreBridge::purgeStaleAuditLogs() {
    requireMainThread(__func__);
    oversight::purgeStaleDayFiles(oversight::auditLogDirectory(), oversight::localDay(base::now_utc()));
}

void CoreBridge::clearAuditLog() {
    requireMainThread(__func__);
    const auto removed = std::to_string(auditEvents_.size());
    auto event = makeAuditEvent("AuditLogCleared", AuditSeverityDTO::critical, "", std::nullopt,
                                "Audit log cleared (" + removed + " events removed)", {{"events_cleared", removed}});
    auditEvents_.push_back(std::move(event));
    // Events not yet on disk leave the list, not the history: the next flush writes them first.
    dropOldestAuditEvents(auditEvents_.size() - 1);
    signals_.auditChanged.emit();
}

std::string CoreBridge::auditLogDirectory() { return oversight::auditLogDirectory().string(); }

std::string CoreBridge::auditFilePath(base::Timestamp date) {
    return oversight::auditFilePath(oversight::localDay(date)).string();
}

}  // namespace kessa::app::controller
