#include "kessa/app/views/sidebar_view.hpp"

#include <algorithm>
#include <exception>
#include <map>
#include <utility>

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
#include <gtkmm/listitem.h>
#include <gtkmm/listview.h>
#include <gtkmm/signallistitemfactory.h>
#include <gtkmm/singleselection.h>
#include <gtkmm/stringlist.h>
#include <gtkmm/stringobject.h>
#include <gtkmm/overlay.h>
#include <gtkmm/popovermenu.h>
#include <gtkmm/scrolledwindow.h>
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

SidebarView::SidebarView(controller::CoreBridge& bridgeIn, controller::Stores stores)
    : Gtk::Box(Gtk::Orientation::VERTICAL),
      bridge(bridgeIn),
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

    // Workspace list: row widgets for the rows in sight only, bound to a workspace as they come
    // into sight.
    listIds = Gtk::StringList::create({});
    selection = Gtk::SingleSelection::create(listIds);
    selection->set_autoselect(false);
    selection->set_can_unselect(true);
    selection->signal_selection_changed().connect([this](guint, guint) { selectionChanged(); });
    auto factory = Gtk::SignalListItemFactory::create();
    factory->signal_bind().connect(sigc::mem_fun(*this, &SidebarView::bindRow));
    factory->signal_unbind().connect(sigc::mem_fun(*this, &SidebarView::unbindRow));
    listView = Gtk::make_managed<Gtk::ListView>(selection, factory);
    listView->set_vexpand(true);  // a right-click below the last row still reaches the list
    addClass(*listView, sidebar_style::kWorkspaceList);
    // Taken before the rows see it: a right-click opens the menu and selects nothing.
    auto rightClick = Gtk::GestureClick::create();
    rightClick->set_button(3);
    rightClick->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    rightClick->signal_pressed().connect([this, gesture = rightClick.get()](int, double x, double y) {
        gesture->set_state(Gtk::EventSequenceState::CLAIMED);
        openMenuAt(x, y);
    });
    listView->add_controller(rightClick);
    scrollView = Gtk::make_managed<Gtk::ScrolledWindow>();
    // The rows' folder texts are cut to the sidebar's width, never widen it: the width is the
    // main window's to set.
    scrollView->set_policy(Gtk::PolicyType::EXTERNAL, Gtk::PolicyType::AUTOMATIC);
    scrollView->set_has_frame(false);
    scrollView->set_vexpand(true);
    scrollView->set_child(*listView);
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
    // One workspace's panes (its folders) or policy (the queue's has the empty id and no row).
    store.signalPaneLayoutChanged().connect(sigc::mem_fun(*this, &SidebarView::rowChanged));
    stores_.sandboxPolicies.get().signalChanged().connect(sigc::mem_fun(*this, &SidebarView::rowChanged));
    changes_.listen(store.signalSidebarMetadataChanged());
    changes_.listen(stores_.notifications.get().signalReceived());  // the unread counts
    changes_.listen(stores_.costs.get().signalChanged());  // their figures and scope
}

SidebarView::~SidebarView() {
    *alive = false;
    afterPaint.disconnect();
    changedRowsRefresh.disconnect();
    menu->popover.unparent();
}

int SidebarView::indexOf(const std::string& id) const {
    const auto found = indexes.find(id);
    return found == indexes.end() ? -1 : found->second;
}

WorkspaceRowView* SidebarView::rowView(int index) const {
    if (index < 0 || index >= static_cast<int>(workspaces.size())) return nullptr;
    const auto found = boundRows.find(workspaces[static_cast<std::size_t>(index)].id);
    return found == boundRows.end() ? nullptr : found->second;
}

// A row widget shows whichever workspace it is bound to; its name holds that workspace's id.
void SidebarView::bindRow(const Glib::RefPtr<Gtk::ListItem>& item) {
    const auto object = std::dynamic_pointer_cast<Gtk::StringObject>(item->get_item());
    const int index = object ? indexOf(object->get_string()) : -1;
    if (index < 0) return;
    const WorkspaceInfoDTO& workspace = workspaces[static_cast<std::size_t>(index)];
    auto* row = dynamic_cast<WorkspaceRowView*>(item->get_child());
    if (row) {
        configureRow(*row, workspace);
    } else {
        row = makeRow(workspace);
        item->set_child(*row);
    }
    row->set_name(workspace.id);
    boundRows[workspace.id] = row;
    const WorkspaceInfoDTO* active = stores_.workspaces.get().activeWorkspace();
    markActive(*row, active && active->id == workspace.id);
}

void SidebarView::unbindRow(const Glib::RefPtr<Gtk::ListItem>& item) {
    auto* row = dynamic_cast<WorkspaceRowView*>(item->get_child());
    if (!row) return;
    if (const auto found = boundRows.find(row->get_name()); found != boundRows.end() && found->second == row)
        boundRows.erase(found);
    markActive(*row, false);
}

WorkspaceRowView* SidebarView::makeRow(const WorkspaceInfoDTO& workspace) {
    const RowData data = rowDataFor(stores_, workspace);
    auto* row = Gtk::make_managed<WorkspaceRowView>(workspace, data.panelLocations, data.sandbox, data.ports,
                                                    data.cost);
    row->onPortClick = [this](std::uint16_t port, bool shift) {
        if (onPortClick) onPortClick(port, shift);
    };
    // The workspace and its title are looked up at the click: a row is bound to another
    // workspace as the list scrolls, and a renamed one keeps its row.
    row->onClose = [this, row] {
        const int index = indexOf(row->get_name());
        if (index >= 0) confirmClose(workspaces[static_cast<std::size_t>(index)].id, workspaces[static_cast<std::size_t>(index)].title);
    };
    return row;
}

void SidebarView::configureRow(WorkspaceRowView& row, const WorkspaceInfoDTO& workspace) {
    const RowData data = rowDataFor(stores_, workspace);
    row.configure(workspace, data.panelLocations, data.sandbox, data.ports, data.cost);
}

void SidebarView::markActive(WorkspaceRowView& row, bool active) {
    // The mark is the list's row around the row view: it fills the row's whole box.
    Gtk::Widget* listRow = row.get_parent();
    if (!listRow) return;
    if (active)
        addClass(*listRow, sidebar_style::kActiveRow);
    else
        listRow->remove_css_class(std::string(sidebar_style::kActiveRow));
}

void SidebarView::markActiveRows(const std::optional<std::string>& activeId) {
    for (const auto& [id, row] : boundRows) markActive(*row, activeId && id == *activeId);
}

void SidebarView::selectActive(const std::optional<std::string>& activeId) {
    const int index = activeId ? indexOf(*activeId) : -1;
    isUpdatingSelection = true;
    selection->set_selected(index < 0 ? GTK_INVALID_LIST_POSITION : static_cast<guint>(index));
    isUpdatingSelection = false;
}

void SidebarView::reloadWorkspaces() {
    changes_.refreshed();
    const auto& listed = stores_.workspaces.get().list();
    const bool sameIds = std::equal(workspaces.begin(), workspaces.end(), listed.begin(), listed.end(),
                                    [](const WorkspaceInfoDTO& a, const WorkspaceInfoDTO& b) { return a.id == b.id; });
    workspaces = listed;
    if (!sameIds) {
        indexes.clear();
        for (int i = 0; i < static_cast<int>(workspaces.size()); ++i) indexes[workspaces[static_cast<std::size_t>(i)].id] = i;
    }

    if (isCollapsed) {
        rebuildCollapsedView();
        reloadHistory();
        return;
    }
    if (sameIds) {
        // Only the rows in sight have widgets; the others are filled in when they come into sight.
        configureBoundRows();
        const WorkspaceInfoDTO* active = stores_.workspaces.get().activeWorkspace();
        markActiveRows(active ? std::optional<std::string>(active->id) : std::nullopt);
        return;
    }

    rebuildRows();
    reloadHistory();
}

void SidebarView::configureBoundRows() {
    for (const auto& [id, row] : boundRows)
        if (const int index = indexOf(id); index >= 0) configureRow(*row, workspaces[static_cast<std::size_t>(index)]);
}

void SidebarView::rowChanged(const std::string& id) {
    if (indexOf(id) < 0) return;
    changedRows.insert(id);
    if (!changedRowsRefresh.connected())
        changedRowsRefresh = Glib::signal_idle().connect([this] {
            refreshChangedRows();
            return false;
        });
}

void SidebarView::refreshChangedRows() {
    const auto ids = std::exchange(changedRows, {});
    if (isCollapsed) {
        reloadWorkspaces();
        return;
    }
    const controller::WorkspaceStore& store = stores_.workspaces;
    for (const auto& id : ids) {
        const int index = indexOf(id);
        const WorkspaceInfoDTO* workspace = store.find(id);
        if (index < 0 || !workspace) continue;  // gone: the list's own change follows
        workspaces[static_cast<std::size_t>(index)] = *workspace;
        if (const auto row = boundRows.find(id); row != boundRows.end()) configureRow(*row->second, *workspace);
    }
}

void SidebarView::updateActiveWorkspace(const std::string& id) {
    if (isCollapsed) {
        rebuildCollapsedView();
        return;
    }
    markActiveRows(id);
    selectActive(id);
}

void SidebarView::selectionChanged() {
    if (isUpdatingSelection) return;
    const guint index = selection->get_selected();
    if (index == GTK_INVALID_LIST_POSITION || index >= workspaces.size()) return;
    bridge.selectWorkspace(workspaces[index].id);
}

// Context menu.

void SidebarView::openMenuAt(double x, double y) {
    Gtk::Widget* hit = listView->pick(x, y);
    while (hit && hit != listView && !dynamic_cast<WorkspaceRowView*>(hit)) hit = hit->get_parent();
    auto* row = dynamic_cast<WorkspaceRowView*>(hit);
    clickedRow = row ? indexOf(row->get_name()) : -1;
    if (clickedRow >= 0 && clickedRow < static_cast<int>(workspaces.size())) {
        const SandboxInfoDTO* policy = stores_.sandboxPolicies.get().find(workspaces[static_cast<std::size_t>(clickedRow)].id);
        menu->setSandboxTitle(policy && policy->enabled ? "Remove Sandbox" : "Convert to Sandbox");
    }
    double sx = x, sy = y;
    listView->translate_coordinates(*this, x, y, sx, sy);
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
                 bridge.renameWorkspace(id, answer.text);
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
                     bridge.sandboxDisable(id);
                 } else {
                     try {
                         bridge.sandboxEnable(id);
                     } catch (const std::exception&) {
                         // Nothing is shown: the list shows what the controller holds.
                     }
                 }
                 bridge.selectWorkspace(id);
                 if (onForceRebuildWorkspace) onForceRebuildWorkspace(id);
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
                 bridge.closeWorkspace(id);
             });
}

// New workspaces.

void SidebarView::addWorkspaceClicked() {
    try {
        bridge.createWorkspace("workspace", base::paths::home_or_fallback().string());
    } catch (const std::exception&) {
        // A failed create shows nothing; the list shows what the controller holds.
    }
}

void SidebarView::openFolderClicked() {
    auto open = [this](const std::string& path) {
        const auto file = Gio::File::create_for_path(path);
        try {
            bridge.createWorkspace(file->get_basename(), file->get_path());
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
    rebuildRows(true);
    reloadHistory();
}

// The list's items follow the ids: only the run between the unchanged first and last ones is
// replaced, so a new or closed workspace makes or drops its own row and the others keep theirs.
// `anew` replaces every item, making the rows in sight anew. Either way the list stays where it
// was scrolled to.
void SidebarView::rebuildRows(bool anew) {
    std::vector<std::string> ids;
    ids.reserve(workspaces.size());
    for (const auto& w : workspaces) ids.push_back(w.id);
    std::size_t head = 0, tail = 0;
    if (!anew) {
        while (head < ids.size() && head < listedIds.size() && ids[head] == listedIds[head]) ++head;
        while (tail < ids.size() - head && tail < listedIds.size() - head &&
               ids[ids.size() - 1 - tail] == listedIds[listedIds.size() - 1 - tail])
            ++tail;
    }
    const std::vector<Glib::ustring> added(ids.begin() + static_cast<std::ptrdiff_t>(head),
                                           ids.end() - static_cast<std::ptrdiff_t>(tail));
    // The list keeps its scroll value: GTK would keep an item in sight instead, which at the
    // bottom moves the rows when one above goes.
    const auto scroll = scrollView->get_vadjustment();
    const double value = scroll->get_value();
    isUpdatingSelection = true;
    listIds->splice(static_cast<guint>(head), static_cast<guint>(listedIds.size() - head - tail), added);
    isUpdatingSelection = false;
    listedIds = std::move(ids);
    scroll->set_value(value);
    // Rows kept show what changed meanwhile (a title, another list's place).
    configureBoundRows();

    const WorkspaceInfoDTO* active = stores_.workspaces.get().activeWorkspace();
    const auto activeId = active ? std::optional<std::string>(active->id) : std::nullopt;
    markActiveRows(activeId);
    selectActive(activeId);

    afterPaint.disconnect();
    auto clock = get_frame_clock();
    reloadUnpainted = static_cast<bool>(clock);
    if (clock)
        // Idle turns come after the frame the paint belongs to.
        afterPaint = clock->signal_paint().connect([this] {
            afterPaint.disconnect();
            afterPaint = Glib::signal_idle().connect([this] {
                reloadUnpainted = false;
                return false;
            });
        });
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
    if (const auto* w = workspaceAt(workspaces, index)) bridge.selectWorkspace(w->id);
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
        bridge.historyReopen(closedId);
    } catch (const std::exception&) {
        // Gone from the history already: nothing to reopen.
    }
}

void SidebarView::clearHistoryClicked() {
    bridge.clearClosedWorkspaces();  // announces the change; the reload comes from it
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
