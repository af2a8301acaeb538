/*
 * Appends batches of audit lines to the file of the current local day and remembers the latest
 * outcome. write and settle share one lock: if the write gets it first, settle returns its
 * outcome; if settle gets it first, the batch is marked cancelled and a later write skips it.
 * report turns outcomes into log lines and holds back repeats of the same cause.
 */
#include "kessa/app/oversight/audit_writer.hpp"

#include "kessa/app/controller/log_line.hpp"

namespace kessa::app::oversight {

AuditWriteOutcome AuditWriter::write(std::uint64_t batch, const std::string& lines, bool sync) {
    std::lock_guard hold(lock_);
    const base::Timestamp now = base::now_utc();
    AuditWriteOutcome outcome{batch, auditFilePath(localDay(now)).string(), {}, false};
    // With cancelledThrough_ at 5, batch 5 comes back with written false and no error, which
    // report takes as cancelled.
    if (batch > cancelledThrough_) {
        auto done = appendToDayFile(outcome.file, lines, sync);
        outcome.written = done.ok();
        if (!done.ok()) outcome.error = done.error();
    }
    last_ = outcome;
    return outcome;
}

std::optional<AuditWriteOutcome> AuditWriter::settle(std::uint64_t batch) {
    std::lock_guard hold(lock_);
    if (last_ && last_->batch == batch) return last_;
    // The maximum keeps a settle of an older batch from reviving a cancelled newer one.
    cancelledThrough_ = std::max(cancelledThrough_, batch);
    return std::nullopt;
}

void AuditWriter::report(const AuditWriteOutcome& outcome, std::size_t events, bool atExit) {
    if (outcome.written) {
        if (loggedCause_) controller::logMessage("audit log written again: " + outcome.file);
        loggedCause_.reset();
        return;
    }
    if (!outcome.error) return;  // cancelled, not failed
    if (atExit) {
        controller::logWarning(std::to_string(events) + " audit events not written before exit to " +
                            outcome.file + ": " + outcome.error.message());
        return;
    }
    // The file name holds the day: a new day logs a lasting failure once more.
    const std::string cause = outcome.file + "|" + outcome.error.message();
    if (loggedCause_ == cause) return;
    loggedCause_ = cause;
    controller::logWarning("cannot write the audit log " + outcome.file + ": " + outcome.error.message() +
                        " (kept for the next flush)");
}

}  // namespace kessa::app::oversight
