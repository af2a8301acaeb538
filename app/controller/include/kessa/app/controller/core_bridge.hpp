#pragma once
// CoreBridge: the application's one state controller. It holds everything the user sees
// (workspaces and their pane trees, focus, panel directories, configuration, notifications, the
// agent queue, the audit log, sandbox policies, caches) and reports each change to one delegate.
// It is main-thread state without a lock: every operation and accessor checks the thread, and
// work done elsewhere comes back through runInBackground before it touches anything here.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kessa/app/controller/core_bridge_delegate.hpp"
#include "kessa/app/controller/main_thread.hpp"
#include "kessa/app/controller/records.hpp"
#include "kessa/app/controller/split_node.hpp"
#include "kessa/base/time.hpp"

namespace kessa::app::ffi {
class KessaBridgeProtocol;
}

namespace kessa::app::controller {

class IpcServer;
struct CoreBridgeTestAccess;

class CoreBridge : public std::enable_shared_from_this<CoreBridge> {
public:
    // The last split or pane close.
    struct PaneAction {
        enum class Kind { split, close };
        Kind kind;
        std::string panelId;  // the split's new panel, or the panel whose pane was closed
        std::optional<SplitOrientationDTO> orientation;  // none for a close
    };
    // Branch and dirty state of the git working tree at one directory.
    struct GitInfo {
        std::optional<std::string> branch;
        bool dirty = false;
    };
    using FacadeFactory =
        std::function<std::unique_ptr<ffi::KessaBridgeProtocol>(const std::optional<std::string>& configPath)>;

    // Made on the main thread. The core facade is built through the binding; when that fails the
    // controller runs without it. Records the "AppLaunched" event.
    static std::shared_ptr<CoreBridge> create(const std::optional<std::string>& configPath = std::nullopt);
    static std::shared_ptr<CoreBridge> create(const std::optional<std::string>& configPath, FacadeFactory makeFacade);
    // Releases the facade; saves nothing and stops no server (the shell does both on quitting).
    ~CoreBridge();
    CoreBridge(const CoreBridge&) = delete;
    CoreBridge& operator=(const CoreBridge&) = delete;

    // Workspaces.
    WorkspaceInfoDTO createWorkspace(const std::string& title, const std::string& cwd);
    std::optional<WorkspaceInfoDTO> activeWorkspace() const;
    bool selectWorkspace(const std::string& id);
    bool renameWorkspace(const std::string& id, const std::string& title);
    bool closeWorkspace(const std::string& id);  // always true
    // Throws ControllerError when no closed workspace has the id.
    WorkspaceInfoDTO historyReopen(const std::string& id);

    // Panes and focus in the active workspace.
    SplitResultDTO splitTerminal(SplitOrientationDTO orientation);
    SplitResultDTO splitBrowser(const std::string& url, SplitOrientationDTO orientation);
    void closePane();
    bool closePanel(const std::string& panelId);
    bool reorderPanel(const std::string& panelId, std::int64_t newIndex);
    void focusPanelAtOffset(std::int64_t offset);
    std::optional<PanelInfoDTO> focusedPanel() const;

    // Panel directories and locations.
    void updatePanelCwd(const std::string& workspaceId, const std::string& panelId, const std::string& cwd);
    std::vector<PanelLocationInfo> panelLocations(const std::string& workspaceId) const;

    // Configuration.
    double configFontSize() const;

    // Notifications: newest first, at most 1,000, ids counted from "1" and never reused.
    void postNotification(const std::string& workspaceId, const std::string& title, const std::string& body,
                          NotifyUrgencyDTO urgency);
    void markAllNotificationsRead();

    // The in-memory audit log's one append rule: at most 10,000 events, the oldest dropped.
    void appendAuditEvent(AuditEventInfoDTO event);

    // Reads, and the few writes the views, panels and shell may make.
    const std::vector<WorkspaceInfoDTO>& workspaces() const;
    const std::optional<std::string>& activeWorkspaceId() const;
    const std::optional<std::string>& focusedPanelId() const;
    void setFocusedPanelId(std::optional<std::string> panelId);
    const std::map<std::string, std::string>& panelCwds() const;
    void setPanelCwd(const std::string& panelId, const std::string& location);  // a browser's address
    const std::map<std::string, std::string>& configStore() const;
    void setConfigValue(const std::string& key, const std::string& value);
    const std::map<std::string, double>& workspaceCosts() const;
    void setWorkspaceCost(const std::string& workspaceId, double costUsd);
    ffi::KessaBridgeProtocol* coreLibrary() const;  // null when the facade could not be built
    const std::map<std::string, SandboxInfoDTO>& sandboxPolicies() const;
    const std::optional<SandboxInfoDTO>& queueSandboxPolicy() const;
    // The queue panel's in-place edits; nothing happens while the queue has no policy.
    void setQueueSandboxEnforcement(EnforcementLevelDTO enforcement);
    void setQueueSandboxAllowNetwork(bool allow);
    const std::vector<QueueEntryInfoDTO>& queueEntries() const;
    const std::deque<NotificationInfoDTO>& notifications() const;
    void clearNotifications();
    const std::map<std::string, ProjectCostDTO>& costCache() const;
    const std::deque<AuditEventInfoDTO>& auditEvents() const;
    std::int64_t auditFlushedCount() const;
    // "kessa/run/kessa.sock" under the per-user application folder, computed once.
    const std::string& ipcSocketPath();

    // Open to the rest of the application.
    std::weak_ptr<CoreBridgeDelegate> delegate;
    std::map<std::string, SplitNode> splitTrees;                   // workspace id -> pane tree
    std::map<std::string, std::string> panelAgents;                // panel id -> coding agent running in it
    bool credentialsStale = false;
    std::map<std::string, std::vector<std::uint16_t>> workspacePorts;  // workspace id -> listening ports
    std::vector<ClosedWorkspaceDTO> closedWorkspaces;              // newest first, at most 20 after a close
    std::function<std::optional<std::string>(const std::string& panelId)> scrollbackProvider;
    std::map<std::string, std::string> panelScrollback;            // panel id -> saved terminal text to replay
    const base::Timestamp appLaunchDate;
    std::optional<PaneAction> lastPaneAction;
    std::function<void(AuditSeverityDTO severity, const std::string& title, const std::string& message)>
        onSecurityAlert;

private:
    friend struct CoreBridgeTestAccess;
    explicit CoreBridge(const std::optional<std::string>& configPath, const FacadeFactory& makeFacade);

    void requireMainThread(const char* operation) const { mainThread_.require(operation); }
    void recordEvent(std::string eventType, AuditSeverityDTO severity, std::string workspaceId,
                     std::optional<std::string> panelId, std::string description,
                     const base::json::OrderedJson& metadata);
    const SplitNode* activeTree() const;
    // The focused panel as the active tree holds it; none when any of the three is missing.
    std::optional<PanelInfoDTO> focusedPanelInActiveTree() const;
    void storeActiveTree(SplitNode tree);
    void tellPaneLayoutChanged() const;
    // Splits the focused panel's leaf: it stays first, `newPanel` comes second and takes the focus.
    void insertBeside(const PanelInfoDTO& focused, SplitOrientationDTO orientation, PanelInfoDTO newPanel);

    MainThread mainThread_{"CoreBridge"};
    std::vector<WorkspaceInfoDTO> workspaces_;
    std::optional<std::string> activeWorkspaceId_;
    std::optional<std::string> focusedPanelId_;
    std::map<std::string, std::string> panelCwds_;  // terminal: current directory; browser: current address
    std::map<std::string, std::string> configStore_;
    std::map<std::string, double> workspaceCosts_;
    std::optional<TokenLimitsDTO> cachedTokenLimits_;
    std::optional<base::Timestamp> tokenLimitsFetchedAt_;
    std::unique_ptr<ffi::KessaBridgeProtocol> coreLibrary_;
    std::map<std::string, SandboxInfoDTO> sandboxPolicies_;
    std::optional<SandboxInfoDTO> queueSandboxPolicy_;
    std::vector<QueueEntryInfoDTO> queueEntries_;
    std::deque<NotificationInfoDTO> notifications_;
    std::int64_t nextNotificationId_ = 1;
    bool keychainAccessConsented_ = false;
    bool keychainAccessFailed_ = false;
    std::int64_t consecutiveAuthFailures_ = 0;
    std::set<std::string> seenPromptUuids_;
    std::map<std::string, GitInfo> gitInfoCache_;  // directory -> git state
    bool gitRefreshInFlight_ = false;
    std::map<std::string, ProjectCostDTO> costCache_;  // directory -> cost
    std::deque<AuditEventInfoDTO> auditEvents_;        // oldest first
    std::int64_t auditFlushedCount_ = 0;               // how many of auditEvents_ are on disk
    std::optional<std::string> ipcSocketPath_;
    std::shared_ptr<IpcServer> ipcServer_;
};

}  // namespace kessa::app::controller
