#pragma once
// HelpPanel: the keyboard shortcuts and tips, fixed text built once, shown in the right-hand
// slot for the help kind. Read-only but selectable, so a key can be copied. The key texts come
// from the key table, so they are the keys the window answers to.
#include <array>
#include <string>
#include <utility>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/textview.h>

namespace kessa::app::panels {

class HelpPanel : public Gtk::Box {
public:
    HelpPanel();

    // The tips at the end, in their order.
    static std::array<std::string, 5> tips();

    Gtk::TextView& textView;

    // Sets each text tag to its role's colour in the appearance in force.
    void recolour();

private:
    void setupViews();
    std::vector<std::pair<Glib::RefPtr<Gtk::TextTag>, Gdk::RGBA (*)()>> tagColours_;
};

}  // namespace kessa::app::panels
