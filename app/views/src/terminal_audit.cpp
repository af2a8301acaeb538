/*
 * Builds the audit event for a finding about a file path. The path goes both into the description
 * and, as JSON with its slashes escaped, into the metadata.
 */
#include "kessa/app/views/terminal_audit.hpp"

#include "kessa/app/controller/audit_event.hpp"
#include "kessa/app/controller/core_bridge.hpp"

namespace kessa::app::views {

std::string terminalAuditMetadata(const base::json::OrderedJson& metadata) {
    const std::string compact = controller::metadataText(metadata);
    std::string out;
    // Only a lower bound, as each slash adds a byte: /a/b takes four characters and becomes
    // \/a\/b, which takes six.
    out.reserve(compact.size());
    // Outside strings compact JSON has no "/", and inside them "\/" is a valid escape of it.
    for (char c : compact) {
        if (c == '/') out += '\\';
        out += c;
    }
    return out;
}

controller::AuditEventInfoDTO sensitivePathEvent(const controller::CoreBridge& bridge, const std::string& workspaceId,
                                                 const std::string& panelId,
                                                 const oversight::AuditScanner::SensitiveFile& finding,
                                                 std::string_view description) {
    auto event = controller::makeAuditEvent(finding.eventType, finding.severity, workspaceId, panelId,
                                            std::string(description) + finding.path);
    event.metadataJson = terminalAuditMetadata(base::json::OrderedJson{{"path", finding.path}});
    // A panel with no entry in panelAgents keeps the agentName that makeAuditEvent left in the
    // event.
    if (auto agent = bridge.panelAgents.find(panelId); agent != bridge.panelAgents.end())
        event.agentName = agent->second;
    return event;
}

}  // namespace kessa::app::views
