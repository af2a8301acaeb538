// The agent queue, with the audit events its changes leave, and the audit log.
#include <fmt/format.h>

#include "kessa/base/utf8.hpp"
#include "kessa/bridge/kessa_bridge.hpp"
#include "lock_rules.hpp"

namespace kessa::bridge {
using base::json::Json;
using detail::faulting;
using detail::quiet;
using detail::try_read_id;

namespace {

// Limits only the audit description; the queue entry receives the whole content.
constexpr std::size_t kPreviewChars = 200;

// An absent id and a malformed one both come back empty, so a submit with a bad workspace id still
// goes through, just without a workspace.
std::optional<base::Uuid> optional_id(const std::optional<std::string>& text) {
    return text ? try_read_id(*text) : std::nullopt;
}

// Call it inside the same locked body as the queue change, so no other operation on the state sees
// the change without its event. The severity is fixed at Info.
void record_queue_event(BridgeState& s, core::AuditEventType kind, base::Uuid workspace, std::string description,
                        Json metadata) {
    s.audit_log.log_with_agent(workspace, std::nullopt, kind, core::AuditSeverity::Info, std::move(description),
                               std::move(metadata), std::nullopt);
}

// Cancel and retry: the entry's workspace is noted before the change, the event recorded only
// when the change happened.
bool change_entry(const SharedState& state, const std::string& entry_id, bool (core::AgentQueue::*change)(const base::Uuid&),
                  std::string_view description, std::string_view source, core::AuditEventType kind) {
    // Parsed before the lock is taken: a malformed id returns false without touching the state. A
    // poisoned lock also gives false, since that is the empty bool that quiet returns.
    auto id = try_read_id(entry_id);
    if (!id) return false;
    return quiet(state, [&](BridgeState& s) {
        auto entry = s.queue.get(*id);
        // An unknown entry, or one without a workspace, is recorded under a default-constructed
        // id, because the event needs some workspace id.
        const base::Uuid workspace = entry && entry->workspace_id ? *entry->workspace_id : base::Uuid();
        // Calls whichever queue method the caller passed, cancel or retry. When it refuses, the
        // function leaves before the event is written.
        if (!(s.queue.*change)(*id)) return false;
        // The metadata keeps the caller's own spelling of the id, while the description prints the
        // parsed one.
        Json metadata = {{"entry_id", entry_id}, {"source", source}};
        record_queue_event(s, kind, workspace, fmt::format("{}{}", description, id->to_string()), std::move(metadata));
        return true;
    });
}

}  // namespace

std::string KessaBridge::queue_submit(const std::string& content, const std::optional<std::string>& workspace_id,
                                      std::int32_t priority) {
    return queue_submit_with_depends(content, workspace_id, priority, std::nullopt);
}

std::string KessaBridge::queue_submit_with_depends(const std::string& content,
                                                   const std::optional<std::string>& workspace_id,
                                                   std::int32_t priority,
                                                   const std::optional<std::string>& depends_on) {
    // Ids and preview are worked out before locking, which keeps the locked part short. A
    // malformed dependency is dropped, so the entry is queued without one.
    const auto workspace = optional_id(workspace_id);
    const auto dependency = optional_id(depends_on);
    const std::string preview(base::utf8_prefix(content, kPreviewChars));
    return faulting(state_, [&](BridgeState& s) {
        const base::Uuid id = s.queue.submit_with_depends(content, workspace, priority, dependency);
        // The depends_on key is present even without a dependency, then as JSON null, so readers
        // of the log find the same four keys for each submission made here.
        Json metadata = {{"depends_on", dependency ? Json(dependency->to_string()) : Json(nullptr)},
                         {"entry_id", id.to_string()},
                         {"priority", priority},
                         {"source", "bridge"}};
        record_queue_event(s, core::AuditEventType::Kind::QueueTaskSubmitted, workspace.value_or(base::Uuid()),
                           fmt::format("Queue task submitted: {}", preview), std::move(metadata));
        return id.to_string();
    });
}

std::vector<QueueEntryInfo> KessaBridge::queue_list() {
    return faulting(state_, [](BridgeState& s) {
        std::vector<QueueEntryInfo> out;
        for (const auto& e : s.queue.entries()) out.push_back(queue_entry_to_info(e));
        return out;
    });
}

std::optional<QueueEntryInfo> KessaBridge::queue_status(const std::string& entry_id) {
    auto id = try_read_id(entry_id);
    if (!id) return std::nullopt;
    // The return type must be spelled out: the body returns both nullopt and a record, and quiet
    // builds its poisoned result from this type. An empty result can therefore mean a bad id, a
    // poisoned lock or an unknown entry.
    return quiet(state_, [&](BridgeState& s) -> std::optional<QueueEntryInfo> {
        auto entry = s.queue.get(*id);
        if (!entry) return std::nullopt;
        return queue_entry_to_info(*entry);
    });
}

bool KessaBridge::queue_cancel(const std::string& entry_id) {
    return change_entry(state_, entry_id, &core::AgentQueue::cancel, "Queue task cancelled: ", "bridge",
                        core::AuditEventType::Kind::QueueTaskCancelled);
}

// A retry is logged with the same event type as a submission; the source "bridge_retry", against
// "bridge" for a new entry, tells them apart in the metadata.
bool KessaBridge::queue_retry(const std::string& entry_id) {
    return change_entry(state_, entry_id, &core::AgentQueue::retry, "Queue task retried: ", "bridge_retry",
                        core::AuditEventType::Kind::QueueTaskSubmitted);
}

std::vector<AuditEventInfo> KessaBridge::list_audit_events(std::optional<BridgeAuditSeverity> min_severity) {
    return faulting(state_, [&](BridgeState& s) {
        std::vector<AuditEventInfo> out;
        // No minimum means the whole log. Otherwise the severity is translated to core's numbering
        // first, and by_severity yields pointers, which are turned into independent records while
        // the lock is still held.
        if (!min_severity) {
            for (const auto& e : s.audit_log.events()) out.push_back(audit_event_to_info(e));
        } else {
            for (const core::AuditEvent* e : s.audit_log.by_severity(to_core(*min_severity)))
                out.push_back(audit_event_to_info(*e));
        }
        return out;
    });
}

std::string KessaBridge::export_audit_json() {
    return faulting(state_, [](BridgeState& s) { return s.audit_log.export_json(); });
}

void KessaBridge::clear_audit_log() {
    quiet(state_, [](BridgeState& s) { s.audit_log.clear(); });
}

}  // namespace kessa::bridge
