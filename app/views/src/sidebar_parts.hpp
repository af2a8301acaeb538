#pragma once
// What the sidebar's files share: its label and button makers and its row menu's parts.
#include <algorithm>
#include <string>
#include <string_view>

#include <giomm/menu.h>
#include <giomm/simpleactiongroup.h>
#include <gtkmm/button.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/label.h>
#include <gtkmm/popovermenu.h>

#include "kessa/app/views/sidebar_view.hpp"
#include "kessa/app/views/theme.hpp"

namespace kessa::app::views::sidebar_parts {

using ThemeRole = KessaTheme::Role;

inline void paint(Gtk::Widget& widget, ThemeRole role) { widget.add_css_class(std::string(KessaTheme::cssClass(role))); }
inline void addClass(Gtk::Widget& widget, std::string_view name) { widget.add_css_class(std::string(name)); }
Gtk::Label* makeLabel(const std::string& text, const Pango::FontDescription& font, ThemeRole role);
Gtk::Button* makeHeaderButton(std::string_view symbol, std::string_view tooltip, int size);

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

}  // namespace kessa::app::views::sidebar_parts

namespace kessa::app::views {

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

}  // namespace kessa::app::views
