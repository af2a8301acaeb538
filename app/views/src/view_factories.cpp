/*
 * Builds small stock widgets: an empty state, a divider and a spacer. They are managed, so the
 * container they are added to owns them, and their colours come from CSS classes that the theme's
 * style sheet defines.
 */
#include "kessa/app/views/view_factories.hpp"

#include <gtkmm/box.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include "kessa/app/views/fonts.hpp"
#include "kessa/app/views/symbols.hpp"
#include "kessa/app/views/theme.hpp"

namespace kessa::app::views::ViewFactories {

namespace {

// A centred label of the empty state, in the interface font and the tertiary text colour.
Gtk::Label* makeFaintLabel(std::string_view text, double points, int marginTop) {
    auto* label = Gtk::make_managed<Gtk::Label>(std::string(text));
    setFont(*label, interfaceFont(points));
    label->add_css_class(std::string(KessaTheme::cssClass(KessaTheme::Role::tertiaryText)));
    label->set_justify(Gtk::Justification::CENTER);
    label->set_halign(Gtk::Align::CENTER);
    label->set_margin_top(marginTop);
    return label;
}

}  // namespace

Gtk::Widget* makeEmptyState(std::string_view icon, std::string_view title, std::string_view hint, int height) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    // The height is a minimum, and -1 leaves the width to the content.
    box->set_size_request(-1, height);
    box->set_vexpand(false);
    box->set_valign(Gtk::Align::START);

    auto* image = makeSymbolImage(icon, 32);
    image->add_css_class("kessa-empty-state-icon");
    image->set_halign(Gtk::Align::CENTER);
    image->set_margin_top(30);
    box->append(*image);

    auto* titleLabel = makeFaintLabel(title, 13, 8);
    titleLabel->set_single_line_mode(true);
    box->append(*titleLabel);

    auto* hintLabel = makeFaintLabel(hint, 12, 4);
    hintLabel->set_wrap(true);
    // Breaks between words, but inside a word that is too long for a line.
    hintLabel->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    // Lines only limit a label that ellipsizes; the third line ends in "…" when cut.
    hintLabel->set_ellipsize(Pango::EllipsizeMode::END);
    hintLabel->set_lines(3);
    hintLabel->set_margin_start(20);
    hintLabel->set_margin_end(20);
    box->append(*hintLabel);
    return box;
}

Gtk::Widget* makeDivider() {
    auto* line = Gtk::make_managed<Gtk::Box>();
    line->add_css_class("kessa-divider");
    // An empty box has no size of its own, so the line asks for its one pixel, and the START
    // alignment keeps a taller parent from stretching it.
    line->set_size_request(-1, 1);
    line->set_vexpand(false);
    line->set_valign(Gtk::Align::START);
    return line;
}

// Takes the spare width of a horizontal box and so pushes the widgets after it to the far end.
Gtk::Widget* makeSpacer() {
    auto* spacer = Gtk::make_managed<Gtk::Box>();
    spacer->set_hexpand(true);
    return spacer;
}

}  // namespace kessa::app::views::ViewFactories
