#pragma once
// WorkspaceStore: the workspaces and what is kept for each of them and their panels: the list,
// the active workspace, the focused panel, the pane trees, the panels' folders, agents and saved
// text, the workspaces' listening ports, the git state of the folders and the history of closed
// workspaces. Owned by CoreBridge and changed on its thread only; each change is signalled on its
// topic once it is complete.
// Invariants: the history holds at most kMaxClosed workspaces after a close, newest first; a split
// puts the new pane beside the focused one and focuses it; after a pane close or a focus move the
// focus names a panel of the active tree; folders, ports and agents are stored and signalled only
// when they change; one git refresh runs at a time.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kessa/app/controller/git_info.hpp"
#include "kessa/app/controller/records.hpp"
#include "kessa/app/controller/split_node.hpp"
#include "kessa/app/controller/topic_signal.hpp"

namespace kessa::app::controller {

// The last split or pane close.
struct PaneAction {
    enum class Kind { split, close };
    Kind kind;
    std::string panelId;  // the split's new panel, or the panel whose pane was closed
    std::optional<SplitOrientationDTO> orientation;  // none for a close
};

class WorkspaceStore {
public:
    static constexpr std::size_t kMaxClosed = 20;

    const std::vector<WorkspaceInfoDTO>& list() const { return list_; }
    const WorkspaceInfoDTO* find(const std::string& id) const;
    const std::optional<std::string>& activeId() const { return activeId_; }
    // The active workspace; the first one while none is chosen.
    const WorkspaceInfoDTO* activeWorkspace() const;
    const std::optional<std::string>& focusedPanelId() const { return focusedPanelId_; }
    const std::map<std::string, SplitNode>& trees() const { return trees_; }  // workspace id -> pane tree
    const SplitNode* tree(const std::string& workspaceId) const;
    const SplitNode* activeTree() const;
    // The focused panel as the active tree holds it; none when any of the three is missing.
    std::optional<PanelInfoDTO> focusedPanelInActiveTree() const;
    // The same, except that with nothing focused it is the active tree's first panel.
    std::optional<PanelInfoDTO> focusedPanel() const;
    // Terminal: its current directory; browser: its current address.
    const std::map<std::string, std::string>& panelCwds() const { return panelCwds_; }
    // A panel's entry in panelCwds, else its location.
    const std::string& panelDirectory(const PanelInfoDTO& panel) const;
    // Every panel's directory, over all workspaces.
    std::set<std::string> allPanelDirectories() const;
    // Each panel of the workspace in tree order with its directory's cached git state.
    std::vector<PanelLocationInfo> panelLocations(const std::string& workspaceId) const;
    const std::vector<ClosedWorkspaceDTO>& closed() const { return closed_; }  // newest first
    const std::map<std::string, std::string>& savedScrollback() const { return savedScrollback_; }
    const std::map<std::string, std::vector<std::uint16_t>>& ports() const { return ports_; }
    const std::map<std::string, std::string>& panelAgents() const { return panelAgents_; }  // panel id -> agent
    const std::map<std::string, GitInfo>& gitInfo() const { return gitInfo_; }  // directory -> git state
    const std::optional<PaneAction>& lastPaneAction() const { return lastPaneAction_; }

    ConnectOnly<void()> signalListChanged() const { return ConnectOnly<void()>(listChanged_); }
    ConnectOnly<void(const std::string&)> signalActiveChanged() const {  // the new id, "" when none
        return ConnectOnly<void(const std::string&)>(activeChanged_);
    }
    ConnectOnly<void(const std::string&)> signalPaneLayoutChanged() const {  // workspace id
        return ConnectOnly<void(const std::string&)>(paneLayoutChanged_);
    }
    ConnectOnly<void()> signalSidebarMetadataChanged() const { return ConnectOnly<void()>(sidebarMetadataChanged_); }

    // Workspaces. A new one holds one terminal, `panelId`, in its folder; it becomes active with
    // that terminal focused, signalled as an active-workspace change, then a list change.
    void add(WorkspaceInfoDTO workspace, const std::string& panelId);
    // Makes a listed workspace active with its first panel focused; false for an unknown id.
    bool select(const std::string& id);
    bool rename(const std::string& id, const std::string& title);  // a list change
    // Removes the workspace with its tree and its panels' folders and agents, and puts it at the
    // front of the history with `sandbox`, the policy it is confined by (none when it is not).
    // Closing the active one makes the first remaining one active.
    void close(std::string id, std::optional<SandboxInfoDTO> sandbox = std::nullopt);
    // Removes the workspace from the history and gives it, signalling nothing: reopening it
    // creates a workspace, which is signalled.
    std::optional<ClosedWorkspaceDTO> takeClosed(const std::string& id);
    void clearClosed();
    // A workspace as the session file gives it.
    struct Saved {
        WorkspaceInfoDTO info;
        std::map<std::string, std::string> cwds;        // panel id -> folder or address
        std::map<std::string, std::string> scrollback;  // panel id -> text to replay
        SplitNode tree;
    };
    // Adds saved workspaces after the present ones; a saved history replaces the present one.
    // The workspace `activeId` names becomes active, else the first one, with its first panel
    // focused. `beforeSignals` runs once all is stored, before the list and active-workspace
    // signals (the caller's audit events and other topics come first).
    void restore(std::optional<std::vector<ClosedWorkspaceDTO>> closed, std::vector<Saved> saved,
                 const std::string& activeId, const std::function<void()>& beforeSignals);

    // Panes of the active workspace; each signals a pane layout change of it, or gives false and
    // changes nothing. `focused` is focusedPanelInActiveTree().
    void splitTerminal(const PanelInfoDTO& focused, SplitOrientationDTO orientation, const std::string& panelId,
                       const std::string& directory);
    void splitBrowser(const PanelInfoDTO& focused, SplitOrientationDTO orientation, const std::string& panelId,
                      const std::string& url);
    // The folder a terminal split off `focused` starts in: its own, else the active workspace's,
    // else the home folder.
    std::string directoryForSplit(const PanelInfoDTO& focused) const;
    // Closes the focused panel's pane; the last pane of a workspace stays, yet the close is
    // noted and signalled. False when nothing is focused.
    bool closePane();
    bool closePanel(std::string panelId);  // also drops the panel's folder and agent
    bool reorderPanel(const std::string& panelId, std::int64_t newIndex);  // swaps two panels
    bool focusPanelAtOffset(std::int64_t offset);  // wraps around both ways
    void setFocusedPanelId(std::optional<std::string> panelId) { focusedPanelId_ = std::move(panelId); }

    // Sidebar metadata; each gives whether it changed, and then signalled, anything.
    // A terminal's directory; for the focused panel it becomes its workspace's folder too.
    bool setPanelDirectory(const std::string& workspaceId, const std::string& panelId, std::string directory);
    bool setPanelLocation(const std::string& panelId, const std::string& location);  // a browser's address
    bool setPorts(const std::string& workspaceId, const std::vector<std::uint16_t>& ports);
    // Each panel's agent, or none to remove its entry; one signal for all.
    bool setPanelAgents(const std::vector<std::pair<std::string, std::optional<std::string>>>& agents);
    // False while a refresh runs; the caller then starts none. `completion` (may be empty) runs
    // once the running refresh's result is stored.
    bool beginGitRefresh(std::function<void()> completion = {});
    bool finishGitRefresh(std::map<std::string, GitInfo> info);
    // The panel's saved text when there is some, removed as it is handed out.
    std::optional<std::string> takeSavedScrollback(const std::string& panelId);
    // Text for the panel's terminal to show before its shell starts, after any saved there.
    void keepTextForPanel(const std::string& panelId, const std::string& text);

private:
    void storeActiveTree(SplitNode tree);
    void insertBeside(const PanelInfoDTO& focused, SplitOrientationDTO orientation, PanelInfoDTO newPanel);
    void signalPaneLayout();

    std::vector<WorkspaceInfoDTO> list_;
    std::optional<std::string> activeId_;
    std::optional<std::string> focusedPanelId_;
    std::map<std::string, SplitNode> trees_;
    std::map<std::string, std::string> panelCwds_;
    std::map<std::string, std::string> panelAgents_;
    std::map<std::string, std::string> savedScrollback_;
    std::map<std::string, std::vector<std::uint16_t>> ports_;
    std::vector<ClosedWorkspaceDTO> closed_;
    std::map<std::string, GitInfo> gitInfo_;
    bool gitRefreshInFlight_ = false;
    std::vector<std::function<void()>> gitRefreshWaiters_;
    std::optional<PaneAction> lastPaneAction_;
    mutable sigc::signal<void()> listChanged_;
    mutable sigc::signal<void(const std::string&)> activeChanged_;
    mutable sigc::signal<void(const std::string&)> paneLayoutChanged_;
    mutable sigc::signal<void()> sidebarMetadataChanged_;
};

}  // namespace kessa::app::controller
