// The directories terminals report: stored, and audited for sensitive places.
#include "kessa/app/controller/audit_event.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/directory_report.hpp"
#include "kessa/app/oversight/audit_scanner.hpp"
#include "kessa/app/oversight/services.hpp"
#include "finding_folder.hpp"

namespace kessa::app::oversight {

using namespace controller;

void Services::directoryReported(const std::string& workspaceId, const std::string& panelId, const std::string& uri) {
    mainThread_.require(__func__);
    const auto local = localDirectoryReport(uri);
    if (!local) return;
    CoreBridge& bridge = *bridge_;
    bridge.updatePanelCwd(workspaceId, panelId, *local);
    // The scan reads the decoded text: an escaped name ("%2Essh") must not hide a sensitive place.
    // The trailing "/" stays, as folder patterns end with one.
    const std::string directory = percentDecoded(*local).value_or(*local);
    for (const auto& finding : AuditScanner::scan(directory).sensitiveFiles) {
        auto event = makeAuditEvent(finding.eventType, finding.severity, workspaceId, panelId,
                                    "Sensitive file path: " + finding.path);
        event.metadataJson = terminalAuditMetadata(base::json::OrderedJson{{"path", finding.path}});
        if (!directoryReports_) directoryReports_ = std::make_shared<DirectoryReportFolder>();
        if (!directoryReports_->take(panelId, finding.eventType + ":" + finding.path, event)) continue;
        if (const std::string* agent = bridge.workspaces().panelAgent(panelId)) event.agentName = *agent;
        bridge.appendAuditEvent(std::move(event));
    }
}

}  // namespace kessa::app::oversight
