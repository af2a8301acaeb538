/*
 * Translates the interface's symbol names into icon theme names and builds images and flat buttons
 * from them. A button is made around an image, and making an image first sees to it that the
 * bundled icons can be found, then looks its name up in one fixed table. The widgets are managed,
 * so the parent they are put into takes them over.
 */
#include "kessa/app/views/symbols.hpp"

#include <array>

#include <gtkmm/button.h>
#include <gtkmm/icontheme.h>
#include <gtkmm/image.h>

#include "kessa/app/views/widget_tree.hpp"

// Generated C, without C++ guards of its own.
extern "C" {
#include "kessa_views_resources.h"
}

namespace kessa::app::views {
namespace {

// Must match the folder under which the icons are compiled into the resource; otherwise the theme
// finds none of the "kessa-" names.
constexpr const char* kIconResourcePath = "/org/kessa/views/icons";

// Every symbol the interface shows. The four "kessa-" icons are ours: the icon theme has no
// branch and no split-pane picture, and its question mark sits in a diamond that reads as the
// sign of a character the font lacks.
constexpr std::array<SymbolIcon, 36> kSymbols{{
    {"arrow.clockwise", "view-refresh-symbolic"},
    {"arrow.down", "go-down-symbolic"},
    {"arrow.triangle.2.circlepath", "emblem-synchronizing-symbolic"},
    {"arrow.triangle.branch", "kessa-branch-symbolic"},
    {"bell.slash", "notifications-disabled-symbolic"},
    {"camera", "camera-photo-symbolic"},
    {"chart.bar", "x-office-spreadsheet-symbolic"},
    {"chevron.left", "go-previous-symbolic"},
    {"chevron.right", "go-next-symbolic"},
    {"clock.arrow.circlepath", "document-open-recent-symbolic"},
    {"cpu", "application-x-firmware-symbolic"},
    {"doc", "text-x-generic-symbolic"},
    {"ellipsis", "view-more-symbolic"},
    {"envelope", "mail-unread-symbolic"},
    {"exclamationmark.arrow.circlepath", "software-update-urgent-symbolic"},
    {"exclamationmark.triangle", "dialog-warning-symbolic"},
    {"exclamationmark.triangle.fill", "dialog-warning-symbolic"},
    {"folder", "folder-symbolic"},
    {"gauge.with.dots.needle.33percent", "power-profile-balanced-symbolic"},
    {"gearshape", "emblem-system-symbolic"},
    {"key.fill", "dialog-password-symbolic"},
    {"list.bullet", "view-list-bullet-symbolic"},
    {"lock.rotation", "rotation-locked-symbolic"},
    {"lock.shield", "channel-secure-symbolic"},
    {"magnifyingglass", "edit-find-symbolic"},
    {"network", "network-wired-symbolic"},
    {"person.badge.key", "avatar-default-symbolic"},
    {"plus", "list-add-symbolic"},
    {"questionmark.circle", "kessa-help-symbolic"},
    {"rectangle.split.1x2", "kessa-split-down-symbolic"},
    {"rectangle.split.2x1", "kessa-split-right-symbolic"},
    {"shield", "security-high-symbolic"},
    {"sidebar.left", "sidebar-show-symbolic"},
    {"terminal", "utilities-terminal-symbolic"},
    {"tray.and.arrow.down", "document-save-symbolic"},
    {"xmark", "window-close-symbolic"},
}};

// Sets the text that assistive technology reads for a widget. Empty text sets nothing, so a
// decorative image gets no description.
void describe(Gtk::Widget& widget, std::string_view description) {
    if (description.empty()) return;
    Glib::Value<Glib::ustring> value;
    // A GValue must be given its type before it can hold anything.
    value.init(Glib::Value<Glib::ustring>::value_type());
    value.set(Glib::ustring(description.data(), description.size()));
    widget.update_property(Gtk::Accessible::Property::DESCRIPTION, value);
}

}  // namespace

// The span refers to a constant table, so it stays valid for the whole run.
std::span<const SymbolIcon> symbolIcons() { return kSymbols; }

// Names must match exactly, as "shield" and "lock.shield" are different entries. An unknown name
// gives none, and the caller chooses what to show.
std::optional<std::string_view> iconForSymbol(std::string_view symbol) {
    for (const SymbolIcon& entry : kSymbols)
        if (entry.symbol == symbol) return entry.icon;
    return std::nullopt;
}

void registerIcons(const Glib::RefPtr<Gdk::Display>& display) {
    // The resource belongs to the process and is registered once, while the search path belongs to
    // a display's theme and is checked on each call with a display.
    static bool resources = false;
    if (!resources) {
        kessa_views_register_resource();
        resources = true;
    }
    // Without a display the resource is still registered; a later call that has one adds the path.
    if (!display) return;
    auto theme = Gtk::IconTheme::get_for_display(display);
    // makeSymbolImage comes through here for every image, so the path is looked for first;
    // otherwise the list would grow with each icon made.
    const auto paths = theme->get_resource_path();
    for (const auto& path : paths)
        if (path == kIconResourcePath) return;
    theme->add_resource_path(kIconResourcePath);
}

Gtk::Image* makeSymbolImage(std::string_view symbol, int pixels, std::string_view description) {
    registerIcons();
    auto* image = Gtk::make_managed<Gtk::Image>();
    // An unknown symbol leaves an image without an icon, which still gets its size and
    // description, so the caller never receives null.
    if (auto icon = iconForSymbol(symbol)) image->set_from_icon_name(std::string(*icon));
    image->set_pixel_size(pixels);
    describe(*image, description);
    return image;
}

Gtk::Button* makeSymbolButton(std::string_view symbol, std::string_view tooltip, int pixels) {
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->set_has_frame(false);
    button->add_css_class("kessa-symbol-button");
    // A click leaves the keyboard focus where it was, for example in a terminal. The button can
    // still be reached with the keyboard unless noKeyboardFocus is called on it as well.
    button->set_focus_on_click(false);
    // The tooltip doubles as the image's description, since a button with nothing but a picture
    // has no text of its own.
    button->set_child(*makeSymbolImage(symbol, pixels, tooltip));
    setTooltip(*button, tooltip);
    return button;
}

// Both settings are needed to keep a control out of the focus: the first stops a click from moving
// it there, the second takes the control out of keyboard navigation.
void noKeyboardFocus(Gtk::Widget& control) {
    control.set_focus_on_click(false);
    control.set_focusable(false);
}

}  // namespace kessa::app::views
