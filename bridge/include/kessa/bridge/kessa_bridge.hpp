#pragma once
// KessaBridge: the facade over the whole core. It owns every core value in one BridgeState behind
// one lock and offers it as the operations below. The C interface exports those that its
// interface table (bridge/ffi/interface/interface_table.hpp) lists; the generated exports call
// each by name, so a row without its operation does not compile.
//
// Rules every operation follows:
// - Ids arrive as text in any usual UUID form; a text that is not one is InvalidOperation
//   "Invalid UUID: {reason}" for throwing operations and the empty result for the others.
// - On a poisoned lock (see StateLock) a throwing operation fails with Internal
//   "poisoned lock: another task failed inside", a listing operation marked "fault" throws
//   UnexpectedFault, and every other operation gives its empty result (none, false, 0, an empty
//   list) or does nothing.
//
// Threads and blocking, for the application's developers:
// - Any thread may call any operation; one lock serialises them. Callbacks (UiCallback) arrive
//   on the thread that made the change, with the lock held: the caller's thread, or the control
//   server's own thread for a change that a socket request made. A receiver hands the news to
//   its own loop (a Glib::Dispatcher, g_idle_add) and returns; it never calls the facade, which
//   would deadlock.
// - These block and so never belong on a user-interface thread: get_project_cost (the journal
//   scan, seconds on a large history, then the usage query) and get_token_limits (curl to the
//   usage endpoint, up to 15 s), both without the lock; save_session, restore_session,
//   history_reopen and history_clear (file I/O under the lock, so a slow disk stalls every other
//   caller too); start_ipc_server and stop_ipc_server (bind, thread start and join). Run them on
//   a worker and hand the result back to the main loop.
// - A poisoned lock stays poisoned for the life of the process; only a new process recovers.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kessa/bridge/callback.hpp"
#include "kessa/bridge/error.hpp"
#include "kessa/bridge/records.hpp"

namespace kessa::ipc {
class AccessMode;  // kessa/ipc/auth.hpp
class IpcServer;   // kessa/ipc/server.hpp
}  // namespace kessa::ipc

namespace kessa::bridge {

class StateLock;  // kessa/bridge/state.hpp
using SharedState = std::shared_ptr<StateLock>;

class KessaBridge {
public:
    // Loads the configuration (the default files, or only `config_path`: an unreadable file is
    // ConfigError), the closed-workspace history (empty when unreadable) and creates the core's
    // folders (a failure is only logged). Starts nothing and writes no file.
    explicit KessaBridge(std::optional<std::string> config_path = std::nullopt);
    ~KessaBridge();
    KessaBridge(const KessaBridge&) = delete;
    KessaBridge& operator=(const KessaBridge&) = delete;

    // Workspaces, panes and panels. The pane and panel operations act on the active workspace:
    // without one the throwing ones fail with WorkspaceNotFound.
    std::vector<WorkspaceInfo> list_workspaces();  // fault
    std::optional<WorkspaceInfo> active_workspace();
    // The new workspace becomes active; callbacks: workspace_list_changed, workspace_changed(id).
    // A folder holding a NUL is InvalidOperation.
    WorkspaceInfo create_workspace(const std::string& title, const std::string& cwd);
    // True when a workspace has the id; then workspace_changed(id as given).
    bool select_workspace(const std::string& id);
    // True when a workspace was removed; then workspace_list_changed and, when one is still
    // active, workspace_changed(its id). Nothing goes to the history.
    bool close_workspace(const std::string& id);
    // Always true; WorkspaceNotFound for an unknown id. Callback: workspace_list_changed.
    bool rename_workspace(const std::string& id, const std::string& title);
    // The splits and closes below call pane_layout_changed(active id) after success.
    SplitResult split_terminal(SplitOrientation orientation);
    SplitResult split_browser(const std::string& url, SplitOrientation orientation);
    std::string add_browser_panel(const std::string& url);  // no callback
    void close_pane();
    // True when the panel's pane was left without panels; PanelNotFound when no pane holds it.
    bool close_panel(const std::string& panel_id);
    bool select_panel(const std::string& panel_id);
    void next_panel();
    void prev_panel();
    void focus_next_pane();
    void focus_prev_pane();
    // "next" or "prev" exactly; any other word is InvalidOperation.
    void focus_direction(const std::string& direction);
    std::vector<PanelInfo> list_panels();  // fault
    std::optional<PanelInfo> focused_panel();

    // Configuration, in memory only.
    std::vector<ConfigEntry> config_all();  // fault
    std::optional<std::string> config_get(const std::string& key);
    void config_set(const std::string& key, const std::string& value);  // then config_changed
    double config_font_size();                                          // fault
    std::string config_font_family();                                   // fault

    // Notifications of the active workspace (or of the named one, for listing).
    std::vector<NotificationInfo> list_notifications(const std::optional<std::string>& workspace_id);  // fault
    void mark_notification_read(const std::string& notification_id);
    void mark_all_notifications_read();
    void clear_notifications();
    std::uint64_t unread_notification_count();

    // Agent queue. Submit, a successful cancel and a successful retry each record an audit event.
    // A workspace id text that is not a UUID is dropped. Submitting is a fault on a poisoned lock.
    std::string queue_submit(const std::string& content, const std::optional<std::string>& workspace_id,
                             std::int32_t priority);
    std::vector<QueueEntryInfo> queue_list();  // fault
    std::optional<QueueEntryInfo> queue_status(const std::string& entry_id);
    bool queue_cancel(const std::string& entry_id);
    bool queue_retry(const std::string& entry_id);

    // Audit log.
    std::vector<AuditEventInfo> list_audit_events(std::optional<BridgeAuditSeverity> min_severity);  // fault
    std::string export_audit_json();                                                                // fault
    void clear_audit_log();

    // Sandbox policy of any workspace, in memory only; no callback. The throwing ones fail with
    // WorkspaceNotFound for an unknown workspace.
    std::optional<SandboxInfo> sandbox_status(const std::string& workspace_id);
    // A policy that is off is replaced by one confined to the workspace's folder; one that is on
    // stays as it is.
    void sandbox_enable(const std::string& workspace_id);
    void sandbox_disable(const std::string& workspace_id);
    // The path must be absolute and free of control characters (InvalidOperation otherwise).
    void sandbox_allow_path(const std::string& workspace_id, const std::string& path, bool writable);
    void sandbox_deny_path(const std::string& workspace_id, const std::string& path);
    void sandbox_set_network(const std::string& workspace_id, bool allow);
    void sandbox_set_enforcement(const std::string& workspace_id, BridgeEnforcementLevel level);
    // None when the policy is off, no launcher exists, the workspace is unknown or the shell's
    // path holds a NUL.
    std::optional<SandboxCommand> sandbox_get_command(const std::string& workspace_id, const std::string& shell);

    // Session file and closed-workspace history. Store failures are PersistenceError.
    void save_session();
    // Appends the saved workspaces; one whose id is already in the list is skipped.
    SessionInfo restore_session();
    std::vector<ClosedWorkspaceInfo> history_list();  // fault
    // A new workspace with the entry's title, folder and tag (the answer is taken before the tag
    // is set); the history file is rewritten. Callbacks as for create_workspace.
    WorkspaceInfo history_reopen(const std::string& id);
    void history_clear();

    // Cost and plan limits; the journal scan and the usage query run without the lock.
    ProjectCostDTO get_project_cost();
    TokenLimitsDTO get_token_limits();

    // "active:{name}" (or "active") for the first process that runs a coding agent, else "idle".
    // Takes no lock.
    std::string detect_agent_for_pids(const std::vector<std::int32_t>& pids);

    // The facade holds no web views: navigation only logs, the others fail with InvalidOperation.
    void browser_navigate(const std::string& panel_id, const std::string& url);
    std::string browser_eval_js(const std::string& panel_id, const std::string& code);
    void browser_click_element(const std::string& panel_id, const std::string& selector);
    void browser_type_text(const std::string& panel_id, const std::string& text);
    std::string browser_screenshot(const std::string& panel_id);
    std::string browser_get_accessibility_tree(const std::string& panel_id);

    // The facade's own control-socket server, open to the processes of this user. Start binds
    // the socket before it returns (IpcError when it cannot) and serves on a thread of its own;
    // while a server runs, a further start does nothing. It leaves the process environment
    // alone (writing it is unsafe once threads exist): whoever spawns a child puts
    // KESSA_SOCKET_PATH={socket_path()} in the environment it builds for it, and a program whose
    // own environment must carry it sets it in main() before any thread starts. Stop closes the listener and every connection, waits for the
    // thread and removes the socket file.
    std::string socket_path();
    void start_ipc_server();
    void stop_ipc_server();

    // Registers the one callback, releasing the previous one. On a poisoned lock the given
    // callback is released at once and the registered one stays.
    void set_ui_callback(std::unique_ptr<UiCallback> callback);

    // Not exported: queue_submit with a dependency (a text that is not a UUID is dropped).
    std::string queue_submit_with_depends(const std::string& content, const std::optional<std::string>& workspace_id,
                                          std::int32_t priority, const std::optional<std::string>& depends_on);

    // Not exported: start_ipc_server at another path or under another access mode.
    void start_ipc_server_at(const std::string& path, const ipc::AccessMode& mode);

    // The lock and state, shared with the request handler.
    const SharedState& shared_state() const { return state_; }

private:
    SharedState state_;
    std::mutex server_mutex_;  // serialises start and stop
    std::unique_ptr<ipc::IpcServer> server_;
};

}  // namespace kessa::bridge
