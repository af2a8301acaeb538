// CoreBridge's audit day-file operations.
#include <utility>

#include "kessa/app/controller/audit_log.hpp"
#include "kessa/app/controller/background.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/log_line.hpp"
#include "kessa/app/oversight/audit_day_files.hpp"
#include "kessa/app/oversight/audit_writer.hpp"
#include "kessa/app/oversight/services.hpp"

namespace kessa::app::oversight {

using controller::AuditEventInfoDTO;
using controller::AuditLog;
using controller::CoreBridge;
using controller::AuditSeverityDTO;
using controller::logWarning;
using controller::runInBackground;

// Opens a flush over the pending events and returns their lines, with a flag that is true if at
// least one is critical. After a batch is returned, the caller has to pass it to the writer under
// the number in flushInFlight and hand the outcome to finishAuditFlush.
std::optional<std::pair<std::string, bool>> Services::takeAuditBatch(AuditLog& log) {
    if (log.pendingCount() == 0) return std::nullopt;
    // The writer is made with the first batch, so it exists whenever a flush is in flight.
    if (!log.writer()) log.writer() = std::make_shared<AuditWriter>();
    std::string lines;
    bool critical = false;
    log.beginFlush(log.writer()->nextBatch(), [&](const AuditEventInfoDTO& event) {
        lines += auditLine(event);
        critical = critical || event.severity == AuditSeverityDTO::critical;
    });
    return std::make_pair(std::move(lines), critical);
}

void Services::finishAuditFlush(AuditLog& log, const AuditWriteOutcome& outcome, bool atExit) {
    // On failure the events stay pending and the next flush writes them again, whole.
    if (!log.finishFlush(outcome.batch, outcome.written)) return;  // settled already
    // The count is read after finishFlush, so on failure it includes the events that stayed
    // pending.
    log.writer()->report(outcome, log.pendingCount(), atExit);
    if (const auto lost = log.takeLostCount(); lost > 0)
        logWarning(std::to_string(lost) + " audit events dropped: the day file refused them for too long");
}

void Services::flushAuditLog(CoreBridge& bridge, AuditLog& log, bool syncToDisk) {
    if (syncToDisk) {
        // Quitting: whatever is in flight ends (or never begins), then everything left is
        // written here and synced before the process goes.
        if (const auto inFlight = log.flushInFlight()) {
            // Waits for a write that holds the writer's lock. If the batch was written or failed,
            // its outcome is booked here; otherwise it is now cancelled, and abandoning the flush
            // lets its events go into the final batch without being written twice.
            if (auto settled = log.writer()->settle(*inFlight))
                finishAuditFlush(log, *settled, false);
            else
                log.abandonFlush();
        }
        // Drops a remembered request, as the final batch below covers it.
        log.takeFlushAgain();
        auto batch = takeAuditBatch(log);
        if (!batch) return;
        finishAuditFlush(log, log.writer()->write(*log.flushInFlight(), batch->first, true), true);
        return;
    }
    if (log.flushInFlight()) {
        // One flush runs at a time; the request is remembered and honoured when the running one is
        // delivered.
        log.askFlushAgain();
        return;
    }
    auto batch = takeAuditBatch(log);
    if (!batch) return;
    // The log lives as long as the bridge, and the delivery runs only while the bridge does.
    runInBackground(
        bridge.shared_from_this(),
        [writer = log.writer(), number = *log.flushInFlight(), lines = std::move(*batch)] {
            // The worker uses just the writer and the moved lines, and leaves the log to the
            // delivery. A batch with a critical event is synced to disk.
            return writer->write(number, lines.first, lines.second);
        },
        [&log](CoreBridge& bridge, AuditWriteOutcome outcome) {
            // If the quitting path has settled this batch meanwhile, finishFlush refuses the late
            // outcome and nothing is reported twice.
            finishAuditFlush(log, outcome, false);
            if (log.takeFlushAgain()) bridge.flushAuditLog();
        });
}

std::vector<AuditEventInfoDTO> Services::loadAuditEvents(const CoreBridge&, base::Timestamp from,
                                                        base::Timestamp to) {
    // Reads the files on the calling thread, so a long range blocks the caller;
    // loadAuditEventsAsync does the same reading on a worker.
    return readAuditRange(auditLogDirectory(), from, to);
}

void Services::loadAuditEventsAsync(CoreBridge& bridge, base::Timestamp from, base::Timestamp to,
                                    std::function<void(std::vector<AuditEventInfoDTO>)> completion) {
    runInBackground(
        bridge.shared_from_this(),
        [dir = auditLogDirectory(), from, to] { return readAuditRange(dir, from, to); },
        [completion = std::move(completion)](CoreBridge&, std::vector<AuditEventInfoDTO> events) {
            // Calling an empty std::function would throw, so a missing completion is skipped.
            if (completion) completion(std::move(events));
        });
}

void Services::purgeStaleAuditLogs(CoreBridge&) {
    // Uses the local day, as the writer does when it names the day files.
    purgeStaleDayFiles(auditLogDirectory(), localDay(base::now_utc()));
}

}  // namespace kessa::app::oversight
