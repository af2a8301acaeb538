#pragma once
// The failures of one repeating job (a save, a flush, a poll): the first failure of a streak is
// logged with its reason, repeats stay quiet, and the first success after them logs that the job
// recovered. A timer that tries again every few seconds neither floods the log nor hides a fault.
#include <exception>
#include <string>

namespace kessa::app::controller {

class FailureStreak {
public:
    // `job` names the work in the log lines: "kessa: {job} failed: {reason}", "kessa: {job} recovered".
    explicit FailureStreak(std::string job) : job_(std::move(job)) {}

    void failed(const std::string& reason);
    void succeeded();
    bool failing() const { return failing_; }

    // Runs `work`; an exception it throws counts as a failure, with its text as the reason.
    template <class Work>
    void run(Work&& work) {
        try {
            work();
        } catch (const std::exception& e) {
            failed(e.what());
            return;
        }
        succeeded();
    }

private:
    std::string job_;
    bool failing_ = false;
};

}  // namespace kessa::app::controller
