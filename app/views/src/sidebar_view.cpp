#include "kessa/app/views/sidebar_view.hpp"

#include <algorithm>
#include <exception>
#include <map>

#include <fmt/format.h>
#include <gdkmm/frameclock.h>
#include <giomm/file.h>
#include <giomm/menu.h>
#include <giomm/simpleactiongroup.h>
#include <glibmm/main.h>
#include <gtkmm/button.h>
#include <gtkmm/dialog.h>
#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/overlay.h>
#include <gtkmm/popovermenu.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/viewport.h>
#include <gtkmm/window.h>

#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/notifications.hpp"
#include "kessa/app/controller/project_costs.hpp"
#include "kessa/app/controller/sandbox_policies.hpp"
#include "kessa/app/controller/workspace_store.hpp"
#include "kessa/app/controller/stamps.hpp"
#include "kessa/app/views/alert.hpp"
#include "kessa/app/views/fit_line.hpp"
#include "kessa/app/views/fonts.hpp"
#include "kessa/app/views/key_table.hpp"
#include "kessa/app/views/sidebar_style.hpp"
#include "kessa/app/views/symbols.hpp"
#include "kessa/app/views/theme.hpp"
#include "kessa/app/views/view_factories.hpp"
#include "kessa/app/views/widget_tree.hpp"
#include "kessa/app/views/workspace_row_view.hpp"
#include "kessa/base/paths.hpp"
#include "kessa/base/time.hpp"

namespace kessa::app::views {
namespace {

using controller::SandboxInfoDTO;
using controller::WorkspaceInfoDTO;
using ThemeRole = KessaTheme::Role;

constexpr int kHistoryRowHeight = 24;
constexpr int kHistoryRowsInView = 5;
constexpr int kHistoryChrome = 32;  // the header row and the gaps around the list

// Holds one row of fixed-size parts (the header's buttons) without asking the sidebar for their
// width: the divider may narrow the sidebar to its avatar width, and what does not fit is cut at
// the right edge instead of holding the divider back.
class ClipBin : public Gtk::Widget {
public:
    explicit ClipBin(Gtk::Widget& child) : child_(child) {
        set_overflow(Gtk::Overflow::HIDDEN);
        child_.set_parent(*this);
        // The child goes when the widget is disposed; by then the wrapper may already be gone.
        g_signal_connect(gobj(), "destroy", G_CALLBACK(+[](GtkWidget* self, gpointer) {
                             while (GtkWidget* child = gtk_widget_get_first_child(self)) gtk_widget_unparent(child);
                         }),
                         nullptr);
    }

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SizeRequestMode::CONSTANT_SIZE; }
    void measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override {
        child_.measure(orientation, -1, minimum, natural, minimumBaseline, naturalBaseline);
        if (orientation == Gtk::Orientation::HORIZONTAL) minimum = 0;
        minimumBaseline = naturalBaseline = -1;
    }
    void size_allocate_vfunc(int width, int height, int baseline) override {
        int minimum = 0, natural = 0, ignored = 0;
        child_.measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, ignored, ignored);
        child_.size_allocate(Gtk::Allocation(0, 0, std::max(width, minimum), height), baseline);
    }

private:
    Gtk::Widget& child_;
};

void paint(Gtk::Widget& widget, ThemeRole role) { widget.add_css_class(std::string(KessaTheme::cssClass(role))); }
void addClass(Gtk::Widget& widget, std::string_view name) { widget.add_css_class(std::string(name)); }

Gtk::Label* makeLabel(const std::string& text, const Pango::FontDescription& font, ThemeRole role) {
    auto* label = Gtk::make_managed<Gtk::Label>(text);
    setFont(*label, font);
    paint(*label, role);
    return label;
}

Gtk::Button* makeHeaderButton(std::string_view symbol, std::string_view tooltip, int size) {
    auto* button = makeSymbolButton(symbol, tooltip, 16);
    noKeyboardFocus(*button);
    paint(*button, ThemeRole::secondaryText);
    button->set_size_request(size, size);
    button->set_valign(Gtk::Align::CENTER);
    return button;
}

// The first character of the title, upper-cased; an empty title gives an empty text.
std::string initialOf(const std::string& title) {
    const Glib::ustring text(title);
    if (text.empty() || !text.validate()) return title.empty() ? std::string() : title.substr(0, 1);
    return text.substr(0, 1).uppercase().raw();
}

// What both refresh paths hand a row.
struct RowData {
    std::vector<controller::PanelLocationInfo> panelLocations;
    std::optional<SandboxBadge> sandbox;
    std::vector<std::uint16_t> ports;
    double cost = 0;
};

}  // namespace

struct SidebarView::Menu {
    Glib::RefPtr<Gio::Menu> model = Gio::Menu::create();
    Glib::RefPtr<Gio::Menu> editSection = Gio::Menu::create();
    Glib::RefPtr<Gio::SimpleActionGroup> actions = Gio::SimpleActionGroup::create();
    Gtk::PopoverMenu popover;
    Glib::RefPtr<Gtk::FileChooserNative> chooser;  // the open-folder chooser while it is open

    void setSandboxTitle(const std::string& sandboxTitle) {
        editSection->remove_all();
        editSection->append("Rename", "sidebar.rename");
        editSection->append(sandboxTitle, "sidebar.sandbox");
    }
};

static RowData rowDataFor(const controller::Stores& stores, const WorkspaceInfoDTO& workspace) {
    const controller::WorkspaceStore& workspaces = stores.workspaces;
    RowData data;
    const controller::SandboxPolicies& policies = stores.sandboxPolicies;
    data.panelLocations = workspaces.panelLocations(workspace.id);
    data.sandbox = sandboxBadge(policies.isSandboxed(workspace.id), policies.shells(workspace.id));
    if (auto ports = workspaces.ports().find(workspace.id); ports != workspaces.ports().end()) data.ports = ports->second;
    data.cost = stores.costs.get().workspaceCost(workspace);
    return data;
}

SidebarView::SidebarView(std::shared_ptr<controller::CoreBridge> bridgeIn, controller::Stores stores)
    : Gtk::Box(Gtk::Orientation::VERTICAL),
      bridge(std::move(bridgeIn)),
      stores_(stores),
      menu(std::make_unique<Menu>()) {
    sidebar_style::install();
    paint(*this, ThemeRole::sidebarBackground);
    set_hexpand(false);  // its spacers expand inside it, not the sidebar in the window

    // Header.
    headerView = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
    headerView->set_margin_top(4);
    headerView->set_size_request(-1, 44);
    titleLabel = makeLabel("Workspaces", systemFont(14, Pango::Weight::BOLD), ThemeRole::primaryText);
    titleLabel->set_margin_start(12);
    titleLabel->set_ellipsize(Pango::EllipsizeMode::END);
    titleLabel->set_valign(Gtk::Align::CENTER);
    headerView->append(*titleLabel);
    headerView->append(*ViewFactories::makeSpacer());
    auto* pair = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
    pair->set_valign(Gtk::Align::CENTER);
    pair->set_margin_end(4);
    auto* collapse = makeHeaderButton("sidebar.left", keyTooltip(KeyCommand::toggleSidebar), 24);
    collapse->signal_clicked().connect([this] { collapseClicked(); });
    pair->append(*collapse);
    auto* openFolder = makeHeaderButton("folder", "Open folder as workspace", 24);
    openFolder->signal_clicked().connect([this] { openFolderClicked(); });
    pair->append(*openFolder);
    headerView->append(*pair);
    auto* add = makeHeaderButton("plus", keyTooltip(KeyCommand::newWorkspace), 24);
    add->set_margin_end(8);
    add->signal_clicked().connect([this] { addWorkspaceClicked(); });
    headerView->append(*add);
    append(*Gtk::make_managed<ClipBin>(*headerView));

    // Workspace list. A list box realises every row, so the in-place refresh reaches them all.
    // A full reload puts a new list into the viewport (see rebuildRows).
    tableView = makeTable();
    scrollView = Gtk::make_managed<Gtk::ScrolledWindow>();
    // The rows' folder texts are cut to the sidebar's width, never widen it: the width is the
    // main window's to set.
    scrollView->set_policy(Gtk::PolicyType::EXTERNAL, Gtk::PolicyType::AUTOMATIC);
    scrollView->set_has_frame(false);
    scrollView->set_vexpand(true);
    listViewport = Gtk::make_managed<Gtk::Viewport>(Glib::RefPtr<Gtk::Adjustment>(), Glib::RefPtr<Gtk::Adjustment>());
    // The list and, hidden, the lists of earlier reloads until they are released.
    tablesBox = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    tablesBox->append(*tableView);
    listViewport->set_child(*tablesBox);
    scrollView->set_child(*listViewport);
    append(*scrollView);

    // History, at the bottom.
    historyContainer = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    historyContainer->set_vexpand(false);
    auto* historyHeader = Gtk::make_managed<FitLine>();
    historyHeader->set_margin_top(4);
    historyHeader->set_margin_start(12);
    historyHeader->set_margin_end(8);
    historyHeader->set_size_request(-1, 20);
    historyHeaderLabel = makeLabel("Recently closed", systemFont(11), ThemeRole::secondaryText);
    historyHeaderLabel->set_valign(Gtk::Align::CENTER);
    historyHeaderLabel->set_ellipsize(Pango::EllipsizeMode::END);
    historyHeader->append(*historyHeaderLabel);
    historyHeader->append(*ViewFactories::makeSpacer());
    historyClearButton = Gtk::make_managed<Gtk::Button>();
    auto* clearLabel = makeLabel("Clear", systemFont(11), ThemeRole::secondaryText);
    historyClearButton->set_child(*clearLabel);
    historyClearButton->set_has_frame(false);
    noKeyboardFocus(*historyClearButton);
    addClass(*historyClearButton, sidebar_style::kSmallButton);
    historyClearButton->set_valign(Gtk::Align::CENTER);
    historyClearButton->signal_clicked().connect([this] { clearHistoryClicked(); });
    historyHeader->append(*historyClearButton);
    historyContainer->append(*Gtk::make_managed<ClipBin>(*historyHeader));
    historyStackView = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
    historyScrollView = Gtk::make_managed<Gtk::ScrolledWindow>();
    historyScrollView->set_policy(Gtk::PolicyType::EXTERNAL, Gtk::PolicyType::AUTOMATIC);
    historyScrollView->set_has_frame(false);
    historyScrollView->set_vexpand(true);
    historyScrollView->set_margin_top(2);
    historyScrollView->set_margin_bottom(4);
    historyScrollView->set_child(*historyStackView);
    historyContainer->append(*historyScrollView);
    historyContainer->set_size_request(-1, 0);
    historyContainer->set_visible(false);
    append(*historyContainer);

    // Avatar strip, hidden while expanded.
    collapsedStack = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
    collapsedStack->set_margin_top(36);
    collapsedStack->set_halign(Gtk::Align::CENTER);
    collapsedStack->set_size_request(48, -1);
    collapsedStack->set_visible(false);
    append(*collapsedStack);

    // Context menu: the edit items, a separator (a section of its own), "Close".
    menu->setSandboxTitle("Convert to Sandbox");
    menu->model->append_section(menu->editSection);
    auto closeSection = Gio::Menu::create();
    closeSection->append("Close", "sidebar.close");
    menu->model->append_section(closeSection);
    menu->actions->add_action("rename", [this] { renameWorkspace(); });
    menu->actions->add_action("sandbox", [this] { toggleSandboxMenu(); });
    menu->actions->add_action("close", [this] { closeWorkspaceMenu(); });
    insert_action_group("sidebar", menu->actions);
    menu->popover.set_menu_model(menu->model);
    menu->popover.set_has_arrow(false);
    menu->popover.set_parent(*this);

    const controller::WorkspaceStore& store = stores_.workspaces;
    // A change of the list may be a change of the history (a close, a clear) or not (a rename).
    store.signalListChanged().connect(sigc::track_obj(
        [this] {
            reloadWorkspaces();
            std::vector<std::string> closedIds;
            for (const auto& entry : stores_.workspaces.get().closed()) closedIds.push_back(entry.id);
            if (closedIds != historyIds) reloadHistory();
        },
        *this));
    store.signalActiveChanged().connect(sigc::mem_fun(*this, &SidebarView::updateActiveWorkspace));
    changes_.listen(store.signalPaneLayoutChanged());  // the rows' folders
    changes_.listen(store.signalSidebarMetadataChanged());
    changes_.listen(stores_.notifications.get().signalReceived());  // the unread counts
    changes_.listen(stores_.costs.get().signalChanged());  // their figures and scope
    // A workspace's policy (the queue's has the empty id and no row).
    stores_.sandboxPolicies.get().signalChanged().connect(sigc::track_obj(
        [this](const std::string& id) {
            if (!id.empty()) changes_.changed();
        },
        changes_));
}

SidebarView::~SidebarView() {
    *alive = false;
    stopRowWork();
    for (auto* table : retiredTables) g_object_unref(table->gobj());
    menu->popover.unparent();
}

Gtk::ListBox* SidebarView::makeTable() {
    auto* table = Gtk::make_managed<Gtk::ListBox>();
    table->set_selection_mode(Gtk::SelectionMode::SINGLE);
    table->set_vexpand(true);  // a right-click below the last row still reaches the list
    addClass(*table, sidebar_style::kWorkspaceList);
    // Only the shown list's selection counts: an old list being released, or every list while the
    // sidebar goes, drops its selected row with the row.
    // The flag is held weakly: the list may be released after the sidebar itself is gone.
    table->signal_row_selected().connect([this, table, alive = std::weak_ptr<bool>(alive)](Gtk::ListBoxRow*) {
        const auto flag = alive.lock();
        if (flag && *flag && table == tableView) selectionChanged();
    });
    auto rightClick = Gtk::GestureClick::create();
    rightClick->set_button(3);
    rightClick->signal_pressed().connect([this](int, double x, double y) { openMenuAt(x, y); });
    table->add_controller(rightClick);
    return table;
}

WorkspaceRowView* SidebarView::rowView(int index) const {
    auto* row = tableView->get_row_at_index(index);
    return row ? dynamic_cast<WorkspaceRowView*>(row->get_child()) : nullptr;
}

WorkspaceRowView* SidebarView::makeRow(const WorkspaceInfoDTO& workspace) {
    const RowData data = rowDataFor(stores_, workspace);
    auto* row = Gtk::make_managed<WorkspaceRowView>(workspace, data.panelLocations, data.sandbox, data.ports,
                                                    data.cost);
    row->onPortClick = [this](std::uint16_t port, bool shift) {
        if (onPortClick) onPortClick(port, shift);
    };
    // The title is looked up at the click: a renamed workspace keeps its row.
    row->onClose = [this, id = workspace.id] {
        for (const auto& w : workspaces)
            if (w.id == id) return confirmClose(w.id, w.title);
    };
    return row;
}

void SidebarView::configureRow(WorkspaceRowView& row, const WorkspaceInfoDTO& workspace) {
    const RowData data = rowDataFor(stores_, workspace);
    row.configure(workspace, data.panelLocations, data.sandbox, data.ports, data.cost);
}

void SidebarView::markActiveRows(const std::optional<std::string>& activeId) {
    for (int i = 0; i < static_cast<int>(workspaces.size()); ++i) {
        auto* row = tableView->get_row_at_index(i);
        if (!row) continue;
        if (activeId && workspaces[static_cast<std::size_t>(i)].id == *activeId)
            addClass(*row, sidebar_style::kActiveRow);
        else
            row->remove_css_class(std::string(sidebar_style::kActiveRow));
    }
}

void SidebarView::reloadWorkspaces() {
    changes_.refreshed();
    std::vector<std::string> oldIds, newIds;
    for (const auto& w : workspaces) oldIds.push_back(w.id);
    workspaces = stores_.workspaces.get().list();
    for (const auto& w : workspaces) newIds.push_back(w.id);

    if (isCollapsed) {
        // The hidden rows are made anew on expanding; rows still to make would be for other ids.
        if (oldIds != newIds) nextRowToMake = static_cast<int>(workspaces.size());
        rebuildCollapsedView();
        reloadHistory();
        return;
    }
    if (oldIds == newIds) {
        const WorkspaceInfoDTO* active = stores_.workspaces.get().activeWorkspace();
        for (int i = 0; i < static_cast<int>(workspaces.size()); ++i)
            if (auto* row = rowView(i)) configureRow(*row, workspaces[static_cast<std::size_t>(i)]);
        markActiveRows(active ? std::optional<std::string>(active->id) : std::nullopt);
        return;
    }

    rebuildRows();
    reloadHistory();
}

void SidebarView::updateActiveWorkspace(const std::string& id) {
    if (isCollapsed) {
        rebuildCollapsedView();
        return;
    }
    markActiveRows(id);
    isUpdatingSelection = true;
    for (int i = 0; i < static_cast<int>(workspaces.size()); ++i)
        if (workspaces[static_cast<std::size_t>(i)].id == id) {
            if (auto* row = tableView->get_row_at_index(i)) tableView->select_row(*row);
            break;
        }
    isUpdatingSelection = false;
}

void SidebarView::selectionChanged() {
    if (isUpdatingSelection) return;
    auto* row = tableView->get_selected_row();
    if (!row) return;
    const int index = row->get_index();
    if (index < 0 || index >= static_cast<int>(workspaces.size())) return;
    bridge->selectWorkspace(workspaces[static_cast<std::size_t>(index)].id);
}

// Context menu.

void SidebarView::openMenuAt(double x, double y) {
    auto* row = tableView->get_row_at_y(static_cast<int>(y));
    clickedRow = row ? row->get_index() : -1;
    if (clickedRow >= 0 && clickedRow < static_cast<int>(workspaces.size())) {
        const SandboxInfoDTO* policy = stores_.sandboxPolicies.get().find(workspaces[static_cast<std::size_t>(clickedRow)].id);
        menu->setSandboxTitle(policy && policy->enabled ? "Remove Sandbox" : "Convert to Sandbox");
    }
    double sx = x, sy = y;
    tableView->translate_coordinates(*this, x, y, sx, sy);
    menu->popover.set_pointing_to(Gdk::Rectangle(static_cast<int>(sx), static_cast<int>(sy), 1, 1));
    menu->popover.popup();
}

namespace {
// The workspace of the row a menu action works on; none for a click beside every row.
const WorkspaceInfoDTO* workspaceAt(const std::vector<WorkspaceInfoDTO>& workspaces, int index) {
    if (index < 0 || index >= static_cast<int>(workspaces.size())) return nullptr;
    return &workspaces[static_cast<std::size_t>(index)];
}
}  // namespace

void SidebarView::renameWorkspace() {
    const auto* w = workspaceAt(workspaces, clickedRow);
    if (!w) return;
    AlertSpec spec;
    spec.message = "Rename Workspace";
    spec.buttons = {"Rename", "Cancel"};
    spec.textField = w->title;
    runAlert(dynamic_cast<Gtk::Window*>(get_root()), std::move(spec),
             [this, alive = std::weak_ptr<bool>(alive), id = w->id](const AlertAnswer& answer) {
                 const auto flag = alive.lock();
                 if (!flag || !*flag || answer.button != 0 || answer.text.empty()) return;
                 // Passed on untrimmed: a name of blanks is the user's choice here.
                 bridge->renameWorkspace(id, answer.text);
             });
}

void SidebarView::toggleSandboxMenu() {
    const auto* w = workspaceAt(workspaces, clickedRow);
    if (!w) return;
    const SandboxInfoDTO* policy = stores_.sandboxPolicies.get().find(w->id);
    const bool sandboxed = policy && policy->enabled;
    AlertSpec spec;
    spec.style = AlertStyle::informational;
    if (sandboxed) {
        spec.message = "Remove Sandbox?";
        spec.informativeText =
            "Sandbox restrictions will be removed. All terminals will be closed and respawned without confinement "
            "\u2014 running processes, command history, and scroll position will be lost.";
        spec.buttons = {"Remove", "Cancel"};
    } else {
        spec.message = "Convert to Sandbox?";
        spec.informativeText =
            "This workspace will be sandboxed. All terminals will be closed and respawned with confinement \u2014 "
            "running processes, command history, and scroll position will be lost. Sensitive paths (.ssh, .aws, "
            ".gnupg, etc.) will be blocked.";
        spec.buttons = {"Convert", "Cancel"};
    }
    runAlert(dynamic_cast<Gtk::Window*>(get_root()), std::move(spec),
             [this, alive = std::weak_ptr<bool>(alive), id = w->id, sandboxed](const AlertAnswer& answer) {
                 const auto flag = alive.lock();
                 if (!flag || !*flag || answer.button != 0) return;
                 if (sandboxed) {
                     bridge->sandboxDisable(id);
                 } else {
                     try {
                         bridge->sandboxEnable(id);
                     } catch (const std::exception&) {
                         // Nothing is shown: the list shows what the controller holds.
                     }
                 }
                 bridge->selectWorkspace(id);
                 if (onForceRebuildWorkspace) onForceRebuildWorkspace(id);
                 reloadWorkspaces();
             });
}

void SidebarView::closeWorkspaceMenu() {
    if (const auto* w = workspaceAt(workspaces, clickedRow)) confirmClose(w->id, w->title);
}

void SidebarView::confirmClose(std::string id, std::string title) {
    AlertSpec spec;
    spec.style = AlertStyle::warning;
    spec.message = "Close workspace \"" + title + "\"?";
    spec.informativeText = "This will close all panes and panels in this workspace.";
    spec.buttons = {"Close", "Cancel"};
    runAlert(dynamic_cast<Gtk::Window*>(get_root()), std::move(spec),
             [this, alive = std::weak_ptr<bool>(alive), id = std::move(id)](const AlertAnswer& answer) {
                 const auto flag = alive.lock();
                 if (!flag || !*flag || answer.button != 0) return;
                 bridge->closeWorkspace(id);
             });
}

// New workspaces.

void SidebarView::addWorkspaceClicked() {
    try {
        bridge->createWorkspace("workspace", base::paths::home_or_fallback().string());
    } catch (const std::exception&) {
        // A failed create shows nothing; the list shows what the controller holds.
    }
}

void SidebarView::openFolderClicked() {
    auto open = [this](const std::string& path) {
        const auto file = Gio::File::create_for_path(path);
        try {
            bridge->createWorkspace(file->get_basename(), file->get_path());
        } catch (const std::exception&) {
        }
    };
    if (folderChooserOverride) {
        if (auto path = folderChooserOverride()) open(*path);
        return;
    }
    if (menu->chooser) return;  // one chooser at a time
    auto* parent = dynamic_cast<Gtk::Window*>(get_root());
    menu->chooser = parent ? Gtk::FileChooserNative::create("Select a folder to open as a workspace", *parent,
                                                            Gtk::FileChooser::Action::SELECT_FOLDER, "Open", "Cancel")
                           : Gtk::FileChooserNative::create("Select a folder to open as a workspace",
                                                            Gtk::FileChooser::Action::SELECT_FOLDER, "Open", "Cancel");
    menu->chooser->set_modal(false);
    menu->chooser->set_select_multiple(false);
    menu->chooser->signal_response().connect(
        [this, open, alive = std::weak_ptr<bool>(alive)](int response) {
            const auto flag = alive.lock();
            if (!flag || !*flag) return;
            auto chooser = std::move(menu->chooser);
            if (response != static_cast<int>(Gtk::ResponseType::ACCEPT) || !chooser) return;
            if (auto file = chooser->get_file(); file && !file->get_path().empty()) open(file->get_path());
        });
    menu->chooser->show();
}

void SidebarView::collapseClicked() {
    if (onToggleSidebar) onToggleSidebar();
}

// Collapsed mode.

void SidebarView::setCollapsed(bool collapsed) {
    isCollapsed = collapsed;
    scrollView->set_visible(!collapsed);
    headerView->set_visible(!collapsed);
    if (collapsed) historyContainer->set_visible(false);
    collapsedStack->set_visible(collapsed);
    if (collapsed) {
        rebuildCollapsedView();
        return;
    }
    // The rows were left as they were while hidden: make them anew.
    rebuildRows();
    reloadHistory();
}

// A full reload makes every row anew in a new list, but only the rows down to the bottom of what
// the list shows are made before the next frame; the rest are made after it, a few each frame.
// The old list is hidden at once and released after that frame, a few rows a turn: taking its
// rows out one by one while it is shown restyles and re-measures it at every step.
void SidebarView::rebuildRows() {
    stopRowWork();
    // How far down the list shows, and how tall each workspace's row was: rows for the same
    // workspaces come out as tall, and a new one about as tall as the others.
    const auto scroll = scrollView->get_vadjustment();
    const double shownBottom = scroll->get_value() + scroll->get_page_size();
    std::map<std::string, int> heights;
    double knownHeight = 0;
    for (int i = 0; i < static_cast<int>(tableIds.size()); ++i)
        if (auto* row = tableView->get_row_at_index(i); row && row->get_child() && row->get_height() > 0) {
            heights[tableIds[static_cast<std::size_t>(i)]] = row->get_height();
            knownHeight += row->get_height();
        }
    // Without rows laid out before, nothing says what will show: every row is made now.
    const bool estimable = !heights.empty() && shownBottom > 0;
    const double usualHeight = estimable ? knownHeight / static_cast<double>(heights.size()) : 0;

    // The new list is filled before it joins the window, where every added row would restyle it.
    auto* table = makeTable();
    tableIds.clear();
    double madeHeight = 0;
    nextRowToMake = 0;
    for (const auto& w : workspaces) {
        auto* row = Gtk::make_managed<Gtk::ListBoxRow>();
        row->set_activatable(false);
        if (nextRowToMake == static_cast<int>(tableIds.size()) && (!estimable || madeHeight < shownBottom)) {
            row->set_child(*makeRow(w));
            ++nextRowToMake;
            const auto known = heights.find(w.id);
            madeHeight += known != heights.end() ? known->second : usualHeight;
        }
        table->append(*row);
        tableIds.push_back(w.id);
    }

    // The old list is hidden now and leaves the window after the next frame: taking it out
    // unrealizes every widget in it.
    g_object_ref(tableView->gobj());
    tableView->set_visible(false);
    retiredTables.push_back(tableView);
    tableView = table;
    tablesBox->prepend(*tableView);

    isUpdatingSelection = true;
    const WorkspaceInfoDTO* active = stores_.workspaces.get().activeWorkspace();
    markActiveRows(active ? std::optional<std::string>(active->id) : std::nullopt);
    if (active)
        for (int i = 0; i < static_cast<int>(workspaces.size()); ++i)
            if (workspaces[static_cast<std::size_t>(i)].id == active->id) {
                tableView->select_row(*tableView->get_row_at_index(i));
                break;
            }
    isUpdatingSelection = false;
    startRowWorkAfterNextFrame();
}

void SidebarView::startRowWorkAfterNextFrame() {
    auto clock = get_frame_clock();
    if (!clock) {  // not in a window: no frame to wait for
        while (nextRowToMake < static_cast<int>(workspaces.size())) makeRowAt(nextRowToMake++);
        while (releaseRetiredRows()) {
        }
        return;
    }
    // Idle turns would run before a frame the clock has not yet timed; the paint comes first.
    afterPaint = clock->signal_paint().connect([this] {
        afterPaint.disconnect();
        rowWork = Glib::signal_idle().connect(sigc::mem_fun(*this, &SidebarView::finishRowWork));
    });
}

void SidebarView::makeRowAt(int index) {
    if (auto* row = tableView->get_row_at_index(index); row && !row->get_child())
        row->set_child(*makeRow(workspaces[static_cast<std::size_t>(index)]));
}

bool SidebarView::finishRowWork() {
    constexpr int kRowsPerFrame = 8;
    if (nextRowToMake < static_cast<int>(workspaces.size())) {
        for (int n = 0; n < kRowsPerFrame && nextRowToMake < static_cast<int>(workspaces.size()); ++n)
            makeRowAt(nextRowToMake++);
        // One batch a frame: the frame lays out and paints what this turn made.
        startRowWorkAfterNextFrame();
        return false;
    }
    return releaseRetiredRows();
}

bool SidebarView::releaseRetiredRows() {
    constexpr int kReleasesPerTurn = 8;
    if (retiredTables.empty()) return false;
    auto* old = retiredTables.front();
    if (old->get_parent()) {
        tablesBox->remove(*old);
        return true;
    }
    // Out of the window, a row's removal only frees it.
    for (int n = 0; n < kReleasesPerTurn; ++n) {
        auto* row = old->get_row_at_index(0);
        if (!row) break;
        old->remove(*row);
    }
    if (!old->get_row_at_index(0)) {
        retiredTables.erase(retiredTables.begin());
        g_object_unref(old->gobj());
    }
    return !retiredTables.empty();
}

void SidebarView::stopRowWork() {
    afterPaint.disconnect();
    rowWork.disconnect();
}

bool SidebarView::rowWorkPending() const {
    return nextRowToMake < static_cast<int>(workspaces.size()) || !retiredTables.empty();
}

void SidebarView::rebuildCollapsedView() {
    removeAllChildren(*collapsedStack);
    auto* expand = makeHeaderButton("sidebar.left", "Expand sidebar", 32);
    expand->set_halign(Gtk::Align::CENTER);
    expand->signal_clicked().connect([this] { collapseClicked(); });
    collapsedStack->append(*expand);
    auto* add = makeHeaderButton("plus", "New workspace", 32);
    add->set_halign(Gtk::Align::CENTER);
    add->signal_clicked().connect([this] { addWorkspaceClicked(); });
    collapsedStack->append(*add);
    for (int i = 0; i < static_cast<int>(workspaces.size()); ++i)
        collapsedStack->append(*makeAvatarView(workspaces[static_cast<std::size_t>(i)], i));
}

Gtk::Widget* SidebarView::makeAvatarView(const WorkspaceInfoDTO& workspace, int index) {
    auto* overlay = Gtk::make_managed<Gtk::Overlay>();
    overlay->set_halign(Gtk::Align::CENTER);
    auto* button = Gtk::make_managed<Gtk::Button>();
    auto* letter = makeLabel(initialOf(workspace.title), systemFont(14, Pango::Weight::BOLD), ThemeRole::primaryText);
    button->set_child(*letter);
    button->set_has_frame(false);
    noKeyboardFocus(*button);
    setTooltip(*button, workspace.title);
    button->set_size_request(32, 32);
    addClass(*button, sidebar_style::kAvatar);
    const WorkspaceInfoDTO* active = stores_.workspaces.get().activeWorkspace();
    const bool isActive = active && active->id == workspace.id;
    const bool sandboxed = stores_.sandboxPolicies.get().isSandboxed(workspace.id);
    if (isActive) addClass(*button, sidebar_style::kAvatarActive);
    if (sandboxed && !isActive) addClass(*button, sidebar_style::kAvatarSandboxed);
    button->signal_clicked().connect([this, index] { avatarClicked(index); });
    overlay->set_child(*button);
    if (sandboxed) {
        auto* dot = Gtk::make_managed<Gtk::Box>();
        addClass(*dot, sidebar_style::kAvatarDot);
        dot->set_size_request(8, 8);
        dot->set_halign(Gtk::Align::END);
        dot->set_valign(Gtk::Align::END);
        dot->set_margin_end(1);
        dot->set_margin_bottom(1);
        dot->set_can_target(false);
        overlay->add_overlay(*dot);
    }
    return overlay;
}

void SidebarView::avatarClicked(int index) {
    if (const auto* w = workspaceAt(workspaces, index)) bridge->selectWorkspace(w->id);
}

// History.

void SidebarView::reloadHistory() {
    const auto& entries = stores_.workspaces.get().closed();
    removeAllChildren(*historyStackView);
    historyIds.clear();
    for (const auto& entry : entries) historyIds.push_back(entry.id);
    if (entries.empty()) {
        historyHeight = 0;
        historyContainer->set_size_request(-1, 0);
        historyContainer->set_visible(false);
        return;
    }
    historyContainer->set_visible(!isCollapsed);
    for (const auto& entry : entries) historyStackView->append(*makeHistoryRowView(entry));
    historyHeight = std::min<int>(static_cast<int>(entries.size()), kHistoryRowsInView) * kHistoryRowHeight + kHistoryChrome;
    historyContainer->set_size_request(-1, historyHeight);
}

Gtk::Widget* SidebarView::makeHistoryRowView(const controller::ClosedWorkspaceDTO& entry) {
    // The title shrinks to an ellipsis; the time shows whole, or not at all when there is no room.
    auto* row = Gtk::make_managed<FitLine>(4);
    row->set_name(entry.id);
    row->set_size_request(-1, kHistoryRowHeight);
    addClass(*row, sidebar_style::kHistoryRow);
    auto* title = makeLabel(entry.title, systemFont(12), ThemeRole::primaryText);
    title->set_ellipsize(Pango::EllipsizeMode::END);
    title->set_xalign(0);
    title->set_hexpand(true);
    title->set_margin_start(16);
    title->set_valign(Gtk::Align::CENTER);
    row->append(*title);
    auto* time = makeLabel(formatClosedTime(entry.closedAt), systemFont(10), ThemeRole::tertiaryText);
    time->set_margin_end(12);
    time->set_valign(Gtk::Align::CENTER);
    row->append(*time);

    auto click = Gtk::GestureClick::create();
    click->signal_released().connect([this, id = entry.id](int, double, double) { historyEntryClicked(id); });
    row->add_controller(click);
    auto hover = Gtk::EventControllerMotion::create();
    hover->signal_enter().connect([row](double, double) { addClass(*row, sidebar_style::kHistoryRowHover); });
    hover->signal_leave().connect([row] { row->remove_css_class(std::string(sidebar_style::kHistoryRowHover)); });
    row->add_controller(hover);
    return row;
}

void SidebarView::historyEntryClicked(const std::string& closedId) {
    try {
        bridge->historyReopen(closedId);
    } catch (const std::exception&) {
        // Gone from the history already: nothing to reopen.
    }
}

void SidebarView::clearHistoryClicked() {
    bridge->clearClosedWorkspaces();  // announces the change; the reload comes from it
}

std::string SidebarView::formatClosedTime(const std::string& closedAt) { return formatClosedTime(closedAt, base::now_utc()); }

std::string SidebarView::formatClosedTime(const std::string& closedAt, base::Timestamp now) {
    const auto closed = controller::wholeSecondStamp(closedAt);
    if (!closed) return "";
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - *closed).count();
    if (seconds < 60) return "just now";
    if (seconds < 3600) return fmt::format("{}m ago", seconds / 60);
    if (seconds < 86400) return fmt::format("{}h ago", seconds / 3600);
    return fmt::format("{}d ago", seconds / 86400);
}

}  // namespace kessa::app::views
