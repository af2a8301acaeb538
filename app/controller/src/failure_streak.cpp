/*
 * Logs only the first of consecutive failures and then the recovery, so a job that keeps failing
 * doesn't flood the log.
 */
#include "kessa/app/controller/failure_streak.hpp"

#include "kessa/app/controller/log_line.hpp"

namespace kessa::app::controller {

void FailureStreak::failed(const std::string& reason) {
    if (failing_) return;
    failing_ = true;
    logWarning(job_ + " failed: " + reason);
}

void FailureStreak::succeeded() {
    if (!failing_) return;
    failing_ = false;
    logMessage(job_ + " recovered");
}

}  // namespace kessa::app::controller
