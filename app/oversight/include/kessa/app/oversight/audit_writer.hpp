#pragma once
// AuditWriter: the one writer of a controller's day files. Flushes hand it batches of lines that
// it writes on a worker, one at a time and in order; the synchronous flush at quitting waits for a
// write in flight and cancels one not yet begun, so that no batch lands twice.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "kessa/app/oversight/audit_day_files.hpp"

namespace kessa::app::oversight {

struct AuditWriteOutcome {
    std::uint64_t batch = 0;
    std::string file;       // the day file written to
    std::error_code error;  // none when every line is on disk
    bool written = false;   // false also for a batch cancelled before it began
};

class AuditWriter {
public:
    std::uint64_t nextBatch() { return ++batches_; }
    // Appends `lines` to today's day file unless the batch was cancelled. Any thread; waits for
    // another write in progress.
    AuditWriteOutcome write(std::uint64_t batch, const std::string& lines, bool sync);
    // For the synchronous flush: the outcome of `batch` when its write has ended, else cancels it.
    // Waits for a write in progress.
    std::optional<AuditWriteOutcome> settle(std::uint64_t batch);

    // The one place flush outcomes are logged: the first failure of each cause on each day, and
    // the return to success after failures; at quitting every failure, with what it loses.
    void report(const AuditWriteOutcome& outcome, std::size_t events, bool atExit);

private:
    std::mutex lock_;
    std::uint64_t batches_ = 0;          // main thread only
    std::uint64_t cancelledThrough_ = 0;
    std::optional<AuditWriteOutcome> last_;
    std::optional<std::string> loggedCause_;  // "day|message" of the failure logged last (main thread)
};

}  // namespace kessa::app::oversight
