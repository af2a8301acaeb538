#pragma once
// TerminalWrapperView: the pane chrome around a terminal: the find bar sliding in above it (the
// terminal gives up the rows the bar takes), the jump-to-bottom button while the user has
// scrolled up, the loading overlay until the shell reports in, and a click monitor that lets
// the pane take the focus.
#include <functional>
#include <memory>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/overlay.h>
#include <gtkmm/revealer.h>

#include "kessa/app/views/terminal_search_bar_view.hpp"

namespace kessa::app::views {

class KessaTerminalView;

class TerminalWrapperView : public Gtk::Overlay {
public:
    explicit TerminalWrapperView(std::shared_ptr<KessaTerminalView> terminalView);
    ~TerminalWrapperView() override;

    // Slides the bar in and focuses its field; sliding out gives the terminal the focus at once.
    void showSearchBar();
    void hideSearchBar();
    bool isSearchBarVisible() const { return searchBarVisible_; }

    // Fades the overlay out over 150 ms and removes it; nothing when it is gone already.
    void hideLoadingOverlay();
    // Removes the overlay at once (also in the middle of its fade); nothing when it is gone.
    void removeLoadingOverlay();
    bool hasLoadingOverlay() const { return loadingOverlay_ != nullptr; }

    void jumpToBottomClicked();

    // Any primary click inside the pane, before the terminal sees it (never taken from it).
    std::function<void()> onClicked;

    const std::shared_ptr<KessaTerminalView> terminalView;
    TerminalSearchBarView searchBar;
    Gtk::Revealer searchBarRevealer;
    Gtk::Button jumpToBottomButton;

private:
    void scrollPositionChanged(double position);

    Gtk::Box column_{Gtk::Orientation::VERTICAL};  // the find bar over the terminal
    Gtk::Widget* loadingOverlay_ = nullptr;
    bool fading_ = false;
    bool searchBarVisible_ = false;
};

}  // namespace kessa::app::views
