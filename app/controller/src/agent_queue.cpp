// The agent queue's entries and their status rules.
#include "kessa/app/controller/agent_queue.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "kessa/app/controller/stamps.hpp"
#include "kessa/base/time.hpp"
#include "model_support.hpp"

namespace kessa::app::controller {

// Final statuses are the ones dismiss and removeStale may drop; updateStatus stamps completedAt
// when an entry reaches one.
bool AgentQueue::isFinal(QueueEntryStatusDTO status) {
    return status == QueueEntryStatusDTO::completed || status == QueueEntryStatusDTO::failed ||
           status == QueueEntryStatusDTO::cancelled;
}

const QueueEntryInfoDTO* AgentQueue::find(const std::string& id) const {
    auto entry = std::find_if(entries_.begin(), entries_.end(), hasId(id));
    return entry == entries_.end() ? nullptr : &*entry;
}

// Reuses the const lookup. The cast is sound because this method runs on a non-const queue, so the
// entry itself is not const. Don't keep the pointer once the list may have changed.
QueueEntryInfoDTO* AgentQueue::findEntry(const std::string& id) {
    return const_cast<QueueEntryInfoDTO*>(std::as_const(*this).find(id));
}

void AgentQueue::submit(QueueEntryInfoDTO entry) {
    entries_.push_back(std::move(entry));
    changed_.emit();
}

// The entry stays in the list as cancelled until dismiss or removeStale takes it out.
bool AgentQueue::cancel(const std::string& idArgument) {
    const std::string id = idArgument;  // the caller's text may live in the list
    QueueEntryInfoDTO* entry = findEntry(id);
    if (!entry) return false;
    // The history keeps only what the runner finishes.
    entry->status = QueueEntryStatusDTO::cancelled;
    entry->completedAt = timestampNow();
    entry->error.reset();
    changed_.emit();
    return true;
}

// Rebuilds the entry in place, so it keeps its id and its position. Fields not carried over, among
// them status, startedAt, completedAt and error, return to their defaults.
bool AgentQueue::retry(const std::string& id) {
    QueueEntryInfoDTO* entry = findEntry(id);
    if (!entry) return false;
    QueueEntryInfoDTO fresh;
    fresh.id = std::move(entry->id);
    fresh.content = std::move(entry->content);
    fresh.workspaceId = std::move(entry->workspaceId);
    fresh.priority = entry->priority;
    fresh.createdAt = std::move(entry->createdAt);
    *entry = std::move(fresh);
    changed_.emit();
    return true;
}

bool AgentQueue::dismiss(const std::string& id) {
    auto entry = std::find_if(entries_.begin(), entries_.end(), hasId(id));
    if (entry == entries_.end() || !isFinal(entry->status)) return false;
    entries_.erase(entry);
    changed_.emit();
    return true;
}

bool AgentQueue::updateStatus(const std::string& id, QueueEntryStatusDTO status, const std::optional<std::string>& error) {
    QueueEntryInfoDTO* entry = findEntry(id);
    if (!entry) return false;
    // A final status stamps completedAt; running stamps startedAt only the first time, so a
    // repeated running update keeps the original start.
    if (isFinal(status))
        entry->completedAt = timestampNow();
    else if (status == QueueEntryStatusDTO::running && !entry->startedAt)
        entry->startedAt = timestampNow();
    entry->status = status;
    entry->error = error;
    // Comes after the status, error and time are written, so the callback gets the finished entry,
    // and before listeners hear of the change.
    if (isFinal(status) && recordFinished_) recordFinished_(*entry);
    changed_.emit();
    return true;
}

bool AgentQueue::updateModel(const std::string& id, const std::string& model) {
    QueueEntryInfoDTO* entry = findEntry(id);
    if (!entry) return false;
    entry->model = model;
    changed_.emit();
    return true;
}

// maxAge is in seconds and the comparison is strict: with 60, an entry finished 60 seconds ago
// stays and one of 61 goes. Unfinished entries, and those whose completion time is absent or
// unreadable, stay at any age.
bool AgentQueue::removeStale(double maxAge) {
    const base::Timestamp now = base::now_utc();
    const std::size_t before = entries_.size();
    std::erase_if(entries_, [&](const QueueEntryInfoDTO& entry) {
        if (!isFinal(entry.status) || !entry.completedAt) return false;
        auto finished = base::parse_rfc3339(*entry.completedAt);
        if (!finished) return false;
        // Compared in seconds as a double, so that any maxAge (also infinite) is well defined.
        return std::chrono::duration<double>(now - *finished).count() > maxAge;
    });
    if (entries_.size() == before) return false;
    changed_.emit();
    return true;
}

}  // namespace kessa::app::controller
