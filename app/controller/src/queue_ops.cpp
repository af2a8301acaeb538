// The agent queue's entries: submitting, cancelling, retrying, dismissing, looking up, and the runner's
// status and model updates.
#include <algorithm>
#include <chrono>

#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/stamps.hpp"
#include "model_support.hpp"

namespace kessa::app::controller {

namespace {

bool isFinal(QueueEntryStatusDTO status) {
    return status == QueueEntryStatusDTO::completed || status == QueueEntryStatusDTO::failed ||
           status == QueueEntryStatusDTO::cancelled;
}

}  // namespace

std::string CoreBridge::queueSubmit(const std::string& content, const std::optional<std::string>& workspaceId,
                                    std::int32_t priority) {
    requireMainThread(__func__);
    QueueEntryInfoDTO entry;
    entry.id = newId();
    entry.content = content;
    const std::string resolved = workspaceId ? *workspaceId : activeWorkspaceId_.value_or("");
    if (!resolved.empty()) entry.workspaceId = resolved;
    entry.priority = priority;
    entry.status = QueueEntryStatusDTO::queued;
    entry.createdAt = timestampNow();
    queueEntries_.push_back(entry);
    recordEvent("QueueTaskSubmitted", AuditSeverityDTO::info, resolved, std::nullopt, "Queue task submitted",
                {{"entry_id", entry.id}, {"content_preview", contentPreview(content)}});
    signals_.queueChanged.emit();
    return entry.id;
}

bool CoreBridge::queueCancel(const std::string& entryIdArgument) {
    requireMainThread(__func__);
    const std::string entryId = entryIdArgument;  // the caller's text may live in the list
    auto entry = std::find_if(queueEntries_.begin(), queueEntries_.end(), hasId(entryId));
    if (entry == queueEntries_.end()) return false;
    // Whatever the status, also a finished one; a running task is not stopped here, and the
    // history keeps only what the runner finishes.
    entry->status = QueueEntryStatusDTO::cancelled;
    entry->completedAt = timestampNow();
    entry->error.reset();
    recordEvent("QueueTaskCancelled", AuditSeverityDTO::info, "", std::nullopt, "Queue task cancelled",
                {{"entry_id", entryId}});
    signals_.queueChanged.emit();
    return true;
}

bool CoreBridge::queueRetry(const std::string& entryId) {
    requireMainThread(__func__);
    auto entry = std::find_if(queueEntries_.begin(), queueEntries_.end(), hasId(entryId));
    if (entry == queueEntries_.end()) return false;
    // Back to a fresh submission in its old place, whatever it was doing.
    QueueEntryInfoDTO fresh;
    fresh.id = std::move(entry->id);
    fresh.content = std::move(entry->content);
    fresh.workspaceId = std::move(entry->workspaceId);
    fresh.priority = entry->priority;
    fresh.createdAt = std::move(entry->createdAt);
    *entry = std::move(fresh);
    signals_.queueChanged.emit();
    return true;
}

bool CoreBridge::queueDismiss(const std::string& entryId) {
    requireMainThread(__func__);
    auto entry = std::find_if(queueEntries_.begin(), queueEntries_.end(), hasId(entryId));
    if (entry == queueEntries_.end() || !isFinal(entry->status)) return false;
    queueEntries_.erase(entry);
    signals_.queueChanged.emit();
    return true;
}

std::optional<QueueEntryInfoDTO> CoreBridge::queueStatus(const std::string& entryId) const {
    requireMainThread(__func__);
    auto entry = std::find_if(queueEntries_.begin(), queueEntries_.end(), hasId(entryId));
    if (entry == queueEntries_.end()) return std::nullopt;
    return *entry;
}

void CoreBridge::queueUpdateStatus(const std::string& entryId, QueueEntryStatusDTO status,
                                   const std::optional<std::string>& error) {
    requireMainThread(__func__);
    auto entry = std::find_if(queueEntries_.begin(), queueEntries_.end(), hasId(entryId));
    if (entry == queueEntries_.end()) return;
    if (isFinal(status))
        entry->completedAt = timestampNow();
    else if (status == QueueEntryStatusDTO::running && !entry->startedAt)
        entry->startedAt = timestampNow();
    entry->status = status;
    entry->error = error;
    if (isFinal(status)) appendToQueueHistory(*entry);
    signals_.queueChanged.emit();
}

void CoreBridge::queueUpdateModel(const std::string& entryId, const std::string& model) {
    requireMainThread(__func__);
    auto entry = std::find_if(queueEntries_.begin(), queueEntries_.end(), hasId(entryId));
    if (entry == queueEntries_.end()) return;
    entry->model = model;
    recordEvent("QueueModelSelected", AuditSeverityDTO::info, entry->workspaceId.value_or(""), std::nullopt,
                "Claude Code selected model: " + model,
                {{"entry_id", entryId}, {"model", model}, {"content_preview", contentPreview(entry->content)}});
    signals_.queueChanged.emit();
}

void CoreBridge::queueEntryFinished(const std::string& entryId, bool success) {
    requireMainThread(__func__);
    signals_.queueEntryCompleted.emit(entryId, success);
}

void CoreBridge::queueRemoveStale(double maxAge) {
    requireMainThread(__func__);
    const base::Timestamp now = base::now_utc();
    const std::size_t before = queueEntries_.size();
    std::erase_if(queueEntries_, [&](const QueueEntryInfoDTO& entry) {
        if (!isFinal(entry.status) || !entry.completedAt) return false;
        auto finished = base::parse_rfc3339(*entry.completedAt);
        if (!finished) return false;
        // Compared in seconds as a double, so that any maxAge (also infinite) is well defined.
        return std::chrono::duration<double>(now - *finished).count() > maxAge;
    });
    if (queueEntries_.size() != before) signals_.queueChanged.emit();
}

}  // namespace kessa::app::controller
