// CoreBridge's audit day-file operations.
#include <utility>

#include "kessa/app/controller/background.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/log_line.hpp"
#include "kessa/app/oversight/audit_day_files.hpp"
#include "kessa/app/oversight/audit_writer.hpp"
#include "kessa/app/oversight/services.hpp"

namespace kessa::app::oversight {

using controller::CoreBridge;
using controller::AuditEventInfoDTO;
using controller::AuditSeverityDTO;
using controller::logLine;
using controller::runInBackground;

std::optional<std::pair<std::string, bool>> Services::takeAuditBatch(CoreBridge& bridge) {
    const auto pending = static_cast<std::int64_t>(bridge.auditEvents_.size()) - bridge.auditFlushedCount_;
    if (bridge.auditUnwritten_.empty() && pending <= 0) return std::nullopt;
    std::string lines;
    bool critical = false;
    auto add = [&](const AuditEventInfoDTO& event) {
        lines += auditLine(event);
        critical = critical || event.severity == AuditSeverityDTO::critical;
    };
    for (const auto& event : bridge.auditUnwritten_) add(event);
    for (auto i = static_cast<std::size_t>(bridge.auditFlushedCount_); i < bridge.auditEvents_.size(); ++i) add(bridge.auditEvents_[i]);
    if (!bridge.auditWriter_) bridge.auditWriter_ = std::make_shared<AuditWriter>();
    bridge.auditFlushInFlight_ = CoreBridge::AuditFlushInFlight{bridge.auditWriter_->nextBatch(), bridge.auditUnwritten_.size(), pending};
    return std::make_pair(std::move(lines), critical);
}

void Services::finishAuditFlush(CoreBridge& bridge, const AuditWriteOutcome& outcome, bool atExit) {
    if (!bridge.auditFlushInFlight_ || bridge.auditFlushInFlight_->batch != outcome.batch) return;  // settled already
    const CoreBridge::AuditFlushInFlight done = *std::exchange(bridge.auditFlushInFlight_, std::nullopt);
    if (outcome.written) {
        bridge.auditUnwritten_.erase(bridge.auditUnwritten_.begin(), bridge.auditUnwritten_.begin() + static_cast<std::ptrdiff_t>(done.unwritten));
        bridge.auditFlushedCount_ += done.events;
    }
    // On failure the events stay pending and the next flush writes them again, whole.
    const auto pending = bridge.auditUnwritten_.size() + bridge.auditEvents_.size() - static_cast<std::size_t>(bridge.auditFlushedCount_);
    bridge.auditWriter_->report(outcome, pending, atExit);
    if (bridge.auditEventsLost_ > 0) {
        logLine(std::to_string(bridge.auditEventsLost_) +
                " audit events dropped: the day file refused them for too long");
        bridge.auditEventsLost_ = 0;
    }
}

void Services::flushAuditLog(CoreBridge& bridge, bool syncToDisk) {
    bridge.requireMainThread(__func__);
    if (syncToDisk) {
        // Quitting: whatever is in flight ends (or never begins), then everything left is
        // written here and synced before the process goes.
        if (bridge.auditFlushInFlight_) {
            if (auto settled = bridge.auditWriter_->settle(bridge.auditFlushInFlight_->batch))
                finishAuditFlush(bridge, *settled, false);
            else
                bridge.auditFlushInFlight_.reset();
        }
        bridge.auditFlushAgain_ = false;
        auto batch = takeAuditBatch(bridge);
        if (!batch) return;
        finishAuditFlush(bridge, bridge.auditWriter_->write(bridge.auditFlushInFlight_->batch, batch->first, true), true);
        return;
    }
    if (bridge.auditFlushInFlight_) {
        bridge.auditFlushAgain_ = true;
        return;
    }
    auto batch = takeAuditBatch(bridge);
    if (!batch) return;
    runInBackground(
        bridge.shared_from_this(),
        [writer = bridge.auditWriter_, number = bridge.auditFlushInFlight_->batch, lines = std::move(*batch)] {
            return writer->write(number, lines.first, lines.second);
        },
        [](CoreBridge& bridge, AuditWriteOutcome outcome) {
            finishAuditFlush(bridge, outcome, false);
            if (std::exchange(bridge.auditFlushAgain_, false)) bridge.flushAuditLog();
        });
}

std::vector<AuditEventInfoDTO> Services::loadAuditEvents(const CoreBridge& bridge, base::Timestamp from,
                                                        base::Timestamp to) {
    bridge.requireMainThread(__func__);
    return readAuditRange(auditLogDirectory(), from, to);
}

void Services::loadAuditEventsAsync(CoreBridge& bridge, base::Timestamp from, base::Timestamp to,
                                    std::function<void(std::vector<AuditEventInfoDTO>)> completion) {
    bridge.requireMainThread(__func__);
    runInBackground(
        bridge.shared_from_this(),
        [dir = auditLogDirectory(), from, to] { return readAuditRange(dir, from, to); },
        [completion = std::move(completion)](CoreBridge&, std::vector<AuditEventInfoDTO> events) {
            if (completion) completion(std::move(events));
        });
}

void Services::purgeStaleAuditLogs(CoreBridge& bridge) {
    bridge.requireMainThread(__func__);
    purgeStaleDayFiles(auditLogDirectory(), localDay(base::now_utc()));
}

}  // namespace kessa::app::oversight
