#pragma once
// AgentQueue: tasks for a coding agent, run one after another, highest priority first, each
// optionally tied to a workspace and optionally waiting on another task. It only keeps the
// entries and their states; it starts nothing.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "kessa/base/time.hpp"
#include "kessa/base/uuid.hpp"
#include "kessa/core/sandbox_policy.hpp"

namespace kessa::core {

// The queue itself sets only Queued, Failed and Cancelled; the others pass through unchanged.
enum class QueueEntryStatus { Queued, Running, PausedTokenLimit, PausedByUser, Completed, Failed, Cancelled };

// "Queued", "Running", "PausedTokenLimit", "PausedByUser", "Completed", "Failed", "Cancelled".
std::string_view type_name(QueueEntryStatus status);

struct QueueEntry {
    base::Uuid id;
    std::string content;
    std::optional<base::Uuid> workspace_id;
    std::int32_t priority = 0;  // higher runs first
    QueueEntryStatus status = QueueEntryStatus::Queued;
    base::Timestamp created_at;
    std::optional<base::Timestamp> started_at;
    std::optional<base::Timestamp> completed_at;  // when cancelled or failed by a dependency
    std::optional<std::string> error;
    std::uint64_t input_tokens = 0;
    std::uint64_t output_tokens = 0;
    double estimated_cost_usd = 0.0;
    std::optional<std::string> note;
    std::optional<base::Uuid> depends_on;  // the task this one waits for

    friend bool operator==(const QueueEntry&, const QueueEntry&) = default;
};

class AgentQueue {
public:
    // An empty queue with the default sandbox policy.
    AgentQueue();

    // Queues a task and returns its id. Neither id argument is checked against anything.
    base::Uuid submit(std::string content, std::optional<base::Uuid> workspace_id, std::int32_t priority);
    base::Uuid submit_with_depends(std::string content, std::optional<base::Uuid> workspace_id,
                                   std::int32_t priority, std::optional<base::Uuid> depends_on);

    // A copy of the entry with the id, or none.
    std::optional<QueueEntry> get(const base::Uuid& id) const;

    // Cancels the entry whatever its state, then fails the queued tasks that wait on it.
    // False only when no entry has the id.
    bool cancel(const base::Uuid& id);

    // Puts a failed or cancelled entry back to Queued in its place; false for any other entry.
    // Tasks failed on its account stay failed.
    bool retry(const base::Uuid& id);

    // Fails every queued task that waits on `root`, directly or through other queued tasks,
    // with the error "Dependency {root} failed". A task that is not queued stops the chain.
    void cascade_failure(const base::Uuid& root);

    // Queue order: priority from highest to lowest, submission order among equals.
    const std::deque<QueueEntry>& entries() const { return entries_; }
    const SandboxPolicy& sandbox_policy() const { return sandbox_policy_; }

private:
    std::deque<QueueEntry> entries_;
    SandboxPolicy sandbox_policy_;
};

}  // namespace kessa::core
