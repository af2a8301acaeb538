/*
 * Keeps tasks in one list sorted by descending priority, where a task may depend on one other.
 * Submitting appends and sorts again, so the order of entries_ is the queue order. Lookup,
 * cancelling and retrying find a task by id through a linear search, and cancelling also fails the
 * queued tasks that wait on it, directly or through others.
 */
#include "kessa/core/agent_queue.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

namespace kessa::core {

namespace {
// Indexed by the numeric value of QueueEntryStatus, so the order here must match the enumerators.
constexpr std::string_view kStatusNames[] = {"Queued",    "Running", "PausedTokenLimit", "PausedByUser",
                                             "Completed", "Failed",  "Cancelled"};

// Front to back in queue order, the first entry with the id.
template <class Entries>
auto find_entry(Entries& entries, const base::Uuid& id) -> decltype(&entries.front()) {
    // The pointer leads into the container itself. Submitting can move entries, so it must not be
    // kept across a submit.
    auto it = std::find_if(entries.begin(), entries.end(), [&](const QueueEntry& e) { return e.id == id; });
    return it == entries.end() ? nullptr : &*it;
}
}  // namespace

std::string_view type_name(QueueEntryStatus status) { return kStatusNames[static_cast<int>(status)]; }

AgentQueue::AgentQueue() : sandbox_policy_(SandboxPolicy::make_default()) {}

base::Uuid AgentQueue::submit(std::string content, std::optional<base::Uuid> workspace_id, std::int32_t priority) {
    return submit_with_depends(std::move(content), workspace_id, priority, std::nullopt);
}

base::Uuid AgentQueue::submit_with_depends(std::string content, std::optional<base::Uuid> workspace_id,
                                           std::int32_t priority, std::optional<base::Uuid> depends_on) {
    QueueEntry entry;
    entry.id = base::Uuid::random();
    entry.content = std::move(content);
    entry.workspace_id = workspace_id;
    entry.priority = priority;
    entry.created_at = base::now_utc();
    entry.depends_on = depends_on;
    // Copied out first, because the entry is moved from on the next line and the sort may then
    // place it anywhere.
    const base::Uuid id = entry.id;
    // Appending before a stable sort is what keeps equal priorities in order of arrival. With 5,
    // 3, 3 in the list, a new 4 ends up second and a new 3 stays last.
    entries_.push_back(std::move(entry));
    // Every entry takes part, whatever its state: a new task goes behind all of equal or higher priority.
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const QueueEntry& a, const QueueEntry& b) { return a.priority > b.priority; });
    return id;
}

std::optional<QueueEntry> AgentQueue::get(const base::Uuid& id) const {
    if (const QueueEntry* e = find_entry(entries_, id)) return *e;
    return std::nullopt;
}

bool AgentQueue::cancel(const base::Uuid& id) {
    QueueEntry* entry = find_entry(entries_, id);
    if (!entry) return false;
    entry->status = QueueEntryStatus::Cancelled;
    entry->completed_at = base::now_utc();
    cascade_failure(id);
    return true;
}

// Tasks that were failed by the cascade are not revived with their root; each needs its own retry.
bool AgentQueue::retry(const base::Uuid& id) {
    QueueEntry* entry = find_entry(entries_, id);
    if (!entry || (entry->status != QueueEntryStatus::Failed && entry->status != QueueEntryStatus::Cancelled))
        return false;
    entry->status = QueueEntryStatus::Queued;
    entry->started_at.reset();
    entry->completed_at.reset();
    entry->error.reset();
    return true;
}

// Walks the dependants with a stack and passes only through Queued ones. If B waits on A and C on
// B, cancelling A fails both; were B already Running, neither would change. The root's own status
// is left to the caller.
void AgentQueue::cascade_failure(const base::Uuid& root) {
    const base::Timestamp now = base::now_utc();
    std::vector<base::Uuid> to_visit{root};
    std::vector<base::Uuid> to_fail;
    while (!to_visit.empty()) {
        const base::Uuid parent = to_visit.back();
        to_visit.pop_back();
        for (const QueueEntry& e : entries_) {
            if (e.depends_on != parent || e.status != QueueEntryStatus::Queued) continue;
            // Statuses change only in the loop further down, so this check is what keeps an id
            // from being visited twice.
            if (std::find(to_fail.begin(), to_fail.end(), e.id) != to_fail.end()) continue;
            to_fail.push_back(e.id);
            to_visit.push_back(e.id);
        }
    }
    // Every failed task names the root, the task that really went wrong, not its direct parent.
    const std::string message = fmt::format("Dependency {} failed", root.to_string());
    for (const base::Uuid& id : to_fail) {
        // Not null: the ids were taken from entries_ just above, and nothing is removed in
        // between.
        QueueEntry* e = find_entry(entries_, id);
        e->status = QueueEntryStatus::Failed;
        e->completed_at = now;
        e->error = message;
    }
}

}  // namespace kessa::core
