#pragma once
// CoreBridge: the application's one state controller. It holds everything the user sees
// (workspaces and their pane trees, focus, panel directories, configuration, notifications, the
// agent queue, the audit log, sandbox policies, caches) in stores of their own: the workspaces,
// the audit log, the plan limits, the costs, the agent queue, the sandbox policies, the
// notifications and the configuration, each with its rules and its signals. Every change goes
// through the operations here; the store it changes announces it, and the views that show that
// store, the window's included, follow it. The oversight services sit above it: they read its
// stores and call its operations, and it knows nothing of them.
// It is main-thread state without a lock: every operation and accessor checks the thread, and
// work done elsewhere comes back through runInBackground before it touches anything here.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sigc++/signal.h>

#include "kessa/app/controller/agent_queue.hpp"
#include "kessa/app/controller/audit_log.hpp"
#include "kessa/app/controller/configuration.hpp"
#include "kessa/app/controller/json_rpc.hpp"
#include "kessa/app/controller/git_info.hpp"
#include "kessa/app/controller/git_runner.hpp"
#include "kessa/app/controller/main_thread.hpp"
#include "kessa/app/controller/notifications.hpp"
#include "kessa/app/controller/project_costs.hpp"
#include "kessa/app/controller/records.hpp"
#include "kessa/app/controller/sandbox_policies.hpp"
#include "kessa/app/controller/split_node.hpp"
#include "kessa/app/controller/stores.hpp"
#include "kessa/app/controller/terminal_font_size.hpp"
#include "kessa/app/controller/workspace_store.hpp"
#include "kessa/app/controller/write_faults.hpp"
#include "kessa/base/proc.hpp"
#include "kessa/base/result.hpp"
#include "kessa/base/time.hpp"
#include "kessa/core/sandbox_launcher.hpp"

namespace kessa::app::ffi {
class KessaBridgeProtocol;
}
namespace kessa::core {
struct LauncherSearch;
}  // namespace kessa::core

namespace kessa::app::controller {

class IpcServer;
struct IpcPeer;
class QueueHistoryWriter;
class SessionWriter;

using CoreFacadeFactory =
    std::function<std::unique_ptr<ffi::KessaBridgeProtocol>(const std::optional<std::string>& configPath)>;

// The parts a caller of createCoreBridge may put in place of the usual ones (a test's facade, a
// tool's own git); an empty one keeps the usual.
struct CoreBridgeParts {
    CoreFacadeFactory facade = {};      // none: the facade through the binding
    std::optional<GitRunner> git = {};  // the git the sidebar's refresh runs
};

class CoreBridge;
// Made on the main thread. The core facade is built through the binding; when that fails the
// controller runs without it. Records the "AppLaunched" event.
std::shared_ptr<CoreBridge> createCoreBridge(const std::optional<std::string>& configPath = std::nullopt,
                                             CoreBridgeParts parts = {});

class CoreBridge : public std::enable_shared_from_this<CoreBridge> {
public:
    using PaneAction = controller::PaneAction;  // the last split or pane close

    // Releases the facade; saves nothing and stops no server (the shell does both on quitting).
    ~CoreBridge();
    CoreBridge(const CoreBridge&) = delete;
    CoreBridge& operator=(const CoreBridge&) = delete;

    // Workspaces.
    WorkspaceInfoDTO createWorkspace(const std::string& title, const std::string& cwd);
    // The same with `policy` stored as the new workspace's sandbox before any report, so that its
    // first shell starts under it (a sandbox restart).
    WorkspaceInfoDTO createWorkspace(const std::string& title, const std::string& cwd,
                                     std::optional<SandboxInfoDTO> policy);
    bool selectWorkspace(const std::string& id);
    bool renameWorkspace(const std::string& id, const std::string& title);
    bool closeWorkspace(const std::string& id);  // always true
    // Starts the workspace's shells again in place, each under the sandbox policy the workspace has
    // now: the same id, panes and browsers, nothing added to the history. The workspace is selected
    // first, so the user sees its shells start. False, changing nothing, for an unknown id.
    bool restartWorkspaceShells(const std::string& id);
    // Throws ControllerError when no closed workspace has the id.
    WorkspaceInfoDTO historyReopen(const std::string& id);

    // Panes and focus in the active workspace.
    SplitResultDTO splitTerminal(SplitOrientationDTO orientation);
    SplitResultDTO splitBrowser(const std::string& url, SplitOrientationDTO orientation);
    void closePane();
    bool closePanel(const std::string& panelId);
    bool reorderPanel(const std::string& panelId, std::int64_t newIndex);
    void focusPanelAtOffset(std::int64_t offset);

    // Panel directories.
    void updatePanelCwd(const std::string& workspaceId, const std::string& panelId, const std::string& cwd);
    // The coding agent found below each terminal's shell (panel id, agent's table name; none when
    // none runs there), stored in one change.
    void setPanelAgents(const std::vector<std::pair<std::string, std::optional<std::string>>>& agents);

    // Git and port metadata for the sidebar.
    // Returns at once; git runs for every distinct panel directory on a worker, and the whole
    // result replaces the git cache on the main loop. Skipped while a refresh runs; `completion`
    // runs on the main loop once the running refresh's result is stored (not when the
    // controller is gone by then).
    void refreshGitInfoAsync(std::function<void()> completion = {});
    // Where the git of those refreshes runs when an agent could have written the repository: asked
    // at each refresh, since the policies change. The program installs it, from the services that
    // know the policies' launch.
    void setGitConfinement(std::function<std::shared_ptr<const ProgramConfinement>()> source);
    // How the plan the launcher applies for a policy is asked of it: the launcher's command that
    // prints that plan (with the profile and entries a confined shell gets), or why there is none.
    // The program installs it, from the services that build every confined launch.
    using SandboxPlanCommand = std::function<base::Result<core::SandboxLaunchCommand, std::string>(
        const SandboxInfoDTO&, const core::LauncherSearch&)>;
    void setSandboxPlanCommand(SandboxPlanCommand command);
    // Returns at once: the launcher prints the plan of the workspace's policy of now on a worker,
    // and the sandbox policies store keeps its summary (or the launcher's error). Nothing for a
    // workspace without an enabled policy. Each policy edit asks again; a view asks when shown.
    // One run at a time per workspace: asks made while one runs start one more run after it.
    void refreshSandboxPlan(const std::string& workspaceId);
    // Stores a workspace's ports and signals the sidebar, unless the same list is stored already.
    void updatePorts(const std::string& workspaceId, const std::vector<std::uint16_t>& ports);
    // The empty list for each of the workspaces, which run no shell: one signal for all of them,
    // where thousands stored one by one would signal as many times.
    void clearPorts(const std::vector<std::string>& workspaceIds);
    // What a cost refresh found, directory -> figures, in place of the last; signalled when it differs.
    void storeProjectCosts(std::map<std::string, ProjectCostDTO> costs);

    // The configuration's changes (configuration.hpp): a value equal to the stored one changes
    // nothing; a file of many lines is one announcement, so it costs one reconfiguration.
    bool setConfigValue(const std::string& key, const std::string& value);  // whether it changed
    void applyConfigFile(const std::vector<std::pair<std::string, std::string>>& settings);
    // The terminals' zoom for this run (terminal_font_size.hpp): a step from the size shown, a
    // size, or back to the configured one.
    void zoomTerminalFont(double delta);
    void zoomTerminalFontTo(double points);
    void resetTerminalFontZoom();

    // Notifications: newest first, at most 1,000, ids counted from "1" and never reused.
    void postNotification(const std::string& workspaceId, const std::string& title, const std::string& body,
                          NotifyUrgencyDTO urgency);
    void markAllNotificationsRead();

    // The session file "kessa/session.json". The save writes the whole state atomically and
    // skips the write when nothing changed since its last save; it throws ControllerError on a
    // failure, and the file stays as it was. The restore adds the file's workspaces to the state
    // and announces them on the stores' signals; it throws
    // ControllerError only when the file cannot be read or parsed. A damaged file is first
    // copied aside beside itself, so no later save loses it.
    void saveSession();
    SessionInfoDTO restoreSession();
    // The save for timers: the state is taken over the next turns of the main loop, a few
    // milliseconds in each, terminal texts included; what an earlier save took of a workspace that
    // has not changed since (and shows no terminal text) is taken as it was; serialising and writing run on a worker,
    // one save at a time, the newest state winning over one still waiting. A save asked for while
    // texts are read joins that one. `completion` runs on the main loop with the failure's text,
    // or none once written (or unchanged). saveSession() ends the reading, waits for a save in
    // flight and writes after it; the completions waiting hear its outcome.
    void saveSessionAsync(std::function<void(const std::optional<std::string>& error)> completion);

    // A file written again and again (the session file, the audit log) that a try could not
    // write, with the reason, or that a try wrote: the faults store follows both, and the first
    // failure of a run of them and the write that ends it are posted as notifications (workspace
    // ""). The session's own saves report here; the audit log's flush reports itself.
    void writeFailed(WriteJob job, const std::string& file, const std::string& reason);
    void writeSucceeded(WriteJob job);

    // The agent queue, in submission order. Changes end with signalQueueChanged; lookups and
    // unknown ids emit nothing. A final status reached through
    // queueUpdateStatus is also appended to "kessa/queue_history.json" (a cancel is not), written on
    // a worker in finishing order: the newest 1,000 records, each keeping the first 64 KiB of its prompt.
    std::string queueSubmit(const std::string& content, const std::optional<std::string>& workspaceId,
                            std::int32_t priority);
    bool queueCancel(const std::string& entryId);
    bool queueRetry(const std::string& entryId);
    // Removes a completed, failed or cancelled entry from the list: no audit event, no history
    // record (a finished task has its record already). False, changing nothing, for an unknown
    // id or an entry in any other status.
    bool queueDismiss(const std::string& entryId);
    void queueUpdateStatus(const std::string& entryId, QueueEntryStatusDTO status,
                           const std::optional<std::string>& error);
    void queueUpdateModel(const std::string& entryId, const std::string& model);
    // The queue runner's last word on a finished task, after its final status is stored:
    // tells the subscribers of signalQueueEntryCompleted. Changes no state.
    void queueEntryFinished(const std::string& entryId, bool success);
    // Drops final entries that finished more than `maxAge` seconds ago; an unreadable or missing
    // finish time keeps the entry.
    void queueRemoveStale(double maxAge);
    // Waits until every history record handed over so far is written; a program calls it before
    // it exits.
    void waitForQueueHistory();

    // A workspace's sandbox policy. Enabling replaces any policy by the default one, rooted where
    // the workspace's policy was (the one it has, else the one last switched off), and only for a
    // workspace that never had one at its folder (the home folder for an unknown id): the folder a
    // confined shell last reported is its own choice. Disabling removes the policy. Both
    // record a "SandboxToggle" event and signal the workspace's sandbox change.
    void sandboxEnable(const std::string& workspaceId);
    void sandboxDisable(const std::string& workspaceId);
    // A policy reaches only the shells started after it. A pane's shell is recorded as started
    // (process `pid`) under the policy its command was built from (none: unconfined), and counts
    // while it runs, so that the sidebar, the sandbox panel and "sandbox.status" can say when the
    // running shells are not under the policy they show. Signalled on the sandbox topic.
    void shellStarted(const std::string& workspaceId, const std::string& panelId, std::uint32_t pid,
                      std::optional<SandboxInfoDTO> policy);

    // Where workspace shells and queue tasks look for kessa-sandbox-exec: by default beside the
    // running program, then its package's helper folder, then the system place. Tests and
    // packaging set other places.
    core::LauncherSearch sandboxLauncherSearch() const;
    void setSandboxLauncherSearch(core::LauncherSearch where);

    // One control method, as the server hands it over on the main thread: a result or an error.
    // `peer` is what the server found about the connection's peer: a confined one is refused what
    // would undo its sandbox and sees of the queue only the task it runs in.
    RpcOutcome handleRpcRequest(const std::string& method, const std::optional<AnyCodable>& params,
                                const IpcPeer& peer);
    RpcOutcome handleRpcRequest(const std::string& method, const std::optional<AnyCodable>& params,
                                bool confinedPeer);

    // The control socket. startIpcServer starts the server at ipcSocketPath() and logs "kessa: IPC
    // server started on PATH"; it throws IpcError, keeping no server. It never writes the process
    // environment: children (shells, queue tasks) get KESSA_SOCKET_PATH in their own. stopIpcServer
    // removes the socket; open connections answer until their peers go.
    void startIpcServer();
    void stopIpcServer();
    // Stops the server and ends every open connection at once (IpcServer::stopServing): no request
    // is read or answered after it. The first step of quitting.
    void stopServing();
    // Serves at `path` instead of the per-user default; before the path is first used.
    void setIpcSocketPath(std::string path);

    // Processes the application started inside a sandbox (terminal shells, queue tasks), kept in
    // the sandbox policies store for its peer check: a peer descending from one of them may not
    // switch sandboxes or submit queue work.
    void registerSandboxedProcess(std::uint32_t pid, std::optional<std::string> queueEntry = std::nullopt);
    void unregisterSandboxedProcess(std::uint32_t pid);

    // The in-memory audit log's one append rule: at most 10,000 events, the oldest dropped; one
    // dropped before it was written is still written by the next flush.
    void appendAuditEvent(AuditEventInfoDTO event);

    // Leaves only an "AuditLogCleared" event in memory; the day files keep the history.
    void clearAuditLog();

    // The stores, read-only, with their signals: what the views, the panels, the shell and the
    // oversight services read. Each changes only through the operations here.
    const WorkspaceStore& workspaces() const;
    const Configuration& configuration() const;
    const AgentQueue& queue() const;
    const Notifications& notifications() const;
    const AuditLog& auditLog() const;
    const ProjectCosts& costs() const;
    const SandboxPolicies& sandboxPolicies() const;
    const TerminalFontSize& terminalFontSize() const;
    const WriteFaults& writeFaults() const;
    Stores stores() const;  // all of them, for a view's context

    // The few writes the views, panels and shell make in place.
    void setFocusedPanelId(std::optional<std::string> panelId);  // a pane's click or tab
    void setPanelCwd(const std::string& panelId, const std::string& location);  // a browser's address
    // The queue panel's in-place edits; nothing happens while the queue has no policy.
    void setQueueSandboxEnforcement(EnforcementLevelDTO enforcement);
    void setQueueSandboxAllowNetwork(bool allow);
    void clearNotifications();
    void clearClosedWorkspaces();  // the sidebar's "Clear" of the history
    // The panel's saved text when there is some, removed as it is handed out: a terminal replays it once.
    std::optional<std::string> takeSavedScrollback(const std::string& panelId);
    // What a sandbox lacks on this system (the kernel's or the launcher's gaps), a line each, as
    // the oversight services found out from the launcher; the sandbox policies store keeps it.
    void setSandboxMissingProtections(std::vector<std::string> missing);

    // Sandbox policies, edited in place. The per-workspace edits change nothing when the
    // workspace has no policy and signal nothing; shells already running keep the policy
    // they started with. The queue's policy, once switched on or off, stays present.
    // "permissive" and "strict", exactly so written, choose those levels; any other text enforcing.
    void sandboxSetEnforcement(const std::string& workspaceId, const std::string& level);
    void sandboxSetNetwork(const std::string& workspaceId, bool allow);
    // Appended as given, duplicates included.
    void sandboxAllowPath(const std::string& workspaceId, const std::string& path, bool writable);
    void sandboxDenyPath(const std::string& workspaceId, const std::string& path);
    // Replaces the queue's policy by the default one: rooted at the "queue-working-dir"
    // configuration value when set (any text, also empty), else at "~/kessa-tasks"; no network.
    void queueSandboxEnable();
    // Clears `enabled` and keeps the rest; before any enable, stores a disabled blank policy.
    void queueSandboxDisable();

    // What the controller was given or fixed at its start, and the handlers the shell installs.
    ffi::KessaBridgeProtocol* coreLibrary() const;  // null when the facade could not be built
    base::Timestamp appLaunchDate() const;
    // "kessa/run/kessa.sock" under the per-user application folder, computed once.
    const std::string& ipcSocketPath();
    // What the session save asks for each terminal panel's text, set by the window's workspace
    // view; a later window's view takes the place of an earlier one's.
    using ScrollbackProvider =
        std::function<std::optional<std::string>(const std::string& workspaceId, const std::string& panelId)>;
    void setScrollbackProvider(ScrollbackProvider provider);

private:
    friend std::shared_ptr<CoreBridge> createCoreBridge(const std::optional<std::string>&, CoreBridgeParts);
    CoreBridge(const std::optional<std::string>& configPath, CoreBridgeParts parts);

    void requireMainThread(const char* operation) const { mainThread_.require(operation); }
    // A store handed out for reading, on the main thread only.
    template <class Store>
    const Store& readOnMainThread(const Store& store, const char* operation) const {
        requireMainThread(operation);
        return store;
    }
    void recordEvent(std::string eventType, AuditSeverityDTO severity, std::string workspaceId,
                     std::optional<std::string> panelId, std::string description,
                     const base::json::OrderedJson& metadata);
    std::filesystem::path sessionFileURL() const;
    // The state a save writes, copied on the main loop, each terminal panel's text from `texts`;
    // what it gives makes the file's content from that copy, on the writer's worker.
    std::function<base::json::OrderedJson()> sessionSnapshot(const ScrollbackProvider& texts);
    SessionWriter& sessionWriter();
    // The timer's save taking the state a few milliseconds per turn of the main loop; gives
    // whether it has more to take.
    struct SessionGather;
    bool gatherSessionTexts();
    // Its next turn, a millisecond after this one ends.
    void nextGatherTurn();
    // A sandbox switched or its policy changed: the session is saved now, not at the next timer.
    void saveConfinementNow();
    // A timer's save has landed: the faults store and the notifications hear of it.
    void sessionWritten(const std::filesystem::path& file, const std::optional<std::string>& error);
    void appendToQueueHistory(const QueueEntryInfoDTO& entry);
    MainThread mainThread_{"CoreBridge"};
    WorkspaceStore workspaces_;
    ScrollbackProvider scrollbackProvider_;
    const base::Timestamp appLaunchDate_;
    Configuration configuration_;
    TerminalFontSize terminalFontSize_{configuration_};
    std::unique_ptr<ffi::KessaBridgeProtocol> coreLibrary_;
    SandboxPolicies sandboxPolicies_;
    AgentQueue queue_{[this](const QueueEntryInfoDTO& entry) { appendToQueueHistory(entry); }};
    Notifications notifications_;
    WriteFaults writeFaults_;
    GitRunner gitRunner_;
    std::function<std::shared_ptr<const ProgramConfinement>()> gitConfinement_;
    SandboxPlanCommand sandboxPlanCommand_;
    // Workspaces with a launcher run for their plan out, and those asked again meanwhile.
    std::set<std::string> planRuns_, planRunsAgain_;
    ProjectCosts costs_;
    AuditLog auditLog_;
    std::optional<std::string> ipcSocketPath_;
    std::shared_ptr<IpcServer> ipcServer_;
    std::shared_ptr<SessionWriter> sessionWriter_;  // made at the first save
    std::shared_ptr<SessionGather> sessionGather_;  // the timer's save being taken, what the last took
    std::shared_ptr<QueueHistoryWriter> queueHistoryWriter_;  // made at the first record
    // None: the search from the running program. A shared_ptr fixes its deleter where it is made,
    // so a file of this library that never sets one needs no complete core type to drop it.
    std::shared_ptr<const core::LauncherSearch> sandboxLauncherSearch_;
};

}  // namespace kessa::app::controller
