#pragma once
// The C interface of the facade, written once. The generator (gen/) derives from this table the C
// header, the exported functions and the callback forwarder of the core library, the proxy, the
// records and converters of the user-interface side, the interface checksums of both sides, the
// linker version script and the golden list of exported names. Adding an operation means adding
// one row here.
//
// Wire kinds, as the byte encoding names them: S text, b Boolean, i32, u64, f64, h callback
// handle; E<Enum>, R<Record>, O<T> optional, V<T> sequence. Names are the core's snake_case
// names; the user-interface side uses them in lowerCamelCase (records and enums keep their type
// names unless `ui_name` says otherwise).
#include <cstdint>
#include <string_view>

namespace kessa::bridge::ffi::interface {

inline constexpr std::uint32_t kContractVersion = 26;

struct Record {
    std::string_view name;     // the core's record
    std::string_view fields;   // "name: kind, ..." in wire order
    std::string_view ui_name = {};  // when the user-interface side names it otherwise
};

struct Enum {
    std::string_view name;
    std::string_view cases;  // in wire order; the first is index 1
};

struct ErrorCase {
    std::string_view name;
    std::string_view display;  // "{}" stands for the carried text
};

struct Method {
    std::string_view name;
    std::string_view args;    // "name: kind, ..." in declaration order
    std::string_view result;  // empty: nothing
    bool throws = false;      // can end with BridgeError (call status 1)
    bool locks = true;        // takes the facade's state lock
};

inline constexpr Enum kEnums[] = {
    {"SplitOrientation", "Horizontal, Vertical"},
    {"BridgeEnforcementLevel", "Permissive, Enforcing, Strict"},
    {"BridgeAuditSeverity", "Info, Warning, Alert, Critical"},
    {"BridgePanelType", "Terminal, Browser"},
    {"BridgeNotifyUrgency", "Low, Normal, Critical"},
    {"BridgeQueueEntryStatus", "Queued, Running, PausedTokenLimit, PausedByUser, Completed, Failed, Cancelled"},
};

inline constexpr Record kRecords[] = {
    {"WorkspaceInfo",
     "id: S, title: S, cwd: S, tag: O<S>, pane_count: u64, panel_count: u64, unread_notifications: u64"},
    {"PanelInfo", "id: S, panel_type: E<BridgePanelType>, title: S, location: S, has_unread: b"},
    {"SplitResult", "pane_id: S, panel_id: S"},
    {"NotificationInfo",
     "id: S, panel_id: S, title: S, body: S, urgency: E<BridgeNotifyUrgency>, timestamp: S, read: b"},
    {"AuditEventInfo",
     "id: S, timestamp: S, workspace_id: S, panel_id: O<S>, event_type: S, severity: E<BridgeAuditSeverity>, "
     "description: S, metadata_json: S"},
    {"ClosedWorkspaceInfo", "id: S, title: S, cwd: S, tag: O<S>, closed_at: S"},
    {"ConfigEntry", "key: S, value: S"},
    {"SessionInfo", "restored: b, workspace_count: u64"},
    {"SandboxCommand", "executable: S, args: V<S>, extra_env: V<S>"},
    {"SandboxInfo",
     "enabled: b, root_dir: S, read_only_paths: V<S>, read_write_paths: V<S>, denied_paths: V<S>, "
     "allow_network: b, max_open_files: O<u64>, max_write_bytes: O<u64>, max_cpu_seconds: O<u64>, "
     "enforcement: E<BridgeEnforcementLevel>"},
    {"ProjectCostDTO",
     "session_cost_usd: f64, session_input_tokens: u64, session_output_tokens: u64, "
     "session_cache_read_tokens: u64, session_cache_write_tokens: u64, alltime_cost_usd: f64, "
     "alltime_input_tokens: u64, alltime_output_tokens: u64, alltime_cache_read_tokens: u64, "
     "alltime_cache_write_tokens: u64, session_count: u64, plan_name: S, display_mode: S, "
     "five_hour_utilization: O<f64>, seven_day_utilization: O<f64>",
     "ProjectCostDto"},
    {"TokenLimitsDTO",
     "plan_name: S, has_caps: b, display_mode: S, five_hour_utilization: O<f64>, five_hour_resets_at: O<S>, "
     "seven_day_utilization: O<f64>, seven_day_resets_at: O<S>",
     "TokenLimitsDto"},
    // The facade's record has two more fields (note, depends_on); they never cross.
    {"QueueEntryInfo",
     "id: S, content: S, workspace_id: O<S>, priority: i32, status: E<BridgeQueueEntryStatus>, created_at: S, "
     "started_at: O<S>, completed_at: O<S>, error: O<S>, input_tokens: u64, output_tokens: u64, "
     "estimated_cost_usd: f64"},
};

inline constexpr ErrorCase kBridgeError[] = {
    {"WorkspaceNotFound", "Workspace not found"},
    {"PanelNotFound", "Panel not found"},
    {"PaneNotFound", "Pane not found"},
    {"InvalidOperation", "Invalid operation: {}"},
    {"ConfigError", "Config error: {}"},
    {"PersistenceError", "Persistence error: {}"},
    {"IpcError", "IPC error: {}"},
    {"Internal", "Internal error: {}"},
};

// UiCallback, in slot order.
inline constexpr Method kCallbackMethods[] = {
    {"workspace_changed", "active_id: S", ""},
    {"workspace_list_changed", "", ""},
    {"notification_received", "workspace_id: S, title: S, body: S", ""},
    {"agent_status_changed", "status: S, active: b", ""},
    {"queue_entry_completed", "entry_id: S, success: b", ""},
    {"pane_layout_changed", "workspace_id: S", ""},
    {"config_changed", "", ""},
};

inline constexpr Method kConstructor = {"new", "config_path: O<S>", "", true};

// Row flags, for reading the table below.
inline constexpr bool Throws = true;
inline constexpr bool Quiet = false;  // never ends with BridgeError
inline constexpr bool NoLock = false;

// The facade's operations in the alphabetical order of their names, which is the order of the
// exports and of the checksums.
inline constexpr Method kOperations[] = {
    {"active_workspace", "", "O<R<WorkspaceInfo>>", Quiet},
    {"add_browser_panel", "url: S", "S", Throws},
    {"browser_click_element", "panel_id: S, selector: S", "", Throws, NoLock},
    {"browser_eval_js", "panel_id: S, code: S", "S", Throws, NoLock},
    {"browser_get_accessibility_tree", "panel_id: S", "S", Throws, NoLock},
    {"browser_navigate", "panel_id: S, url: S", "", Throws, NoLock},
    {"browser_screenshot", "panel_id: S", "S", Throws, NoLock},
    {"browser_type_text", "panel_id: S, text: S", "", Throws, NoLock},
    {"clear_audit_log", "", "", Quiet},
    {"clear_notifications", "", "", Quiet},
    {"close_pane", "", "", Throws},
    {"close_panel", "panel_id: S", "b", Throws},
    {"close_workspace", "id: S", "b", Throws},
    {"config_all", "", "V<R<ConfigEntry>>", Quiet},
    {"config_font_family", "", "S", Quiet},
    {"config_font_size", "", "f64", Quiet},
    {"config_get", "key: S", "O<S>", Quiet},
    {"config_set", "key: S, value: S", "", Quiet},
    {"create_workspace", "title: S, cwd: S", "R<WorkspaceInfo>", Throws},
    {"detect_agent_for_pids", "pids: V<i32>", "S", Quiet, NoLock},
    {"export_audit_json", "", "S", Quiet},
    {"focus_direction", "direction: S", "", Throws},
    {"focus_next_pane", "", "", Quiet},
    {"focus_prev_pane", "", "", Quiet},
    {"focused_panel", "", "O<R<PanelInfo>>", Quiet},
    {"get_project_cost", "", "R<ProjectCostDTO>", Quiet},
    {"get_token_limits", "", "R<TokenLimitsDTO>", Quiet},
    {"history_clear", "", "", Quiet},
    {"history_list", "", "V<R<ClosedWorkspaceInfo>>", Quiet},
    {"history_reopen", "id: S", "R<WorkspaceInfo>", Throws},
    {"list_audit_events", "min_severity: O<E<BridgeAuditSeverity>>", "V<R<AuditEventInfo>>", Quiet},
    {"list_notifications", "workspace_id: O<S>", "V<R<NotificationInfo>>", Quiet},
    {"list_panels", "", "V<R<PanelInfo>>", Quiet},
    {"list_workspaces", "", "V<R<WorkspaceInfo>>", Quiet},
    {"mark_all_notifications_read", "", "", Quiet},
    {"mark_notification_read", "notification_id: S", "", Quiet},
    {"next_panel", "", "", Quiet},
    {"prev_panel", "", "", Quiet},
    {"queue_cancel", "entry_id: S", "b", Quiet},
    {"queue_list", "", "V<R<QueueEntryInfo>>", Quiet},
    {"queue_retry", "entry_id: S", "b", Quiet},
    {"queue_status", "entry_id: S", "O<R<QueueEntryInfo>>", Quiet},
    {"queue_submit", "content: S, workspace_id: O<S>, priority: i32", "S", Quiet},
    {"rename_workspace", "id: S, title: S", "b", Throws},
    {"restore_session", "", "R<SessionInfo>", Throws},
    {"sandbox_allow_path", "workspace_id: S, path: S, writable: b", "", Throws},
    {"sandbox_deny_path", "workspace_id: S, path: S", "", Throws},
    {"sandbox_disable", "workspace_id: S", "", Quiet},
    {"sandbox_enable", "workspace_id: S", "", Throws},
    {"sandbox_get_command", "workspace_id: S, shell: S", "O<R<SandboxCommand>>", Quiet},
    {"sandbox_set_enforcement", "workspace_id: S, level: E<BridgeEnforcementLevel>", "", Throws},
    {"sandbox_set_network", "workspace_id: S, allow: b", "", Throws},
    {"sandbox_status", "workspace_id: S", "O<R<SandboxInfo>>", Quiet},
    {"save_session", "", "", Throws},
    {"select_panel", "panel_id: S", "b", Quiet},
    {"select_workspace", "id: S", "b", Throws},
    {"set_ui_callback", "callback: h", "", Quiet},
    {"socket_path", "", "S", Quiet, NoLock},
    {"split_browser", "url: S, orientation: E<SplitOrientation>", "R<SplitResult>", Throws},
    {"split_terminal", "orientation: E<SplitOrientation>", "R<SplitResult>", Throws},
    {"start_ipc_server", "", "", Throws, NoLock},
    {"stop_ipc_server", "", "", Quiet, NoLock},
    {"unread_notification_count", "", "u64", Quiet},
};

}  // namespace kessa::bridge::ffi::interface
