// The sidebar's row menu: "Rename", "Convert to Sandbox" or "Remove Sandbox", and "Close", each on
// the workspace of the row right-clicked, and the close confirmation its rows' buttons share.
#include <exception>
#include <string>
#include <utility>

#include <gtkmm/listview.h>
#include <gtkmm/window.h>

#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/sandbox_policies.hpp"
#include "kessa/app/controller/workspace_store.hpp"
#include "kessa/app/views/alert.hpp"
#include "kessa/app/views/sandbox_notice.hpp"
#include "kessa/app/views/workspace_row_view.hpp"
#include "sidebar_parts.hpp"

namespace kessa::app::views {

using controller::SandboxInfoDTO;
using controller::WorkspaceInfoDTO;

// The actions carry no target: each reads clickedId when it runs, so openMenuAt has to set that
// before the popover shows.
void SidebarView::buildMenu() {
    // The edit items, a separator (a section of its own), "Close".
    menu->setSandboxTitle("Convert to Sandbox");
    // The model keeps a reference to this section, so setSandboxTitle can refill it at each
    // right-click and the popover follows without being built again.
    menu->model->append_section(menu->editSection);
    auto closeSection = Gio::Menu::create();
    closeSection->append("Close", "sidebar.close");
    menu->model->append_section(closeSection);
    menu->actions->add_action("rename", [this] { renameWorkspace(); });
    menu->actions->add_action("sandbox", [this] { toggleSandboxMenu(); });
    menu->actions->add_action("close", [this] { closeWorkspaceMenu(); });
    // The group name is the prefix in "sidebar.rename", "sidebar.sandbox" and "sidebar.close";
    // under another name those entries would find no action.
    insert_action_group("sidebar", menu->actions);
    menu->popover.set_menu_model(menu->model);
    menu->popover.set_has_arrow(false);
    // Parented by hand and not appended to the box, so the destructor has to unparent it.
    menu->popover.set_parent(*this);
}

void SidebarView::openMenuAt(double x, double y) {
    // The deepest widget under the pointer, say a label inside a row. The loop climbs from it to a
    // row view, the list itself or null; the last two leave row null.
    Gtk::Widget* hit = listView->pick(x, y);
    while (hit && hit != listView && !dynamic_cast<WorkspaceRowView*>(hit)) hit = hit->get_parent();
    auto* row = dynamic_cast<WorkspaceRowView*>(hit);
    // Cleared first, so that a click beside the rows cannot act on an earlier click's workspace:
    // the menu still opens, but its actions return at once.
    clickedId.reset();
    if (row && stores_.workspaces.get().find(row->get_name())) {
        clickedId = row->get_name();
        const SandboxInfoDTO* policy = stores_.sandboxPolicies.get().find(*clickedId);
        menu->setSandboxTitle(policy && policy->enabled ? "Remove Sandbox" : "Convert to Sandbox");
    }
    double sx = x, sy = y;
    // The click is in the list's coordinates, but the popover points within its parent, the
    // sidebar. With the list's top 48 pixels below the sidebar's, y = 10 becomes 58.
    listView->translate_coordinates(*this, x, y, sx, sy);
    menu->popover.set_pointing_to(Gdk::Rectangle(static_cast<int>(sx), static_cast<int>(sy), 1, 1));
    menu->popover.popup();
}

// The position in the store's records, or -1, for which rowView gives null.
int SidebarView::clickedRowIndex() const {
    if (!clickedId) return -1;
    const auto& records = stores_.workspaces.get().records();
    for (std::size_t i = 0; i < records.size(); ++i)
        if (records[i].info.id == *clickedId) return static_cast<int>(i);
    return -1;
}

// The workspace of the row a menu action works on; none for a click beside every row, or for a
// workspace closed since.
const WorkspaceInfoDTO* SidebarView::clickedWorkspace() const {
    return clickedId ? stores_.workspaces.get().find(*clickedId) : nullptr;
}

void SidebarView::renameWorkspace() {
    const WorkspaceInfoDTO* w = clickedWorkspace();
    if (!w) return;
    AlertSpec spec;
    spec.message = "Rename Workspace";
    spec.buttons = {"Rename", "Cancel"};
    spec.textField = w->title;
    // The store may change before the answer comes, so the callback keeps a copy of the id and not
    // the pointer w.
    runAlert(dynamic_cast<Gtk::Window*>(get_root()), std::move(spec),
             [this, alive = std::weak_ptr<bool>(alive), id = w->id](const AlertAnswer& answer) {
                 // The destructor sets the flag to false, and the lock fails once the flag has no
                 // owner left; in both cases this must not be used. Button 0 is "Rename", the
                 // first in spec.buttons.
                 const auto flag = alive.lock();
                 if (!flag || !*flag || answer.button != 0 || answer.text.empty()) return;
                 // Passed on untrimmed: a name of blanks is the user's choice here.
                 bridge.renameWorkspace(id, answer.text);
             });
}

void SidebarView::toggleSandboxMenu() {
    const WorkspaceInfoDTO* w = clickedWorkspace();
    if (!w) return;
    const SandboxInfoDTO* policy = stores_.sandboxPolicies.get().find(w->id);
    // Captured below, so the answer does what the question said even if the policy changes
    // meanwhile. No policy counts as not sandboxed, like a disabled one.
    const bool sandboxed = policy && policy->enabled;
    AlertSpec spec;
    spec.style = AlertStyle::informational;
    if (sandboxed) {
        spec.message = "Remove Sandbox?";
        spec.informativeText = "Sandbox restrictions will be removed. All terminals will be closed and respawned "
                               "without confinement \u2014 " + std::string(kRespawnLosses);
        spec.buttons = {"Remove", "Cancel"};
    } else {
        spec.message = "Convert to Sandbox?";
        spec.informativeText =
            "This workspace will be sandboxed. All terminals will be closed and respawned with confinement \u2014 " +
            std::string(kRespawnLosses) + " Sensitive paths (.ssh, .aws, .gnupg, etc.) will be blocked.";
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
                 // Comes after the policy change, as terminals gain or lose confinement by being
                 // respawned.
                 bridge.restartWorkspaceShells(id);
             });
}

void SidebarView::closeWorkspaceMenu() {
    if (const WorkspaceInfoDTO* w = clickedWorkspace()) confirmClose(w->id, w->title);
}

// Taken by value, as callers pass fields of a store record: the id moves into the callback and can
// outlast that record, while the title serves only the question.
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

}  // namespace kessa::app::views
