#pragma once
// WorkspaceStore: the workspaces, one record each (what the list shows of it, its pane tree, its
// panels' folders, agents and saved text, its listening ports, the git state of its folders and
// the cost the session file carries), the active workspace, the focused panel and the history of
// closed workspaces. Owned by CoreBridge and changed on its thread only; each change is signalled
// on its topic once it is complete.
// Invariants: a closed workspace leaves nothing behind but its history entry: its record goes
// whole; the history holds at most kMaxClosed workspaces after a close, newest first; a split
// puts the new pane beside the focused one and focuses it; after a pane close or a focus move the
// focus names a panel of the active tree; folders, ports and agents are stored and signalled only
// when they change; one git refresh runs at a time.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <ranges>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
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

// What a workspace keeps for one of its panels.
struct PanelRecord {
    std::optional<std::string> directory;  // terminal: its current folder; browser: its address
    std::optional<std::string> agent;      // the agent running in its shell
    std::optional<std::string> savedText;  // the session file's text, until the terminal replays it
    friend bool operator==(const PanelRecord&, const PanelRecord&) = default;
};

// Everything kept for one workspace.
struct WorkspaceRecord {
    WorkspaceInfoDTO info;
    SplitNode tree;
    std::map<std::string, PanelRecord> panels;  // panel id -> its entries; a closed pane's stay
    std::optional<std::vector<std::uint16_t>> ports;  // none until the first scan
    std::map<std::string, GitInfo> git;  // its panels' folders -> their git state, as the last refresh found it
    std::optional<double> cost;          // the figure the session file carries, above 0
};

class WorkspaceStore {
public:
    static constexpr std::size_t kMaxClosed = 20;

    // The workspaces in display order, as the list shows them.
    auto list() const { return std::views::transform(records_, &WorkspaceRecord::info); }
    const std::vector<WorkspaceRecord>& records() const { return records_; }
    const WorkspaceRecord* record(const std::string& id) const;
    // The workspace's place in the list; none when it is not listed.
    std::optional<std::size_t> position(const std::string& id) const;
    const WorkspaceInfoDTO* find(const std::string& id) const;
    const std::optional<std::string>& activeId() const { return activeId_; }
    // The active workspace; the first one while none is chosen.
    const WorkspaceInfoDTO* activeWorkspace() const;
    const std::optional<std::string>& focusedPanelId() const { return focusedPanelId_; }
    const SplitNode* tree(const std::string& workspaceId) const;
    const SplitNode* activeTree() const;
    // The focused panel as the active tree holds it; none when any of the three is missing.
    std::optional<PanelInfoDTO> focusedPanelInActiveTree() const;
    // The same, except that with nothing focused it is the active tree's first panel.
    std::optional<PanelInfoDTO> focusedPanel() const;
    // The panel's stored folder (terminal) or address (browser); none before one is known.
    const std::string* storedDirectory(const std::string& panelId) const;
    // The panel's stored folder or address, else its location.
    const std::string& panelDirectory(const PanelInfoDTO& panel) const;
    // The same for a panel of `record`'s tree, read from the record itself: for a walk over every
    // workspace, where a lookup through the panel's id for each would cost more than the walk.
    static const std::string& panelDirectory(const WorkspaceRecord& record, const PanelInfoDTO& panel);
    const std::string* panelAgent(const std::string& panelId) const;  // none without an agent
    const std::vector<std::uint16_t>* ports(const std::string& workspaceId) const;  // none before a scan
    // Gathered from the records, panel id -> entry, over all workspaces: copies for a whole view.
    std::map<std::string, std::string> panelCwds() const;
    std::map<std::string, std::string> panelAgents() const;
    std::map<std::string, std::string> savedScrollback() const;
    // Every panel's directory, over all workspaces.
    std::set<std::string> allPanelDirectories() const;
    // Each panel of the workspace in tree order with its directory's cached git state.
    std::vector<PanelLocationInfo> panelLocations(const std::string& workspaceId) const;
    const std::vector<ClosedWorkspaceDTO>& closed() const { return closed_; }  // newest first
    const std::optional<PaneAction>& lastPaneAction() const { return lastPaneAction_; }

    ConnectOnly<void()> signalListChanged() const { return ConnectOnly<void()>(listChanged_); }
    // Where the list changed, as a list model says it: at `position`, `removed` workspaces went and
    // `added` came (records()[position, position + added)). Emitted first, before the list change
    // and any change of the active workspace that comes with it.
    using SplicedSignature = void(std::size_t position, std::size_t removed, std::size_t added);
    ConnectOnly<SplicedSignature> signalListSpliced() const { return ConnectOnly<SplicedSignature>(listSpliced_); }
    ConnectOnly<void(const std::string&)> signalActiveChanged() const {  // the new id, "" when none
        return ConnectOnly<void(const std::string&)>(activeChanged_);
    }
    ConnectOnly<void(const std::string&)> signalPaneLayoutChanged() const {  // workspace id
        return ConnectOnly<void(const std::string&)>(paneLayoutChanged_);
    }
    ConnectOnly<void()> signalSidebarMetadataChanged() const { return ConnectOnly<void()>(sidebarMetadataChanged_); }
    // A workspace whose shells are to start again (workspace id): the views that run them do so.
    ConnectOnly<void(const std::string&)> signalShellsRestarted() const {
        return ConnectOnly<void(const std::string&)>(shellsRestarted_);
    }

    // Workspaces. A new one holds one terminal, `panelId`, in its folder; it becomes active with
    // that terminal focused, signalled as an active-workspace change, then a list change.
    void add(WorkspaceInfoDTO workspace, const std::string& panelId);
    // Makes a listed workspace active with its first panel focused; false for an unknown id.
    bool select(const std::string& id);
    bool rename(const std::string& id, const std::string& title);  // a list change
    // Asks for the listed workspace's shells to start again, in place: its record (tree, panels,
    // browsers' addresses) stays as it is. False for an unknown id.
    bool restartShells(const std::string& id);
    // Drops the workspace's record whole and puts it at the front of the history with `sandbox`,
    // the policy it is confined by (none when it is not). Closing the active one makes the first
    // remaining one active.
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
        std::optional<double> cost = std::nullopt;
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
    // Closes the focused panel's pane, dropping the panel's folder and agent; the last pane of a
    // workspace stays, yet the close is noted and signalled. False when nothing is focused.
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
    // The empty list for each of the workspaces (which run no shell); one signal for them all.
    bool clearPorts(const std::vector<std::string>& workspaceIds);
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
    // The figure the session file carries for the workspace: `cost` when above 0, which is kept
    // for the saves after it; else the one kept before; none when there is neither.
    std::optional<double> keepCost(const std::string& workspaceId, double cost);

private:
    WorkspaceRecord* findRecord(const std::string& id);
    WorkspaceRecord* activeRecord();
    // The record holding the panel, through the index; none for an unknown panel.
    WorkspaceRecord* ownerOf(const std::string& panelId);
    const WorkspaceRecord* ownerOf(const std::string& panelId) const;
    void index(const WorkspaceRecord& record, const std::string& panelId);
    void indexPositions();  // positions_ anew, from records_
    void storeActiveTree(SplitNode tree);
    void insertBeside(const PanelInfoDTO& focused, SplitOrientationDTO orientation, PanelInfoDTO newPanel);
    void signalPaneLayout();
    void forgetActivePanel(const std::string& panelId);  // its folder, agent and saved text

    std::vector<WorkspaceRecord> records_;  // display order
    // Workspace id -> its place in records_ (the first one's, should a file repeat an id): every
    // lookup by id goes through it, as a walk over thousands of records for each would add up to
    // seconds over a metadata tick or a save.
    std::unordered_map<std::string, std::size_t> positions_;
    // Panel id -> the id of the workspace whose record holds it: an index into records_, kept
    // with them, so that a panel's report finds its record without a walk over all of them.
    std::map<std::string, std::string> panelOwners_;
    std::optional<std::string> activeId_;
    std::optional<std::string> focusedPanelId_;
    std::vector<ClosedWorkspaceDTO> closed_;
    bool gitRefreshInFlight_ = false;
    std::vector<std::function<void()>> gitRefreshWaiters_;
    std::optional<PaneAction> lastPaneAction_;
    mutable sigc::signal<void()> listChanged_;
    mutable sigc::signal<SplicedSignature> listSpliced_;
    mutable sigc::signal<void(const std::string&)> activeChanged_;
    mutable sigc::signal<void(const std::string&)> paneLayoutChanged_;
    mutable sigc::signal<void()> sidebarMetadataChanged_;
    mutable sigc::signal<void(const std::string&)> shellsRestarted_;
};

}  // namespace kessa::app::controller
