// The audit of the directories terminals report.
#include "kessa/app/controller/audit_event.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/directory_report.hpp"
#include "kessa/app/oversight/audit_scanner.hpp"

namespace kessa::app::controller {

void CoreBridge::panelDirectoryReported(const std::string& workspaceId, const std::string& panelId,
                                        const std::string& uri) {
    requireMainThread(__func__);
    const auto local = localDirectoryReport(uri);
    if (!local) return;
    updatePanelCwd(workspaceId, panelId, *local);
    // The scan reads the decoded text: an escaped name ("%2Essh") must not hide a sensitive place.
    // The trailing "/" stays, as folder patterns end with one.
    auditReportedDirectory(workspaceId, panelId, percentDecoded(*local).value_or(*local));
}

void CoreBridge::auditReportedDirectory(const std::string& workspaceId, const std::string& panelId,
                                        const std::string& directory) {
    for (const auto& finding : oversight::AuditScanner::scan(directory).sensitiveFiles) {
        auto event = makeAuditEvent(finding.eventType, finding.severity, workspaceId, panelId,
                                    "Sensitive file path: " + finding.path);
        event.metadataJson = terminalAuditMetadata(base::json::OrderedJson{{"path", finding.path}});
        if (auto agent = panelAgents_.find(panelId); agent != panelAgents_.end()) event.agentName = agent->second;
        appendAuditEvent(std::move(event));
    }
}

}  // namespace kessa::app::controller
