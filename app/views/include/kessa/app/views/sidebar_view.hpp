#pragma once
// SidebarView: the left column of the main window. Expanded: a header ("Workspaces" and three
// buttons), the list of workspaces and the "Recently closed" list; collapsed: a strip of round
// avatars. Every change goes to CoreBridge; the view follows the stores it shows: a change of the
// list reloads it and the history at once, a change of the active workspace moves the mark, a
// change of one workspace (its panes, its sandbox policy) refreshes its row, and what all rows
// show (directories, git state, agents, ports, unread notifications, costs and their scope)
// refreshes them once on the next main-loop turn. The list makes row widgets only for the rows in
// sight, so thousands of workspaces cost what a screenful does.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtkmm/box.h>

#include "kessa/app/controller/records.hpp"
#include "kessa/app/controller/stores.hpp"
#include "kessa/app/views/topic_refresh.hpp"
#include "kessa/base/time.hpp"

namespace Gtk {
class Button;
class Label;
class ListItem;
class ListView;
class PopoverMenu;
class ScrolledWindow;
class SingleSelection;
class StringList;
}  // namespace Gtk

namespace kessa::app::controller {
class CoreBridge;
}

namespace kessa::app::views {

class WorkspaceRowView;

class SidebarView : public Gtk::Box {
public:
    SidebarView(controller::CoreBridge& bridge, controller::Stores stores);
    ~SidebarView() override;

    // Re-reads the workspaces: the same ids in the same order reconfigure the shown rows in place;
    // anything else makes the shown rows anew, selects the active one and rebuilds the history.
    void reloadWorkspaces();
    // How many times the rows were reloaded, for whatever reason.
    int reloads() const { return changes_.refreshes(); }
    // Rebuilds the closed-workspace list (hidden, 0 high, when there is none).
    void reloadHistory();
    // Moves the active-row colour and the selection to `id`.
    void updateActiveWorkspace(const std::string& id);
    // Expanded layout or avatar strip; the main window animates the width.
    void setCollapsed(bool collapsed);
    bool collapsed() const { return isCollapsed; }

    // Set by the main window.
    std::function<void()> onToggleSidebar;
    std::function<void(std::uint16_t port, bool shift)> onPortClick;
    // Restarts a workspace's terminals after its sandbox was switched.
    std::function<void(const std::string& workspaceId)> onForceRebuildWorkspace;
    // Tests pick the folder the chooser would give (none: cancelled) instead of showing it.
    std::function<std::optional<std::string>()> folderChooserOverride;

    // Actions of the buttons, menu items and gestures. The menu actions work on `clickedRow`.
    void collapseClicked();
    void addWorkspaceClicked();
    void openFolderClicked();
    void clearHistoryClicked();
    void historyEntryClicked(const std::string& closedId);
    void avatarClicked(int index);
    void renameWorkspace();
    void toggleSandboxMenu();
    void closeWorkspaceMenu();

    // What the view shows, for the window and its tests to look at.
    const std::vector<controller::WorkspaceInfoDTO>& shownWorkspaces() const { return workspaces; }
    // The row widget of row `index`; null past the end and for a row out of sight, which has none.
    WorkspaceRowView* rowView(int index) const;
    // How many row widgets there are: those in sight and a few around them.
    int rowViewCount() const { return static_cast<int>(boundRows.size()); }
    int clickedRowIndex() const { return clickedRow; }
    int historyContainerHeight() const { return historyHeight; }
    // The last full reload is not painted yet (it is after the next frame).
    bool rowWorkPending() const { return reloadUnpainted; }

    // "just now", "5m ago", "2h ago", "3d ago" since an ISO-8601 stamp in whole seconds; ""
    // when the text is no such stamp. A stamp in the future is "just now".
    static std::string formatClosedTime(const std::string& closedAt);
    static std::string formatClosedTime(const std::string& closedAt, base::Timestamp now);

private:
    struct Menu;
    void rebuildCollapsedView();
    void rebuildRows(bool anew = false);  // the list follows the ids; the active row marked and selected
    void bindRow(const Glib::RefPtr<Gtk::ListItem>& item);
    void unbindRow(const Glib::RefPtr<Gtk::ListItem>& item);
    int indexOf(const std::string& id) const;  // -1 when not listed
    void configureBoundRows();
    void rowChanged(const std::string& id);  // refreshed on the next turn
    void refreshChangedRows();
    Gtk::Widget* makeAvatarView(const controller::WorkspaceInfoDTO& workspace, int index);
    Gtk::Widget* makeHistoryRowView(const controller::ClosedWorkspaceDTO& entry);
    WorkspaceRowView* makeRow(const controller::WorkspaceInfoDTO& workspace);
    void configureRow(WorkspaceRowView& row, const controller::WorkspaceInfoDTO& workspace);
    void markActiveRows(const std::optional<std::string>& activeId);
    void markActive(WorkspaceRowView& row, bool active);
    void selectActive(const std::optional<std::string>& activeId);
    void selectionChanged();
    void openMenuAt(double x, double y);
    void confirmClose(std::string id, std::string title);

    controller::CoreBridge& bridge;  // its operations
    const controller::Stores stores_;
    Gtk::ScrolledWindow* scrollView = nullptr;
    Gtk::ListView* listView = nullptr;
    Glib::RefPtr<Gtk::StringList> listIds;  // the list's items: the workspaces' ids
    std::vector<std::string> listedIds;  // the same, to compare with
    Glib::RefPtr<Gtk::SingleSelection> selection;
    std::unordered_map<std::string, WorkspaceRowView*> boundRows;  // workspace id -> its row widget
    std::unordered_map<std::string, int> indexes;  // workspace id -> its place in `workspaces`
    std::set<std::string> changedRows;  // workspaces whose row waits for the next turn
    sigc::connection afterPaint, changedRowsRefresh;
    bool reloadUnpainted = false;
    std::vector<controller::WorkspaceInfoDTO> workspaces;
    bool isUpdatingSelection = false;
    Gtk::Box* collapsedStack = nullptr;
    bool isCollapsed = false;
    Gtk::Box* headerView = nullptr;
    Gtk::Label* titleLabel = nullptr;
    Gtk::Box* historyContainer = nullptr;
    Gtk::Label* historyHeaderLabel = nullptr;
    Gtk::Button* historyClearButton = nullptr;
    Gtk::ScrolledWindow* historyScrollView = nullptr;
    Gtk::Box* historyStackView = nullptr;
    int historyHeight = 0;
    std::vector<std::string> historyIds;  // the closed workspaces the history shows
    int clickedRow = -1;
    std::unique_ptr<Menu> menu;
    // Cleared when the view goes, so a late chooser answer finds nothing.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    TopicRefresh changes_{*this, [this] { reloadWorkspaces(); }};
};

}  // namespace kessa::app::views
