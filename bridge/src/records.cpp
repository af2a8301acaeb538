/*
 * Copies core objects into the flat records the facade hands out, and translates enums between the
 * two sides. Ids, times and paths become text, and optional values stay optional, so a record
 * holds no reference into the locked state. Both the bridge's operations and the RPC handler use
 * these conversions. The enum overloads at the end rest on two position helpers, whose agreement
 * is checked at compile time.
 */
#include "kessa/bridge/records.hpp"

#include "kessa/base/json.hpp"
#include "kessa/base/utf8.hpp"
#include "kessa/core/agent_queue.hpp"
#include "kessa/core/audit.hpp"
#include "kessa/core/notification.hpp"
#include "kessa/core/pane.hpp"
#include "kessa/core/panel.hpp"
#include "kessa/core/sandbox_policy.hpp"
#include "kessa/core/snapshot.hpp"
#include "kessa/core/workspace.hpp"

namespace kessa::bridge {
namespace {

// Both sides list their values in the same order; the facade's count from 1.
template <class To, class From>
constexpr To by_position(From v) {
    // Core's value 0 becomes the facade's 1, its 1 becomes 2, and so on.
    return static_cast<To>(static_cast<int>(v) + 1);
}
template <class To, class From>
constexpr To from_position(From v) {
    // The inverse step, so 1 goes back to core's 0. The argument must be one of the facade's
    // listed values, as nothing is checked at run time.
    return static_cast<To>(static_cast<int>(v) - 1);
}
// The last values meet, so neither side has a value the other lacks at its end.
static_assert(by_position<SplitOrientation>(core::Orientation::Vertical) == SplitOrientation::Vertical);
// These checks compare only the ends of the lists. A value added on one side alone shifts its end
// and stops the build, but two values swapped in the middle would still compile, so keep both
// lists in the same order by hand.
static_assert(by_position<BridgeEnforcementLevel>(core::EnforcementLevel::Strict) == BridgeEnforcementLevel::Strict);
static_assert(by_position<BridgeAuditSeverity>(core::AuditSeverity::Critical) == BridgeAuditSeverity::Critical);
static_assert(by_position<BridgePanelType>(core::PanelType::Browser) == BridgePanelType::Browser);
static_assert(by_position<BridgeNotifyUrgency>(core::Urgency::Critical) == BridgeNotifyUrgency::Critical);
static_assert(by_position<BridgeQueueEntryStatus>(core::QueueEntryStatus::Cancelled) ==
              BridgeQueueEntryStatus::Cancelled);

// A path may hold bytes that are not valid UTF-8, and the conversion is lossy, so don't count on
// the text to open the same file again.
std::string path_text(const std::filesystem::path& p) { return base::to_utf8_lossy(p.native()); }

std::vector<std::string> path_texts(const std::vector<std::filesystem::path>& paths) {
    std::vector<std::string> out;
    out.reserve(paths.size());
    for (const auto& p : paths) out.push_back(path_text(p));
    return out;
}

std::optional<std::string> id_text(const std::optional<base::Uuid>& id) {
    return id ? std::optional(id->to_string()) : std::nullopt;
}

std::optional<std::string> optional_time_text(const std::optional<base::Timestamp>& t) {
    return t ? std::optional(time_text(*t)) : std::nullopt;
}

}  // namespace

// Writes UTC as a zero offset instead of "Z". The timestamps in the records and in the RPC audit
// list go through here, so a change of format reaches all of them.
std::string time_text(base::Timestamp t) { return base::format_rfc3339(t, base::UtcSuffix::PlusZero); }

WorkspaceInfo workspace_to_info(const core::Workspace& w) {
    // Filled by position, as are the other records here: fields must follow the order of the
    // struct, and two neighbours of the same type, such as title and cwd, could be swapped without
    // a compile error. The counts are taken at the moment of the call and don't follow later
    // changes.
    return WorkspaceInfo{w.id.to_string(),  w.title,          w.cwd,
                         w.tag,             w.pane_count(),   w.panels.size(),
                         w.notifications.unread_count()};
}

PanelInfo panel_to_info(const core::PanelInfo& p) {
    return PanelInfo{p.id.to_string(), to_bridge(p.panel_type), p.title, p.location, p.has_unread};
}

// A start or completion time that is not set stays empty instead of becoming a placeholder text.
QueueEntryInfo queue_entry_to_info(const core::QueueEntry& e) {
    return QueueEntryInfo{e.id.to_string(),
                          e.content,
                          id_text(e.workspace_id),
                          e.priority,
                          to_bridge(e.status),
                          time_text(e.created_at),
                          optional_time_text(e.started_at),
                          optional_time_text(e.completed_at),
                          e.error,
                          e.input_tokens,
                          e.output_tokens,
                          e.estimated_cost_usd,
                          e.note,
                          id_text(e.depends_on)};
}

NotificationInfo notification_to_info(const core::Notification& n) {
    return NotificationInfo{n.id.to_string(),      n.panel_id.to_string(), n.title, n.body,
                            to_bridge(n.urgency), time_text(n.timestamp), n.read};
}

ClosedWorkspaceInfo closed_ws_to_info(const core::ClosedWorkspaceRecord& r) {
    // The id is the one the workspace had while it was open.
    return ClosedWorkspaceInfo{r.original_id.to_string(), r.title, r.cwd, r.tag, time_text(r.closed_at)};
}

SandboxInfo sandbox_to_info(const core::SandboxPolicy& p) {
    return SandboxInfo{p.enabled,
                       path_text(p.root_dir),
                       path_texts(p.read_only_paths),
                       path_texts(p.read_write_paths),
                       path_texts(p.denied_paths),
                       p.allow_network,
                       p.max_open_files,
                       p.max_write_bytes,
                       p.cpu_time_limit,
                       to_bridge(p.enforcement)};
}

// The event type is given as its core name and the metadata as one compact JSON string, so the
// record needs no JSON type. The panel id may be empty, while the workspace id is written in every
// case.
AuditEventInfo audit_event_to_info(const core::AuditEvent& e) {
    return AuditEventInfo{e.id.to_string(),
                          time_text(e.timestamp),
                          e.workspace_id.to_string(),
                          id_text(e.panel_id),
                          core::type_name(e.event_type),
                          to_bridge(e.severity),
                          e.description,
                          base::json::compact(e.metadata)};
}

// Orientation is translated only towards core, panel type, urgency and queue status only towards
// the facade; enforcement level and severity go both ways.
core::Orientation to_core(SplitOrientation v) { return from_position<core::Orientation>(v); }
core::EnforcementLevel to_core(BridgeEnforcementLevel v) { return from_position<core::EnforcementLevel>(v); }
core::AuditSeverity to_core(BridgeAuditSeverity v) { return from_position<core::AuditSeverity>(v); }
BridgeEnforcementLevel to_bridge(core::EnforcementLevel v) { return by_position<BridgeEnforcementLevel>(v); }
BridgeAuditSeverity to_bridge(core::AuditSeverity v) { return by_position<BridgeAuditSeverity>(v); }
BridgePanelType to_bridge(core::PanelType v) { return by_position<BridgePanelType>(v); }
BridgeNotifyUrgency to_bridge(core::Urgency v) { return by_position<BridgeNotifyUrgency>(v); }
BridgeQueueEntryStatus to_bridge(core::QueueEntryStatus v) { return by_position<BridgeQueueEntryStatus>(v); }

}  // namespace kessa::bridge
