/*
 * Walks a widget tree parent first and gathers the text of each mapped label.
 */
#include "ui/widget_texts.hpp"

#include <gtkmm/label.h>
#include <gtkmm/widget.h>

namespace testing_support::ui {

std::vector<std::string> shownTexts(Gtk::Widget& root) {
    std::vector<std::string> texts;
    // An unmapped widget ends the walk here, so nothing below it is read.
    if (!root.get_mapped()) return texts;
    if (auto* label = dynamic_cast<Gtk::Label*>(&root)) texts.push_back(label->get_text());
    for (Gtk::Widget* child = root.get_first_child(); child; child = child->get_next_sibling()) {
        auto below = shownTexts(*child);
        texts.insert(texts.end(), below.begin(), below.end());
    }
    return texts;
}

}  // namespace testing_support::ui
