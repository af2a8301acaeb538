#pragma once
// The shared look: twelve colours that follow the appearance, four fixed status colours, the
// dark/light rule, the display-wide style sheet built from the same table, and conversion
// between colours and "#rrggbb" text.
#include <optional>
#include <string>
#include <string_view>

#include <gdkmm/display.h>
#include <gdkmm/rgba.h>
#include <glibmm/refptr.h>

namespace Gtk {
class Settings;
}

namespace kessa::app::views::KessaTheme {

// Every colour of the palette. The first twelve follow the appearance; the last four do not.
enum class Role {
    backgroundColor,
    sidebarBackground,
    tabBarBackground,
    tabSelectedBackground,
    statusBarBackground,
    raisedBackground,
    primaryText,
    secondaryText,
    tertiaryText,
    dividerColor,
    agentInactiveColor,
    costColor,
    accentBlue,
    green,
    amber,
    red,
};
inline constexpr int kRoleCount = 16;

// True when the settings ask for the dark look: gtk-application-prefer-dark-theme, or a theme
// whose name ends in "-dark".
bool isDark(const Glib::RefPtr<Gtk::Settings>& settings);
bool isDark();  // of the default display's settings

// The colour of a role for the current appearance; each call resolves it anew, so a caller
// that keeps the value does not follow a later appearance change.
Gdk::RGBA color(Role role);
Gdk::RGBA backgroundColor();
Gdk::RGBA sidebarBackground();
Gdk::RGBA tabBarBackground();
Gdk::RGBA tabSelectedBackground();
Gdk::RGBA statusBarBackground();
Gdk::RGBA raisedBackground();
Gdk::RGBA primaryText();
Gdk::RGBA secondaryText();
Gdk::RGBA tertiaryText();
Gdk::RGBA dividerColor();
Gdk::RGBA agentInactiveColor();
Gdk::RGBA costColor();
Gdk::RGBA accentBlue();
Gdk::RGBA green();
Gdk::RGBA amber();
Gdk::RGBA red();

// A terminal stays dark whatever the appearance: its background and text are the dark look's
// backgroundColor and primaryText.
Gdk::RGBA terminalBackground();
Gdk::RGBA terminalForeground();

// The style class that paints a widget in a role: backgrounds set background-color, texts set
// color ("kessa-sidebar-background", "kessa-primary-text", ...). The same colours are named
// for other style sheets as @kessa_sidebar_background and so on.
std::string_view cssClass(Role role);
std::string_view memberName(Role role);

// Installs the one style sheet on the display (idempotent) and rebuilds it whenever the
// appearance settings change. Call once GTK is initialised, before the first window.
void installStyle(const Glib::RefPtr<Gdk::Display>& display = Gdk::Display::get_default());
// The style sheet for the current appearance, as installStyle loads it.
std::string styleSheet();

// "#e4e4e7", "E4E4E7" and " e4e4e7\n" give the same opaque colour; any other shape gives none.
std::optional<Gdk::RGBA> colorFromHex(std::string_view text);
// "#rrggbb" in lower case, each component truncated (0.999 gives "fe"); a colour with a
// component that is not a number in 0..1 gives "#e4e4e7".
std::string hexFromColor(const Gdk::RGBA& color);

}  // namespace kessa::app::views::KessaTheme
