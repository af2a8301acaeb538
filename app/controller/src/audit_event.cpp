/*
 * Builds audit events, giving each a new id and the current time, and turns their metadata into
 * compact JSON text. One variant of that text also escapes slashes.
 */
#include "kessa/app/controller/audit_event.hpp"

#include "kessa/app/controller/stamps.hpp"

namespace kessa::app::controller {

std::string metadataText(const base::json::OrderedJson& metadata) {
    // Null, arrays and plain values give an empty object too, so the stored text is an object
    // whatever the caller passed.
    if (!metadata.is_object()) return "{}";
    try {
        return base::json::compact(metadata);
    } catch (const std::exception&) {
        // An event is still worth recording without its details.
        return "{}";
    }
}

// For example, {"path":"/tmp"} becomes {"path":"\/tmp"}, which a JSON parser reads as the same
// value.
std::string terminalAuditMetadata(const base::json::OrderedJson& metadata) {
    const std::string compact = metadataText(metadata);
    std::string out;
    out.reserve(compact.size());
    // Outside strings compact JSON has no "/", and inside them "\/" is a valid escape of it.
    for (char c : compact) {
        if (c == '/') out += '\\';
        out += c;
    }
    return out;
}

AuditEventInfoDTO makeAuditEvent(std::string eventType, AuditSeverityDTO severity, std::string workspaceId,
                                 std::optional<std::string> panelId, std::string description,
                                 const base::json::OrderedJson& metadata) {
    return AuditEventInfoDTO{
        .id = newId(),
        .timestamp = timestampNow(),
        .workspaceId = std::move(workspaceId),
        .panelId = std::move(panelId),
        .eventType = std::move(eventType),
        .severity = severity,
        .description = std::move(description),
        .metadataJson = metadataText(metadata),
        .agentName = std::nullopt,
    };
}

}  // namespace kessa::app::controller
