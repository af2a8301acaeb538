// CoreBridge's queue operations: each records its audit event, then changes the queue, which
// signals the change.
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/stamps.hpp"
#include "model_support.hpp"

namespace kessa::app::controller {

std::string CoreBridge::queueSubmit(const std::string& content, const std::optional<std::string>& workspaceId,
                                    std::int32_t priority) {
    requireMainThread(__func__);
    QueueEntryInfoDTO entry;
    entry.id = newId();
    entry.content = content;
    // A given workspace wins over the active one, even when its text is empty. With neither, the
    // entry carries no workspace and the audit event gets empty text.
    const std::string resolved = workspaceId ? *workspaceId : workspaces_.activeId().value_or("");
    if (!resolved.empty()) entry.workspaceId = resolved;
    entry.priority = priority;
    entry.status = QueueEntryStatusDTO::queued;
    entry.createdAt = timestampNow();
    // Copied out because the entry is moved into the queue below, while the id is still needed for
    // the return value.
    std::string id = entry.id;
    recordEvent("QueueTaskSubmitted", AuditSeverityDTO::info, resolved, std::nullopt, "Queue task submitted",
                {{"entry_id", id}, {"content_preview", contentPreview(content)}});
    queue_.submit(std::move(entry));
    return id;
}

bool CoreBridge::queueCancel(const std::string& entryIdArgument) {
    requireMainThread(__func__);
    const std::string entryId = entryIdArgument;  // the caller's text may live in the list
    // An unknown id returns before the audit event, so the log holds no cancellation of a task
    // that was not there.
    if (!queue_.find(entryId)) return false;
    // A running task is not stopped here.
    recordEvent("QueueTaskCancelled", AuditSeverityDTO::info, "", std::nullopt, "Queue task cancelled",
                {{"entry_id", entryId}});
    return queue_.cancel(entryId);
}

// Neither a retry nor a dismissal is audited here; the queue's answer is passed straight back.
bool CoreBridge::queueRetry(const std::string& entryId) {
    requireMainThread(__func__);
    return queue_.retry(entryId);
}

bool CoreBridge::queueDismiss(const std::string& entryId) {
    requireMainThread(__func__);
    return queue_.dismiss(entryId);
}

// Not audited here either; the status and the optional error text go to the queue as given.
void CoreBridge::queueUpdateStatus(const std::string& entryId, QueueEntryStatusDTO status,
                                   const std::optional<std::string>& error) {
    requireMainThread(__func__);
    queue_.updateStatus(entryId, status, error);
}

void CoreBridge::queueUpdateModel(const std::string& entryId, const std::string& model) {
    requireMainThread(__func__);
    const QueueEntryInfoDTO* entry = queue_.find(entryId);
    // An entry may have left the queue by the time its model is known; then nothing is recorded or
    // changed.
    if (!entry) return;
    // The event comes first because entry points at the queue's own record: its workspace and
    // content are read before updateModel changes the queue.
    recordEvent("QueueModelSelected", AuditSeverityDTO::info, entry->workspaceId.value_or(""), std::nullopt,
                "Claude Code selected model: " + model,
                {{"entry_id", entryId}, {"model", model}, {"content_preview", contentPreview(entry->content)}});
    queue_.updateModel(entryId, model);
}

void CoreBridge::queueEntryFinished(const std::string& entryId, bool success) {
    requireMainThread(__func__);
    const std::string id = entryId;  // the caller's text may live in the list a subscriber changes
    // Only the copy is passed on, so the id stays valid for the whole call even if a subscriber
    // removes the entry it came from.
    queue_.entryFinished(id, success);
}

void CoreBridge::queueRemoveStale(double maxAge) {
    requireMainThread(__func__);
    queue_.removeStale(maxAge);
}

}  // namespace kessa::app::controller
