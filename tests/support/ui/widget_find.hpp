#pragma once
// Finding widgets in a live tree as a test reads what a person sees: every descendant that
// matches, in drawing order, and the labels' texts.
#include <functional>
#include <string>
#include <vector>

#include <gtkmm/label.h>
#include <gtkmm/widget.h>

namespace testing_support::ui {

inline void collect(Gtk::Widget& root, const std::function<bool(Gtk::Widget&)>& match, std::vector<Gtk::Widget*>& out) {
    for (auto* child = root.get_first_child(); child; child = child->get_next_sibling()) {
        if (match(*child)) out.push_back(child);
        collect(*child, match, out);
    }
}

// Descendants of `root` (not `root` itself) for which `match` holds.
inline std::vector<Gtk::Widget*> findAll(Gtk::Widget& root, const std::function<bool(Gtk::Widget&)>& match) {
    std::vector<Gtk::Widget*> out;
    collect(root, match, out);
    return out;
}

inline std::vector<Gtk::Widget*> withClass(Gtk::Widget& root, const std::string& cssClass) {
    return findAll(root, [&](Gtk::Widget& w) { return w.has_css_class(cssClass); });
}

// The first drawn label with exactly this text; null when none.
inline Gtk::Label* shownLabel(Gtk::Widget& root, const std::string& text) {
    for (auto* w : findAll(root, [&](Gtk::Widget& w) {
             auto* label = dynamic_cast<Gtk::Label*>(&w);
             return label && w.is_drawable() && label->get_text().raw() == text;
         }))
        return static_cast<Gtk::Label*>(w);
    return nullptr;
}

// Keeps widgets alive, so that "made anew" is told by the old ones having left the tree, not by
// addresses that a new widget may take over.
template <class W>
std::vector<Glib::RefPtr<Gtk::Widget>> hold(const std::vector<W*>& widgets) {
    std::vector<Glib::RefPtr<Gtk::Widget>> held;
    for (W* w : widgets) {
        w->reference();
        held.push_back(Glib::make_refptr_for_instance<Gtk::Widget>(w));
    }
    return held;
}
// Whether the widgets are in a window (a widget inside a container that left the window is not).
inline bool allInTree(const std::vector<Glib::RefPtr<Gtk::Widget>>& held) {
    for (const auto& w : held)
        if (!w->get_root()) return false;
    return !held.empty();
}
inline bool noneInTree(const std::vector<Glib::RefPtr<Gtk::Widget>>& held) {
    for (const auto& w : held)
        if (w->get_root()) return false;
    return true;
}

}  // namespace testing_support::ui
