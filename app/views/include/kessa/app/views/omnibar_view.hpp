#pragma once
// OmnibarView: the 32 px bar over a browser pane: back, forward and reload buttons and the
// address field. Return in the field navigates and moves the keyboard focus into the page.
#include <functional>
#include <string>
#include <string_view>

#include <gtkmm/box.h>
#include <gtkmm/entry.h>

#include "kessa/app/views/weak_widget.hpp"

namespace Gtk {
class Button;
}

namespace kessa::app::views {

class OmnibarView : public Gtk::Box {
public:
    static constexpr int kHeight = 32;

    OmnibarView();

    // The common look of the three buttons: a borderless symbol, 24 x 24, in the secondary text colour.
    static Gtk::Button* configureNavButton(std::string_view symbol, std::string_view tooltip);

    void backClicked();
    void forwardClicked();
    void reloadClicked();
    // Return in the field.
    void returnPressed();

    Gtk::Entry urlField;
    Gtk::Button* backButton = nullptr;
    Gtk::Button* forwardButton = nullptr;
    Gtk::Button* reloadButton = nullptr;
    std::function<void(const std::string&)> onNavigate;
    WeakWidget<> focusTargetAfterNavigate;
    std::function<void()> onBack, onForward, onReload;
};

}  // namespace kessa::app::views
