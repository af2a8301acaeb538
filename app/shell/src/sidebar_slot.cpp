/*
 * Draws the workspace list as a column of labels, one for each workspace plus a second one for its
 * ports while the list is not collapsed. No row is updated in place: construction, a change of the
 * active workspace and a collapse all lead to the same full rebuild. That rebuild depends on the
 * collapsed flag and on what the bridge holds at that moment.
 */
#include "kessa/app/shell/sidebar_slot.hpp"

#include <gtkmm/label.h>

#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/views/fonts.hpp"
#include "kessa/app/views/theme.hpp"

namespace kessa::app::shell {

namespace KessaTheme = views::KessaTheme;

SidebarList::SidebarList(std::shared_ptr<controller::CoreBridge> bridge)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 4), bridge_(std::move(bridge)) {
    add_css_class(std::string(KessaTheme::cssClass(KessaTheme::Role::sidebarBackground)));
    set_margin_top(8);
    reloadWorkspaces();
}

void SidebarList::reloadWorkspaces() {
    while (Gtk::Widget* child = get_first_child()) remove(*child);
    const auto& active = bridge_->activeWorkspaceId();
    for (const auto& workspace : bridge_->workspaces()) {
        const bool isActive = active && *active == workspace.id;
        auto* row = Gtk::make_managed<Gtk::Label>(collapsed_ ? workspace.title.substr(0, 1) : workspace.title);
        row->set_xalign(0);
        row->set_margin_start(12);
        row->set_name("workspace-" + workspace.id);
        views::setFont(*row, views::interfaceFont(13, isActive ? Pango::Weight::BOLD : Pango::Weight::NORMAL));
        row->add_css_class(std::string(KessaTheme::cssClass(KessaTheme::Role::primaryText)));
        append(*row);
        auto ports = bridge_->workspacePorts().find(workspace.id);
        // No entry and an empty list look alike: no second row. The end() test has to come before
        // ports->second is read.
        if (collapsed_ || ports == bridge_->workspacePorts().end() || ports->second.empty()) continue;
        std::string text;
        // Ports 3000 and 8080 give ":3000 :8080".
        for (std::uint16_t port : ports->second) text += (text.empty() ? ":" : " :") + std::to_string(port);
        auto* portRow = Gtk::make_managed<Gtk::Label>(text);
        portRow->set_xalign(0);
        portRow->set_margin_start(24);
        views::setFont(*portRow, views::interfaceFont(11));
        portRow->add_css_class(std::string(KessaTheme::cssClass(KessaTheme::Role::secondaryText)));
        append(*portRow);
    }
}

// The id passed in is not used: the rebuild asks the bridge, which must already hold the new
// active workspace.
void SidebarList::updateActiveWorkspace(const std::string&) { reloadWorkspaces(); }

void SidebarList::setCollapsed(bool collapsed) {
    collapsed_ = collapsed;
    reloadWorkspaces();
}

}  // namespace kessa::app::shell
