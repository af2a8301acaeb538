#pragma once
// TerminalSearchBarView: the find bar over a terminal: a field, previous, next and close.
// Return searches forwards, Shift+Return backwards, Escape closes. A search that finds nothing
// says "No match" beside the field until the next search or edit.
#include <functional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>

namespace Gtk {
class Button;
}

namespace kessa::app::views {

class TerminalSearchBarView : public Gtk::Box {
public:
    TerminalSearchBarView();

    std::function<void(const std::string&)> onSearchForward;
    std::function<void(const std::string&)> onSearchBackward;
    std::function<void()> onClose;

    Gtk::Entry searchField;
    Gtk::Label resultLabel;
    Gtk::Button* prevButton = nullptr;
    Gtk::Button* nextButton = nullptr;
    Gtk::Button* closeButton = nullptr;

    void prevClicked();
    void nextClicked();
    void closeClicked();
    // The outcome of the search just made.
    void showFound(bool found);
};

}  // namespace kessa::app::views
