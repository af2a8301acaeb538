// The audit day files: the flush of the backlog and the purge of old days.
#include <utility>

#include "audit_backlog.hpp"
#include "kessa/app/controller/background.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/log_line.hpp"
#include "kessa/app/oversight/audit_day_files.hpp"
#include "kessa/app/oversight/audit_writer.hpp"
#include "kessa/app/oversight/services.hpp"

namespace kessa::app::oversight {

using controller::AuditEventInfoDTO;
using controller::AuditSeverityDTO;
using controller::logWarning;
using controller::runInBackground;

namespace {

// The day file's lines of `events`, and whether a critical one is among them.
std::pair<std::string, bool> batchLines(const AuditBacklog::Events& events) {
    std::string lines;
    bool critical = false;
    for (const auto& event : events) {
        lines += auditLine(*event);
        critical = critical || event->severity == AuditSeverityDTO::critical;
    }
    return {std::move(lines), critical};
}

}  // namespace

void Services::finishAuditFlush(const AuditWriteOutcome& outcome, bool atExit) {
    // On failure the events stay in the backlog and the next flush writes them again, whole.
    if (!backlog_->finish(outcome.batch, outcome.written)) return;  // settled already
    writer_->report(outcome, backlog_->size(), atExit);
    // Quitting, the log line is all there is room for: no window is left to show a notification.
    if (!atExit && outcome.written)
        bridge_->writeSucceeded(controller::WriteJob::auditLog);
    else if (!atExit && outcome.error)
        bridge_->writeFailed(controller::WriteJob::auditLog, outcome.file, outcome.error.message());
    if (const auto lost = backlog_->takeLostCount(); lost > 0)
        logWarning(std::to_string(lost) + " audit events dropped: the day file refused them for too long");
}

void Services::flushAuditLog(bool syncToDisk) {
    mainThread_.require(__func__);
    if (syncToDisk) {
        // Quitting: whatever is in flight ends (or never begins), then everything left is
        // written here and synced before the process goes.
        if (const auto inFlight = backlog_->inFlight()) {
            if (auto settled = writer_->settle(*inFlight))
                finishAuditFlush(*settled, false);
            else
                backlog_->abandon();
        }
        backlog_->takeAgain();
        if (backlog_->size() == 0) return;
        const std::uint64_t number = writer_->nextBatch();
        auto batch = backlog_->begin(number);
        if (!batch) return;
        finishAuditFlush(writer_->write(number, batchLines(*batch).first, true), true);
        return;
    }
    if (backlog_->inFlight()) {
        backlog_->askAgain();
        return;
    }
    if (backlog_->size() == 0) return;
    const std::uint64_t number = writer_->nextBatch();
    auto batch = backlog_->begin(number);
    if (!batch) return;
    // Their lines are made on the worker, off the main loop (thousands of restored workspaces'
    // events held the loop for tens of milliseconds).
    runInBackground(
        shared_from_this(),
        [writer = writer_, number, events = std::move(*batch)] {
            const auto [lines, critical] = batchLines(events);
            return writer->write(number, lines, critical);
        },
        [](Services& self, AuditWriteOutcome outcome) {
            self.finishAuditFlush(outcome, false);
            if (self.backlog_->takeAgain()) self.flushAuditLog();
        });
}

void Services::purgeStaleAuditLogs() {
    mainThread_.require(__func__);
    purgeStaleDayFiles(auditLogDirectory(), localDay(base::now_utc()));
}

}  // namespace kessa::app::oversight
