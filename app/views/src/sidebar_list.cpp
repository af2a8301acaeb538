// The sidebar's list of workspaces: a model of one item per workspace, spliced where the store's
// list changed, its rows bound to the items in sight, the active row's mark and the selection.
#include <algorithm>
#include <utility>

#include <gdkmm/frameclock.h>
#include <glibmm/main.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/listitem.h>
#include <gtkmm/listview.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/signallistitemfactory.h>
#include <gtkmm/singleselection.h>

#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/project_costs.hpp"
#include "kessa/app/controller/sandbox_policies.hpp"
#include "kessa/app/controller/workspace_store.hpp"
#include "kessa/app/views/sidebar_style.hpp"
#include "kessa/app/views/workspace_row_view.hpp"
#include "sidebar_parts.hpp"

namespace kessa::app::views {

namespace {

using controller::WorkspaceInfoDTO;
using namespace sidebar_parts;

// What a row shows besides the workspace's own record.
struct RowData {
    std::vector<controller::PanelLocationInfo> panelLocations;
    std::optional<SandboxBadge> sandbox;
    std::vector<std::uint16_t> ports;
    double cost = 0;
};

RowData rowDataFor(const controller::Stores& stores, const WorkspaceInfoDTO& workspace) {
    const controller::WorkspaceStore& workspaces = stores.workspaces;
    const controller::SandboxPolicies& policies = stores.sandboxPolicies;
    RowData data;
    data.panelLocations = workspaces.panelLocations(workspace.id);
    data.sandbox = sandboxBadge(policies.isSandboxed(workspace.id), policies.shells(workspace.id));
    if (const auto* ports = workspaces.ports(workspace.id)) data.ports = *ports;
    data.cost = stores.costs.get().workspaceCost(workspace);
    return data;
}

}  // namespace

Glib::RefPtr<SidebarItem> SidebarItem::create(std::string id) {
    return Glib::make_refptr_for_instance<SidebarItem>(new SidebarItem(std::move(id)));
}

void SidebarView::buildList() {
    // Row widgets for the rows in sight only, bound to a workspace as they come into sight.
    items_ = Gio::ListStore<SidebarItem>::create();
    selection = Gtk::SingleSelection::create(items_);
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
    // The workspaces there are already.
    listSpliced(0, 0, stores_.workspaces.get().records().size());
}

Glib::RefPtr<SidebarItem> SidebarView::itemAt(std::size_t position) const {
    return position < items_->get_n_items() ? items_->get_item(static_cast<guint>(position)) : nullptr;
}

// The items follow the store's list where it changed, so a new or closed workspace makes or drops
// its own row and the others keep theirs. The list stays where it was scrolled to.
void SidebarView::listSpliced(std::size_t position, std::size_t removed, std::size_t added) {
    const auto& records = stores_.workspaces.get().records();
    std::vector<Glib::RefPtr<SidebarItem>> made;
    made.reserve(added);
    for (std::size_t i = position; i < position + added && i < records.size(); ++i)
        made.push_back(SidebarItem::create(records[i].info.id));
    // GTK would keep an item in sight instead, which at the bottom moves the rows when one above goes.
    const auto scroll = scrollView->get_vadjustment();
    const double value = scroll->get_value();
    isUpdatingSelection = true;
    items_->splice(static_cast<guint>(position), static_cast<guint>(removed), made);
    isUpdatingSelection = false;
    scroll->set_value(value);

    const WorkspaceInfoDTO* active = stores_.workspaces.get().activeWorkspace();
    const auto activeId = active ? std::optional<std::string>(active->id) : std::nullopt;
    markActiveRows(activeId);
    selectActive(activeId);
    // Made anew with every change of the ids, as the time each entry shows moves on.
    if (historyStackView) reloadHistory();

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

WorkspaceRowView* SidebarView::rowView(int index) const {
    if (index < 0) return nullptr;
    const auto item = itemAt(static_cast<std::size_t>(index));
    return item ? item->row : nullptr;
}

// A row widget shows whichever workspace it is bound to; its name holds that workspace's id.
void SidebarView::bindRow(const Glib::RefPtr<Gtk::ListItem>& listItem) {
    const auto item = std::dynamic_pointer_cast<SidebarItem>(listItem->get_item());
    const WorkspaceInfoDTO* workspace = item ? stores_.workspaces.get().find(item->id) : nullptr;
    if (!workspace) return;
    auto* row = dynamic_cast<WorkspaceRowView*>(listItem->get_child());
    if (row) {
        configureRow(*row, *workspace);
    } else {
        row = makeRow(*workspace);
        listItem->set_child(*row);
    }
    row->set_name(workspace->id);
    // A row widget shows one item at a time: one it showed before lets go of it here, should its
    // unbinding not have come first.
    std::erase_if(boundItems_, [&](const Glib::RefPtr<SidebarItem>& other) {
        if (other == item || other->row != row) return false;
        other->row = nullptr;
        return true;
    });
    if (!item->row) boundItems_.push_back(item);
    item->row = row;
    const WorkspaceInfoDTO* active = stores_.workspaces.get().activeWorkspace();
    markActive(*row, active && active->id == workspace->id);
}

void SidebarView::unbindRow(const Glib::RefPtr<Gtk::ListItem>& listItem) {
    auto* row = dynamic_cast<WorkspaceRowView*>(listItem->get_child());
    if (!row) return;
    if (const auto item = std::dynamic_pointer_cast<SidebarItem>(listItem->get_item()); item && item->row == row) {
        item->row = nullptr;
        std::erase(boundItems_, item);
    }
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
        if (const WorkspaceInfoDTO* shown = stores_.workspaces.get().find(row->get_name()))
            confirmClose(shown->id, shown->title);
    };
    return row;
}

void SidebarView::configureRow(WorkspaceRowView& row, const WorkspaceInfoDTO& workspace) {
    const RowData data = rowDataFor(stores_, workspace);
    row.configure(workspace, data.panelLocations, data.sandbox, data.ports, data.cost);
}

void SidebarView::configureBoundRows() {
    for (const auto& item : boundItems_)
        if (const WorkspaceInfoDTO* workspace = stores_.workspaces.get().find(item->id))
            configureRow(*item->row, *workspace);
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
    for (const auto& item : boundItems_) markActive(*item->row, activeId && item->id == *activeId);
}

void SidebarView::selectActive(const std::optional<std::string>& activeId) {
    const auto position = activeId ? stores_.workspaces.get().position(*activeId) : std::nullopt;
    isUpdatingSelection = true;
    selection->set_selected(position ? static_cast<guint>(*position) : GTK_INVALID_LIST_POSITION);
    isUpdatingSelection = false;
}

void SidebarView::rowChanged(const std::string& id) {
    if (!stores_.workspaces.get().position(id)) return;
    if (std::find(changedRows.begin(), changedRows.end(), id) == changedRows.end()) changedRows.push_back(id);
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
        const auto position = store.position(id);
        if (!position) continue;  // gone: the list's own change follows
        if (const auto item = itemAt(*position); item && item->row)
            configureRow(*item->row, store.records()[*position].info);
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
    const auto& records = stores_.workspaces.get().records();
    if (index == GTK_INVALID_LIST_POSITION || index >= records.size()) return;
    bridge.selectWorkspace(records[index].info.id);
}

}  // namespace kessa::app::views
