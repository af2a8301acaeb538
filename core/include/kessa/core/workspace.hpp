#pragma once
// Workspace: one named working directory with its pane layout, the panels its panes show, the
// focused pane and its sandbox policy. WorkspaceManager: the ordered list of workspaces with one
// active workspace.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kessa/base/result.hpp"
#include "kessa/base/uuid.hpp"
#include "kessa/core/error.hpp"
#include "kessa/core/notification.hpp"
#include "kessa/core/pane.hpp"
#include "kessa/core/panel.hpp"
#include "kessa/core/sandbox_policy.hpp"
#include "kessa/core/snapshot.hpp"

namespace kessa::core {

// What a split made: the new pane and the new panel it holds.
struct NewPane {
    base::Uuid pane_id;
    base::Uuid panel_id;
    friend bool operator==(const NewPane&, const NewPane&) = default;
};

// Data the sidebar shows beside a workspace. The core keeps it empty: nothing here reads,
// changes or saves it; the application gathers what its sidebar shows on its own side.
enum class StatusStyle { Normal, Success, Warning, Error };
enum class AgentStatus { None, Idle, Working, Waiting };
struct StatusEntry {
    std::string label;
    std::string value;
    StatusStyle style = StatusStyle::Normal;
};
struct PanelSidebarInfo {
    std::string title;
    std::optional<std::string> cwd;
    bool has_activity = false;
};
struct SidebarMetadata {
    std::vector<StatusEntry> status;
    std::vector<std::uint16_t> ports;
    std::optional<std::string> git_branch;
    std::optional<std::string> pull_request;
    std::optional<double> cost_usd;
    std::optional<std::uint64_t> tokens;
    std::map<base::Uuid, PanelSidebarInfo> panels;
    AgentStatus agent = AgentStatus::None;
};

struct Workspace {
    base::Uuid id;
    std::string title;
    std::string cwd;  // new terminal panels start here
    std::optional<std::string> tag;
    SplitTree split_tree;
    std::map<base::Uuid, PanelInfo> panels;  // every panel the tree shows, by id
    base::Uuid focused_pane_id;
    NotificationStore notifications;  // empty at creation and at restoration
    SidebarMetadata sidebar;
    SandboxPolicy sandbox_policy;

    // A new workspace: one pane holding one terminal panel in `cwd`, focused; the default policy.
    static Workspace create(std::string title, std::string cwd);
    // Rebuilds a saved workspace; a focused pane that is not in the tree becomes the first pane.
    static Workspace restore_from_snapshot(const WorkspaceSnapshot& snapshot);
    // The saved form: panels in map order, no scrollback, browsers with their location as URL.
    WorkspaceSnapshot to_snapshot() const;

    // Split the focused pane with a new panel; the new pane comes second, the focus stays. A failed
    // split changes nothing.
    base::Result<NewPane, CoreError> split_terminal(Orientation orientation);
    base::Result<NewPane, CoreError> split_browser(std::string url, Orientation orientation);
    // Appends a browser panel to the focused pane and selects it; answers its id.
    base::Result<base::Uuid, CoreError> add_browser_to_focused_pane(std::string url);

    // Removes the pane and its panels; the focus moves to the first pane when it was on this one.
    base::Result<void, CoreError> close_pane(base::Uuid pane);
    // Removes the panel; answers true when its pane was left without panels. An emptied pane is
    // closed unless it is the only one, which stays, empty and focused.
    base::Result<bool, CoreError> close_panel(base::Uuid pane, base::Uuid panel);

    // Cycle the tabs of the focused pane; the answer is the panel now selected.
    std::optional<base::Uuid> next_panel();
    std::optional<base::Uuid> prev_panel();
    // Selects a panel of the focused pane; false for any other panel.
    bool select_panel(base::Uuid panel);
    // The selected panel of the focused pane, or none (as after the pane's last panel was closed).
    const PanelInfo* focused_panel() const;
    std::optional<base::Uuid> pane_for_panel(base::Uuid panel) const { return split_tree.pane_for_panel(panel); }
    std::size_t pane_count() const { return split_tree.pane_count(); }
    // Move the focus through the panes in tree order, wrapping around.
    void focus_next_pane();
    void focus_prev_pane();

private:
    base::Result<NewPane, CoreError> split_with(PanelInfo panel, Orientation orientation);
    void focus_first_pane_if(base::Uuid closed);
    std::optional<base::Uuid> cycle_panel(bool forward);
};

class WorkspaceManager {
public:
    // Appends a new workspace and makes it active.
    Workspace& create(std::string title, std::string cwd);
    // Appends the workspace and makes it active.
    Workspace& add(Workspace workspace);
    // Removes the workspace. The active workspace stays active; when it is the one removed, its
    // successor (or else the new last one) becomes active.
    std::optional<Workspace> close_by_id(base::Uuid id);
    bool select_by_id(base::Uuid id);
    Workspace* get_mut(base::Uuid id);
    const Workspace* get(base::Uuid id) const;

    // The workspace at the active index, or none when the index lies outside the list.
    Workspace* active();
    const Workspace* active() const;
    std::size_t active_index() const { return active_index_; }
    std::span<Workspace> workspaces() { return workspaces_; }
    std::span<const Workspace> workspaces() const { return workspaces_; }

    // The session as saved: every workspace in list order and the active one's id.
    AppSnapshot to_snapshot() const;

private:
    std::vector<Workspace>::iterator find(base::Uuid id);

    std::vector<Workspace> workspaces_;
    std::size_t active_index_ = 0;
};

}  // namespace kessa::core
