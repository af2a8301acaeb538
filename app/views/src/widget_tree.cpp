/*
 * Helpers that take a GTK widget out of its parent, empty a box and set a tooltip, each working on
 * the live widget tree and keeping no state.
 */
#include "kessa/app/views/widget_tree.hpp"

#include <string>

#include <gtk/gtk.h>
#include <gtkmm/box.h>
#include <gtkmm/widget.h>

namespace kessa::app::views {

// Each container type is emptied through its own call, because it keeps its own record of the
// child that a bare unparent would bypass. A widget without a parent is left alone.
void detachFromParent(Gtk::Widget& widget) {
    GtkWidget* child = widget.gobj();
    GtkWidget* parent = gtk_widget_get_parent(child);
    if (!parent) return;
    if (GTK_IS_BOX(parent)) {
        gtk_box_remove(GTK_BOX(parent), child);
    } else if (GTK_IS_PANED(parent)) {
        if (gtk_paned_get_start_child(GTK_PANED(parent)) == child) gtk_paned_set_start_child(GTK_PANED(parent), nullptr);
        else gtk_paned_set_end_child(GTK_PANED(parent), nullptr);
    } else if (GTK_IS_OVERLAY(parent)) {
        if (gtk_overlay_get_child(GTK_OVERLAY(parent)) == child) gtk_overlay_set_child(GTK_OVERLAY(parent), nullptr);
        else gtk_overlay_remove_overlay(GTK_OVERLAY(parent), child);
    } else if (GTK_IS_WINDOW(parent)) {
        gtk_window_set_child(GTK_WINDOW(parent), nullptr);
    } else if (GTK_IS_REVEALER(parent)) {
        gtk_revealer_set_child(GTK_REVEALER(parent), nullptr);
    } else if (GTK_IS_FRAME(parent)) {
        gtk_frame_set_child(GTK_FRAME(parent), nullptr);
    } else if (GTK_IS_VIEWPORT(parent)) {
        gtk_viewport_set_child(GTK_VIEWPORT(parent), nullptr);
    } else {
        gtk_widget_unparent(child);
    }
}

// Asks for the first child afresh on each pass, so no pointer to a removed sibling is followed.
void removeAllChildren(Gtk::Box& box) {
    while (auto* child = box.get_first_child()) box.remove(*child);
}

void setTooltip(Gtk::Widget& widget, std::string_view text) {
    if (widget.get_tooltip_text().raw() == text) return;
    // Only a visible widget outside a window is hidden around the change, so one hidden beforehand
    // stays hidden.
    const bool quietly = widget.get_root() == nullptr && widget.get_visible();
    if (quietly) widget.set_visible(false);
    widget.set_tooltip_text(std::string(text));
    if (quietly) widget.set_visible(true);
}

}  // namespace kessa::app::views
