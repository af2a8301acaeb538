#pragma once
// Building one in-memory audit event completely before it is appended.
#include <optional>
#include <string>

#include "kessa/app/controller/records.hpp"
#include "kessa/base/json.hpp"

namespace kessa::app::controller {

// A compact JSON object as text; "{}" when `metadata` is not an object or cannot be written.
std::string metadataText(const base::json::OrderedJson& metadata);

// Compact JSON with every "/" written as "\/", the form the audit log's readers have always
// seen for the events about paths seen in a terminal; "{}" as metadataText gives it.
std::string terminalAuditMetadata(const base::json::OrderedJson& metadata);

// An event with a fresh id, the current time and `metadata` as compact text.
AuditEventInfoDTO makeAuditEvent(std::string eventType, AuditSeverityDTO severity, std::string workspaceId,
                                 std::optional<std::string> panelId, std::string description,
                                 const base::json::OrderedJson& metadata = base::json::OrderedJson::object());

}  // namespace kessa::app::controller
