#pragma once
// Audit events about sensitive paths seen in a terminal: by the directory a shell reports and
// by the scan of terminal text. Both write their metadata the same way.
#include <optional>
#include <string>
#include <string_view>

#include "kessa/app/controller/records.hpp"
#include "kessa/app/oversight/audit_scanner.hpp"
#include "kessa/base/json.hpp"

namespace kessa::app::controller {
class CoreBridge;
}

namespace kessa::app::views {

// Compact JSON with every "/" written as "\/", the form the audit log's readers have always
// seen for these events; "{}" when `metadata` is not an object or cannot be written.
std::string terminalAuditMetadata(const base::json::OrderedJson& metadata);

// The event for one finding in a panel: fresh id and time, `description` + the path, metadata
// {"path": path}, the agent detected in the panel if any.
controller::AuditEventInfoDTO sensitivePathEvent(const controller::CoreBridge& bridge, const std::string& workspaceId,
                                                 const std::string& panelId,
                                                 const oversight::AuditScanner::SensitiveFile& finding,
                                                 std::string_view description);

}  // namespace kessa::app::views
