#pragma once
// The plain values that cross the facade's boundary, and their making from core values. Field
// order is the wire order of the C interface's byte encoding, and each enumerator's value is its
// wire position (the first is 1): change neither. Ids are lower-case hyphenated UUID text, times
// RFC 3339 with the offset "+00:00", paths text with invalid UTF-8 replaced.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kessa/base/time.hpp"

namespace kessa::core {
struct AuditEvent;
struct ClosedWorkspaceRecord;
struct Notification;
struct PanelInfo;
struct QueueEntry;
struct SandboxPolicy;
struct Workspace;
enum class AuditSeverity;
enum class EnforcementLevel;
enum class Orientation;
enum class PanelType;
enum class QueueEntryStatus;
enum class Urgency;
}  // namespace kessa::core

namespace kessa::bridge {

enum class SplitOrientation : std::int32_t { Horizontal = 1, Vertical };
enum class BridgeEnforcementLevel : std::int32_t { Permissive = 1, Enforcing, Strict };
enum class BridgeAuditSeverity : std::int32_t { Info = 1, Warning, Alert, Critical };
enum class BridgePanelType : std::int32_t { Terminal = 1, Browser };
enum class BridgeNotifyUrgency : std::int32_t { Low = 1, Normal, Critical };
enum class BridgeQueueEntryStatus : std::int32_t {
    Queued = 1,
    Running,
    PausedTokenLimit,
    PausedByUser,
    Completed,
    Failed,
    Cancelled,
};

struct WorkspaceInfo {
    std::string id;
    std::string title;
    std::string cwd;
    std::optional<std::string> tag;
    std::uint64_t pane_count = 0;
    std::uint64_t panel_count = 0;
    std::uint64_t unread_notifications = 0;
    friend bool operator==(const WorkspaceInfo&, const WorkspaceInfo&) = default;
};

struct PanelInfo {
    std::string id;
    BridgePanelType panel_type = BridgePanelType::Terminal;
    std::string title;
    std::string location;
    bool has_unread = false;
    friend bool operator==(const PanelInfo&, const PanelInfo&) = default;
};

// The new pane and the new panel a split made.
struct SplitResult {
    std::string pane_id;
    std::string panel_id;
    friend bool operator==(const SplitResult&, const SplitResult&) = default;
};

struct SandboxInfo {
    bool enabled = false;
    std::string root_dir;
    std::vector<std::string> read_only_paths;
    std::vector<std::string> read_write_paths;
    std::vector<std::string> denied_paths;
    bool allow_network = true;
    std::optional<std::uint64_t> max_open_files;
    std::optional<std::uint64_t> max_write_bytes;
    std::optional<std::uint64_t> max_cpu_seconds;
    BridgeEnforcementLevel enforcement = BridgeEnforcementLevel::Enforcing;
    friend bool operator==(const SandboxInfo&, const SandboxInfo&) = default;
};

struct AuditEventInfo {
    std::string id;
    std::string timestamp;
    std::string workspace_id;
    std::optional<std::string> panel_id;
    std::string event_type;  // "QueueTaskSubmitted", Custom("AuditCleared"), ...
    BridgeAuditSeverity severity = BridgeAuditSeverity::Info;
    std::string description;
    std::string metadata_json;  // compact, members in ascending order of their names
    friend bool operator==(const AuditEventInfo&, const AuditEventInfo&) = default;
};

// Cost of the active workspace's project; all zero (texts empty) when there is nothing to measure.
struct ProjectCostDTO {
    double session_cost_usd = 0;
    std::uint64_t session_input_tokens = 0;
    std::uint64_t session_output_tokens = 0;
    std::uint64_t session_cache_read_tokens = 0;
    std::uint64_t session_cache_write_tokens = 0;
    double alltime_cost_usd = 0;
    std::uint64_t alltime_input_tokens = 0;
    std::uint64_t alltime_output_tokens = 0;
    std::uint64_t alltime_cache_read_tokens = 0;
    std::uint64_t alltime_cache_write_tokens = 0;
    std::uint64_t session_count = 0;
    std::string plan_name;
    std::string display_mode;  // "utilization" or "dollar"
    std::optional<double> five_hour_utilization;
    std::optional<double> seven_day_utilization;
    friend bool operator==(const ProjectCostDTO&, const ProjectCostDTO&) = default;
};

// The C interface encodes only the first twelve fields; `note` and `depends_on` stay here.
struct QueueEntryInfo {
    std::string id;
    std::string content;
    std::optional<std::string> workspace_id;
    std::int32_t priority = 0;
    BridgeQueueEntryStatus status = BridgeQueueEntryStatus::Queued;
    std::string created_at;
    std::optional<std::string> started_at;
    std::optional<std::string> completed_at;
    std::optional<std::string> error;
    std::uint64_t input_tokens = 0;
    std::uint64_t output_tokens = 0;
    double estimated_cost_usd = 0;
    std::optional<std::string> note;
    std::optional<std::string> depends_on;
    friend bool operator==(const QueueEntryInfo&, const QueueEntryInfo&) = default;
};

struct TokenLimitsDTO {
    std::string plan_name;
    bool has_caps = false;
    std::string display_mode;  // "utilization" or "dollar"
    std::optional<double> five_hour_utilization;
    std::optional<std::string> five_hour_resets_at;
    std::optional<double> seven_day_utilization;
    std::optional<std::string> seven_day_resets_at;
    friend bool operator==(const TokenLimitsDTO&, const TokenLimitsDTO&) = default;
};

struct NotificationInfo {
    std::string id;
    std::string panel_id;
    std::string title;
    std::string body;
    BridgeNotifyUrgency urgency = BridgeNotifyUrgency::Normal;
    std::string timestamp;
    bool read = false;
    friend bool operator==(const NotificationInfo&, const NotificationInfo&) = default;
};

struct ClosedWorkspaceInfo {
    std::string id;  // the id the workspace had before it was closed
    std::string title;
    std::string cwd;
    std::optional<std::string> tag;
    std::string closed_at;
    friend bool operator==(const ClosedWorkspaceInfo&, const ClosedWorkspaceInfo&) = default;
};

struct ConfigEntry {
    std::string key;
    std::string value;
    friend bool operator==(const ConfigEntry&, const ConfigEntry&) = default;
};

// What restore_session did.
struct SessionInfo {
    bool restored = false;
    std::uint64_t workspace_count = 0;
    friend bool operator==(const SessionInfo&, const SessionInfo&) = default;
};

// How to start a shell confined by a workspace's sandbox.
struct SandboxCommand {
    std::string executable;
    std::vector<std::string> args;
    std::vector<std::string> extra_env;  // "NAME=value"
    friend bool operator==(const SandboxCommand&, const SandboxCommand&) = default;
};

// Making records from core values; they copy what they keep and never fail.
WorkspaceInfo workspace_to_info(const core::Workspace& workspace);
PanelInfo panel_to_info(const core::PanelInfo& panel);
QueueEntryInfo queue_entry_to_info(const core::QueueEntry& entry);
NotificationInfo notification_to_info(const core::Notification& notification);
ClosedWorkspaceInfo closed_ws_to_info(const core::ClosedWorkspaceRecord& record);
SandboxInfo sandbox_to_info(const core::SandboxPolicy& policy);
AuditEventInfo audit_event_to_info(const core::AuditEvent& event);

// Times as the facade writes them: RFC 3339 with "+00:00".
std::string time_text(base::Timestamp t);

// Enumerations map to their core counterparts by position.
core::Orientation to_core(SplitOrientation v);
core::EnforcementLevel to_core(BridgeEnforcementLevel v);
core::AuditSeverity to_core(BridgeAuditSeverity v);
BridgeEnforcementLevel to_bridge(core::EnforcementLevel v);
BridgeAuditSeverity to_bridge(core::AuditSeverity v);
BridgePanelType to_bridge(core::PanelType v);
BridgeNotifyUrgency to_bridge(core::Urgency v);
BridgeQueueEntryStatus to_bridge(core::QueueEntryStatus v);

}  // namespace kessa::bridge
