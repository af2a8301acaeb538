#pragma once
// SidebarView: the left column of the main window. Expanded: a header ("Workspaces" and three
// buttons), the list of workspaces and the "Recently closed" list; collapsed: a strip of round
// avatars. Every change goes to CoreBridge; the view follows the stores it shows. Its list is a
// model of one item per workspace, spliced where the store says its list changed, so a new or
// closed workspace makes or drops its own row and the others keep theirs; the view keeps no copy
// of the workspaces and reads each from the store when it shows it. A rename refreshes the rows
// in place, a change of the active workspace moves the mark, a change of one workspace (its panes,
// its sandbox policy) refreshes its row, and what all rows show (directories, git state, agents,
// ports, costs and their scope) refreshes them once on the next main-loop turn. The list makes row
// widgets only for the rows in sight, so thousands of workspaces cost what a screenful does.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <giomm/liststore.h>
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
class ScrolledWindow;
class SingleSelection;
}  // namespace Gtk

namespace kessa::app::controller {
class CoreBridge;
}

namespace kessa::app::views {

class WorkspaceRowView;

// One workspace of the sidebar's list model: its id, and the row widget showing it while one is
// bound to it (rows exist only for the items in sight).
class SidebarItem : public Glib::Object {
public:
    static Glib::RefPtr<SidebarItem> create(std::string id);
    const std::string id;
    WorkspaceRowView* row = nullptr;

protected:
    explicit SidebarItem(std::string workspaceId) : id(std::move(workspaceId)) {}
};

class SidebarView : public Gtk::Box {
public:
    SidebarView(controller::CoreBridge& bridge, controller::Stores stores);
    ~SidebarView() override;

    // Re-reads what the rows show, in place (the avatars and the history too, while collapsed).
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
    // Tests pick the folder the chooser would give (none: cancelled) instead of showing it.
    std::function<std::optional<std::string>()> folderChooserOverride;

    // Actions of the buttons, menu items and gestures. The menu actions work on the row clicked.
    void collapseClicked();
    void addWorkspaceClicked();
    void openFolderClicked();
    void clearHistoryClicked();
    void historyEntryClicked(const std::string& closedId);
    void avatarClicked(int index);
    void renameWorkspace();
    void toggleSandboxMenu();
    void closeWorkspaceMenu();

    // The row widget of row `index`; null past the end and for a row out of sight, which has none.
    WorkspaceRowView* rowView(int index) const;
    // How many row widgets there are: those in sight and a few around them.
    int rowViewCount() const { return static_cast<int>(boundItems_.size()); }
    // The place of the workspace the menu works on; -1 for a click beside every row.
    int clickedRowIndex() const;
    int historyContainerHeight() const { return historyHeight; }
    // The last change of the list is not painted yet (it is after the next frame).
    bool rowWorkPending() const { return reloadUnpainted; }

    // "just now", "5m ago", "2h ago", "3d ago" since an ISO-8601 stamp in whole seconds; ""
    // when the text is no such stamp. A stamp in the future is "just now".
    static std::string formatClosedTime(const std::string& closedAt);
    static std::string formatClosedTime(const std::string& closedAt, base::Timestamp now);

private:
    struct Menu;
    // The frame.
    void buildHeader();
    void buildHistory();
    void buildAvatarStrip();
    void followStores();
    void rebuildCollapsedView();
    Gtk::Widget* makeAvatarView(const controller::WorkspaceInfoDTO& workspace, int index);
    Gtk::Widget* makeHistoryRowView(const controller::ClosedWorkspaceDTO& entry);
    // The list.
    void buildList();
    void listSpliced(std::size_t position, std::size_t removed, std::size_t added);
    void bindRow(const Glib::RefPtr<Gtk::ListItem>& item);
    void unbindRow(const Glib::RefPtr<Gtk::ListItem>& item);
    Glib::RefPtr<SidebarItem> itemAt(std::size_t position) const;
    void configureBoundRows();
    void rowChanged(const std::string& id);  // refreshed on the next turn
    void refreshChangedRows();
    WorkspaceRowView* makeRow(const controller::WorkspaceInfoDTO& workspace);
    void configureRow(WorkspaceRowView& row, const controller::WorkspaceInfoDTO& workspace);
    void markActiveRows(const std::optional<std::string>& activeId);
    void markActive(WorkspaceRowView& row, bool active);
    void selectActive(const std::optional<std::string>& activeId);
    void selectionChanged();
    // The row menu.
    void buildMenu();
    void openMenuAt(double x, double y);
    const controller::WorkspaceInfoDTO* clickedWorkspace() const;
    void confirmClose(std::string id, std::string title);
    // Runs `open` once `path` is found to be a folder; else says it was not found.
    void whenFolderExists(const std::string& path, std::function<void()> open);

    controller::CoreBridge& bridge;  // its operations
    const controller::Stores stores_;
    Gtk::ScrolledWindow* scrollView = nullptr;
    Gtk::ListView* listView = nullptr;
    Glib::RefPtr<Gio::ListStore<SidebarItem>> items_;  // one per workspace, in the store's order
    Glib::RefPtr<Gtk::SingleSelection> selection;
    // The items with a row widget bound to them: what a reload or a move of the active mark goes
    // over, a few dozen where the list may hold thousands.
    std::vector<Glib::RefPtr<SidebarItem>> boundItems_;
    std::vector<std::string> changedRows;  // workspaces whose row waits for the next turn
    sigc::connection afterPaint, changedRowsRefresh;
    bool reloadUnpainted = false;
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
    std::optional<std::string> clickedId;  // the workspace of the row the menu was opened on
    std::unique_ptr<Menu> menu;
    // Cleared when the view goes, so a late chooser answer finds nothing.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    TopicRefresh changes_{*this, [this] { reloadWorkspaces(); }};
};

}  // namespace kessa::app::views
