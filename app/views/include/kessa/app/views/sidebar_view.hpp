#pragma once
// SidebarView: the left column of the main window. Expanded: a header ("Workspaces" and three
// buttons), one WorkspaceRowView per workspace and the "Recently closed" list; collapsed: a strip
// of round avatars. Every change goes to CoreBridge; the view follows the stores it shows: a
// change of the list reloads it and the history at once, a change of the active workspace moves
// the mark, and what the rows show (directories, git state, agents, ports, unread notifications,
// costs and their scope, sandbox policies) refreshes them once on the next main-loop turn.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>

#include "kessa/app/controller/records.hpp"
#include "kessa/app/controller/stores.hpp"
#include "kessa/app/views/topic_refresh.hpp"
#include "kessa/base/time.hpp"

namespace Gtk {
class Button;
class Label;
class ListBox;
class Viewport;
class PopoverMenu;
class ScrolledWindow;
}  // namespace Gtk

namespace kessa::app::controller {
class CoreBridge;
}

namespace kessa::app::views {

class WorkspaceRowView;

class SidebarView : public Gtk::Box {
public:
    SidebarView(std::shared_ptr<controller::CoreBridge> bridge, controller::Stores stores);
    ~SidebarView() override;

    // Re-reads the workspaces: the same ids in the same order reconfigure the rows in place;
    // anything else rebuilds every row, selects the active one and rebuilds the history.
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
    // The row widget of row `index`; null past the end and for a row not made yet (rowWorkPending).
    WorkspaceRowView* rowView(int index) const;
    int clickedRowIndex() const { return clickedRow; }
    int historyContainerHeight() const { return historyHeight; }
    // Rows of the last full reload not made yet, or old rows not yet released (both finish in the
    // main loop's turns after the next frame).
    bool rowWorkPending() const;

    // "just now", "5m ago", "2h ago", "3d ago" since an ISO-8601 stamp in whole seconds; ""
    // when the text is no such stamp. A stamp in the future is "just now".
    static std::string formatClosedTime(const std::string& closedAt);
    static std::string formatClosedTime(const std::string& closedAt, base::Timestamp now);

private:
    struct Menu;
    void rebuildCollapsedView();
    void rebuildRows();  // new rows, the active one marked and selected
    Gtk::ListBox* makeTable();
    void startRowWorkAfterNextFrame();
    void makeRowAt(int index);
    bool finishRowWork();  // one turn's share; false when this turn needs no other
    bool releaseRetiredRows();  // a few of the old rows; false when none are left
    void stopRowWork();
    Gtk::Widget* makeAvatarView(const controller::WorkspaceInfoDTO& workspace, int index);
    Gtk::Widget* makeHistoryRowView(const controller::ClosedWorkspaceDTO& entry);
    WorkspaceRowView* makeRow(const controller::WorkspaceInfoDTO& workspace);
    void configureRow(WorkspaceRowView& row, const controller::WorkspaceInfoDTO& workspace);
    void markActiveRows(const std::optional<std::string>& activeId);
    void selectionChanged();
    void openMenuAt(double x, double y);
    void confirmClose(std::string id, std::string title);

    const std::shared_ptr<controller::CoreBridge> bridge;
    const controller::Stores stores_;
    Gtk::ScrolledWindow* scrollView = nullptr;
    Gtk::Viewport* listViewport = nullptr;
    Gtk::Box* tablesBox = nullptr;
    Gtk::ListBox* tableView = nullptr;
    std::vector<std::string> tableIds;  // the workspace of each of its rows
    int nextRowToMake = 0;  // rows from here on have no row view yet
    std::vector<Gtk::ListBox*> retiredTables;  // hidden or out of the window, held until released
    sigc::connection afterPaint, rowWork;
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
