#pragma once
// Audit events about sensitive paths seen in a terminal: by the directory a shell reports and
// by the scan of terminal text. Both write their metadata the same way.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kessa/app/controller/records.hpp"
#include "kessa/base/json.hpp"

namespace kessa::app::controller {
class CoreBridge;
}

namespace kessa::app::views {

// Compact JSON with every "/" written as "\/", the form the audit log's readers have always
// seen for these events; "{}" when `metadata` is not an object or cannot be written.
std::string terminalAuditMetadata(const base::json::OrderedJson& metadata);

// One sensitive file named in a text: its path, "PrivateKeyAccess" or "SecretAccess", severity.
struct SensitivePath {
    std::string path;
    std::string eventType;
    controller::AuditSeverityDTO severity = controller::AuditSeverityDTO::info;
};

// The sensitive files the audit scanner finds in `text`.
std::vector<SensitivePath> sensitivePathsIn(std::string_view text);

// The event for one finding in a panel: fresh id and time, `description` + the path, metadata
// {"path": path}, the agent detected in the panel if any.
controller::AuditEventInfoDTO sensitivePathEvent(const controller::CoreBridge& bridge, const std::string& workspaceId,
                                                 const std::string& panelId, const SensitivePath& finding,
                                                 std::string_view description);

}  // namespace kessa::app::views
