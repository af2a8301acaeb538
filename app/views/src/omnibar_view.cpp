/*
 * Lays out the browser's address bar, with navigation buttons and a URL field above a divider, and
 * passes clicks and the Return key on to callbacks set from outside. It decides nothing about
 * navigation itself, and an event whose callback is not set has no effect on the page. The buttons
 * are built from a table that ties each one to the member that holds it and the method it runs.
 */
#include "kessa/app/views/omnibar_view.hpp"

#include <gtkmm/button.h>
#include <gtkmm/window.h>

#include "kessa/app/views/fonts.hpp"
#include "kessa/app/views/symbols.hpp"
#include "kessa/app/views/theme.hpp"
#include "kessa/app/views/view_factories.hpp"

namespace kessa::app::views {

namespace {

// The letters in the tooltips are the same actions' keys in hint mode.
struct NavButton {
    // The member that receives the finished button; the constructor writes it through this
    // pointer.
    Gtk::Button* OmnibarView::*slot;
    std::string_view symbol;
    std::string_view tooltip;
    void (OmnibarView::*action)();
};
constexpr NavButton kNavButtons[] = {
    {&OmnibarView::backButton, "chevron.left", "Back (H)", &OmnibarView::backClicked},
    {&OmnibarView::forwardButton, "chevron.right", "Forward (L)", &OmnibarView::forwardClicked},
    {&OmnibarView::reloadButton, "arrow.clockwise", "Reload (r)", &OmnibarView::reloadClicked},
};

}  // namespace

OmnibarView::OmnibarView() : Gtk::Box(Gtk::Orientation::VERTICAL, 0) {
    using KessaTheme::Role;
    add_css_class(std::string(KessaTheme::cssClass(Role::tabBarBackground)));
    set_size_request(-1, kHeight);
    // Set explicitly because the row below expands vertically, and GTK passes a child's expand
    // flag up to a parent that has not set its own.
    set_vexpand(false);

    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
    row->set_margin_top(4);
    row->set_margin_bottom(3);  // the divider takes the last pixel of the bottom inset
    row->set_margin_start(8);
    row->set_margin_end(8);
    row->set_vexpand(true);
    append(*row);

    for (const NavButton& spec : kNavButtons) {
        Gtk::Button* button = configureNavButton(spec.symbol, spec.tooltip);
        // The method pointer is copied out of the row, and the method reads its callback at click
        // time, so callbacks may be set after construction.
        button->signal_clicked().connect([this, action = spec.action] { (this->*action)(); });
        this->*spec.slot = button;
        row->append(*button);
    }

    urlField.set_placeholder_text("Enter URL or search...");
    setFont(urlField, interfaceFont(11));
    urlField.add_css_class(std::string(KessaTheme::cssClass(Role::primaryText)));
    urlField.add_css_class(std::string(KessaTheme::cssClass(Role::backgroundColor)));
    urlField.add_css_class("kessa-omnibar-field");
    urlField.set_hexpand(true);
    urlField.set_valign(Gtk::Align::CENTER);
    urlField.signal_activate().connect([this] { returnPressed(); });
    row->append(urlField);

    append(*ViewFactories::makeDivider());
}

Gtk::Button* OmnibarView::configureNavButton(std::string_view symbol, std::string_view tooltip) {
    Gtk::Button* button = makeSymbolButton(symbol, tooltip);
    button->add_css_class(std::string(KessaTheme::cssClass(KessaTheme::Role::secondaryText)));
    button->set_size_request(24, 24);
    button->set_valign(Gtk::Align::CENTER);
    return button;
}

void OmnibarView::backClicked() {
    if (onBack) onBack();
}
void OmnibarView::forwardClicked() {
    if (onForward) onForward();
}
void OmnibarView::reloadClicked() {
    if (onReload) onReload();
}

void OmnibarView::returnPressed() {
    // The text goes out as typed, even when empty. The callback runs before the focus moves.
    if (onNavigate) onNavigate(urlField.get_text());
    auto* window = dynamic_cast<Gtk::Window*>(get_root());
    if (!window) return;
    // Takes the keyboard away from the field after Return: to the chosen target if there is one,
    // otherwise to no widget at all.
    if (Gtk::Widget* target = focusTargetAfterNavigate.get()) target->grab_focus();
    else window->unset_focus();
}

}  // namespace kessa::app::views
