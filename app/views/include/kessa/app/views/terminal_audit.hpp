#pragma once
// The audit events a terminal's shown text gives, each with the key under which a panel records
// it once: sensitive files ("EVENTTYPE:PATH"), personal data ("PII:TEXT") and agent commands
// ("Agent:" and the command's first 50 characters).
#include <string>
#include <vector>

#include "kessa/app/controller/records.hpp"
#include "kessa/app/oversight/audit_scanner.hpp"

namespace kessa::app::views {

// "Sensitive file detected: PATH", its metadata {"path": PATH} as the audit log writes paths.
controller::AuditEventInfoDTO sensitivePathEvent(const oversight::AuditScanner::SensitiveFile& finding,
                                                 const std::string& workspaceId, const std::string& panelId);

struct TerminalFinding {
    std::string key;
    controller::AuditEventInfoDTO event;  // without its agent name
};

// The events of one scan, in the order they are recorded: files, personal data, agent command.
std::vector<TerminalFinding> terminalFindings(const oversight::AuditScanner::ScanResult& result,
                                              const std::string& workspaceId, const std::string& panelId);

}  // namespace kessa::app::views
