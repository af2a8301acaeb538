/*
 * Lays out a find bar and turns its buttons and keys into calls to the owner's callbacks; it does
 * no searching itself. Enter, Shift+Enter and Escape end in the same methods as the buttons, and a
 * search passes on the field's text as it is at that moment. The owner's answer comes back through
 * showFound, and editing the text hides an earlier "No match".
 */
#include "kessa/app/views/terminal_search_bar_view.hpp"

#include <gtk/gtk.h>
#include <gtkmm/button.h>
#include <gtkmm/eventcontrollerkey.h>

#include "kessa/app/views/fonts.hpp"
#include "kessa/app/views/symbols.hpp"
#include "kessa/app/views/theme.hpp"

namespace kessa::app::views {

namespace {

struct BarButton {
    std::string_view label;  // also the picture's description and the tooltip
    std::string_view symbol;
    void (TerminalSearchBarView::*action)();
};
// The order is shared with kLeadingGap and with the constructor's slots: entry 2, the close
// button, takes gap 4 and is stored in closeButton. Reorder all three together.
constexpr BarButton kButtons[] = {
    {"Previous match", "chevron.left", &TerminalSearchBarView::prevClicked},
    {"Next match", "chevron.right", &TerminalSearchBarView::nextClicked},
    {"Close search", "xmark", &TerminalSearchBarView::closeClicked},
};
constexpr int kLeadingGap[] = {4, 2, 4};

}  // namespace

TerminalSearchBarView::TerminalSearchBarView() : Gtk::Box(Gtk::Orientation::HORIZONTAL, 0) {
    using KessaTheme::Role;
    add_css_class(std::string(KessaTheme::cssClass(Role::sidebarBackground)));
    add_css_class("kessa-find-bar");
    set_size_request(-1, 30);
    set_valign(Gtk::Align::START);

    searchField.set_placeholder_text("Find...");
    setFont(searchField, interfaceFont(12));
    searchField.add_css_class(std::string(KessaTheme::cssClass(Role::primaryText)));
    searchField.add_css_class("kessa-find-field");
    searchField.set_hexpand(true);
    searchField.set_valign(Gtk::Align::CENTER);
    searchField.set_size_request(-1, 22);
    searchField.set_margin_start(8);
    searchField.signal_changed().connect([this] { resultLabel.set_visible(false); });
    append(searchField);

    resultLabel.set_text("No match");
    setFont(resultLabel, interfaceFont(11));
    resultLabel.add_css_class(std::string(KessaTheme::cssClass(Role::secondaryText)));
    resultLabel.set_valign(Gtk::Align::CENTER);
    resultLabel.set_margin_start(6);
    resultLabel.set_visible(false);
    append(resultLabel);

    // The loop fills these members, so closeButton may be given its end margin only afterwards.
    Gtk::Button** slots[] = {&prevButton, &nextButton, &closeButton};
    for (std::size_t i = 0; i < std::size(kButtons); ++i) {
        const BarButton& spec = kButtons[i];
        auto* button = makeSymbolButton(spec.symbol, spec.label, 11);
        // The -1 ends the variable list of property and value pairs.
        gtk_accessible_update_property(GTK_ACCESSIBLE(button->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                       std::string(spec.label).c_str(), -1);
        button->add_css_class(std::string(KessaTheme::cssClass(Role::secondaryText)));
        button->set_size_request(24, 24);
        button->set_valign(Gtk::Align::CENTER);
        button->set_margin_start(kLeadingGap[i]);
        button->signal_clicked().connect([this, action = spec.action] { (this->*action)(); });
        append(*button);
        *slots[i] = button;
    }
    closeButton->set_margin_end(8);

    auto keys = Gtk::EventControllerKey::create();
    // Capture runs before the text widget inside the entry, which would otherwise take Enter for
    // itself.
    keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    keys->signal_key_pressed().connect(
        [this](guint key, guint, Gdk::ModifierType state) {
            if (key == GDK_KEY_Return || key == GDK_KEY_KP_Enter || key == GDK_KEY_ISO_Enter) {
                // Masked, as the state may also carry other bits, such as Caps Lock, which must
                // not change the direction.
                const bool shift = (state & Gdk::ModifierType::SHIFT_MASK) == Gdk::ModifierType::SHIFT_MASK;
                shift ? prevClicked() : nextClicked();
                return true;
            }
            if (key == GDK_KEY_Escape) {
                closeClicked();
                return true;
            }
            // Other keys go on to the field, or nothing could be typed.
            return false;
        },
        false);
    searchField.add_controller(keys);
}

// Empty text is passed on as well, so the callback has to cope with it.
void TerminalSearchBarView::prevClicked() {
    if (onSearchBackward) onSearchBackward(searchField.get_text());
}

void TerminalSearchBarView::nextClicked() {
    if (onSearchForward) onSearchForward(searchField.get_text());
}

void TerminalSearchBarView::closeClicked() {
    if (onClose) onClose();
}

// Showing the label lasts until the next edit of the field or the next call with true.
void TerminalSearchBarView::showFound(bool found) { resultLabel.set_visible(!found); }

}  // namespace kessa::app::views
