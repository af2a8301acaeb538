#include "kessa/app/views/terminal_wrapper_view.hpp"

#include <algorithm>

#include <glibmm/main.h>
#include <gtkmm/box.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/spinner.h>

#include "kessa/app/controller/startup_trace.hpp"
#include "kessa/app/views/symbols.hpp"
#include "kessa/app/views/terminal_view.hpp"
#include "kessa/app/views/theme.hpp"

namespace kessa::app::views {

namespace {
constexpr int kSlideMilliseconds = 200;
constexpr gint64 kFadeMicroseconds = 150000;
constexpr double kAtBottom = 0.999;
}  // namespace

TerminalWrapperView::TerminalWrapperView(std::shared_ptr<KessaTerminalView> view) : terminalView(std::move(view)) {
    // The find bar takes its rows from the terminal rather than lying over them: the terminal
    // scrolls a match into the rows it shows, and one under the bar would be hidden.
    column_.append(searchBarRevealer);
    terminalView->widget().set_vexpand(true);
    column_.append(terminalView->widget());
    set_child(column_);

    searchBarRevealer.set_transition_type(Gtk::RevealerTransitionType::SLIDE_DOWN);
    searchBarRevealer.set_transition_duration(kSlideMilliseconds);
    searchBarRevealer.set_child(searchBar);
    searchBarRevealer.set_reveal_child(false);

    jumpToBottomButton.set_child(*makeSymbolImage("arrow.down", 14, "Scroll to bottom"));
    jumpToBottomButton.add_css_class("kessa-jump-button");
    jumpToBottomButton.set_size_request(32, 32);
    jumpToBottomButton.set_halign(Gtk::Align::END);
    jumpToBottomButton.set_valign(Gtk::Align::END);
    jumpToBottomButton.set_margin_end(12);
    jumpToBottomButton.set_margin_bottom(12);
    jumpToBottomButton.set_visible(false);
    jumpToBottomButton.signal_clicked().connect(sigc::mem_fun(*this, &TerminalWrapperView::jumpToBottomClicked));
    add_overlay(jumpToBottomButton);

    // Covers the terminal in its own background until the shell has drawn something.
    auto* overlay = Gtk::make_managed<Gtk::Box>();
    overlay->add_css_class("kessa-terminal-loading");
    auto* spinner = Gtk::make_managed<Gtk::Spinner>();
    spinner->set_halign(Gtk::Align::CENTER);
    spinner->set_valign(Gtk::Align::CENTER);
    spinner->set_hexpand(true);
    spinner->start();
    overlay->append(*spinner);
    add_overlay(*overlay);
    loadingOverlay_ = overlay;

    searchBar.onSearchForward = [this](const std::string& text) {
        if (!text.empty()) searchBar.showFound(terminalView->findNext(text));
    };
    searchBar.onSearchBackward = [this](const std::string& text) {
        if (!text.empty()) searchBar.showFound(terminalView->findPrevious(text));
    };
    searchBar.onClose = [this] { hideSearchBar(); };
    terminalView->onScrollPositionChanged = [this](double position) { scrollPositionChanged(position); };

    auto clicks = Gtk::GestureClick::create();
    clicks->set_button(GDK_BUTTON_PRIMARY);
    clicks->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    clicks->signal_pressed().connect([this](int, double, double) {
        if (onClicked) onClicked();
    });
    add_controller(clicks);
}

TerminalWrapperView::~TerminalWrapperView() {
    // The terminal view may outlive this wrapper; its callback must not.
    terminalView->onScrollPositionChanged = nullptr;
}

void TerminalWrapperView::showSearchBar() {
    searchBarVisible_ = true;
    searchBarRevealer.set_reveal_child(true);
    searchBar.searchField.grab_focus();
}

void TerminalWrapperView::hideSearchBar() {
    searchBarVisible_ = false;
    searchBarRevealer.set_reveal_child(false);
    terminalView->widget().grab_focus();
}

void TerminalWrapperView::hideLoadingOverlay() {
    if (!loadingOverlay_ || fading_) return;
    fading_ = true;
    controller::startupMark("loading cover fading");
    // A pane that is not drawn has nothing to fade: the overlay goes at once.
    if (!get_mapped()) {
        removeLoadingOverlay();
        return;
    }
    // The frames only fade it. Its end comes from the main loop: a pane that stops being drawn
    // in the middle of the fade (hidden with its workspace, taken out and put back by a rebuild)
    // would otherwise keep a half-faded overlay over its shell for good.
    Gtk::Widget* overlay = loadingOverlay_;
    const gint64 start = g_get_monotonic_time();
    overlay->add_tick_callback([overlay, start](const Glib::RefPtr<Gdk::FrameClock>&) {
        const double done = static_cast<double>(g_get_monotonic_time() - start) / kFadeMicroseconds;
        overlay->set_opacity(std::max(0.0, 1.0 - done));
        return done < 1.0;
    });
    Glib::signal_timeout().connect_once(sigc::track_obj([this] { removeLoadingOverlay(); }, *this),
                                        static_cast<unsigned>(kFadeMicroseconds / 1000));
}

void TerminalWrapperView::removeLoadingOverlay() {
    if (!loadingOverlay_) return;
    Gtk::Widget* overlay = loadingOverlay_;
    loadingOverlay_ = nullptr;
    remove_overlay(*overlay);
    controller::startupMark("loading cover removed");
    // The frame must be drawn anew where the overlay was, or the last faded frame stays on screen.
    terminalView->widget().queue_draw();
    queue_draw();
}

void TerminalWrapperView::jumpToBottomClicked() { terminalView->scrollTo(1.0); }

void TerminalWrapperView::scrollPositionChanged(double position) {
    const bool show = position < kAtBottom;
    if (jumpToBottomButton.get_visible() != show) jumpToBottomButton.set_visible(show);
}

}  // namespace kessa::app::views
