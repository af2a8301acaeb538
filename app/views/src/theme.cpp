/*
 * Keeps one table of colour roles, each with a dark and a light value, and serves it both as
 * single colours and as a GTK style sheet. Every lookup goes through resolve, which picks the
 * value for the current look and asks the GTK theme for some of the light ones, so a colour taken
 * in code and one set by a CSS class agree. installStyle loads the sheet into one process-wide
 * provider and loads it again when the GTK theme settings change. The terminal's colours stay on
 * the dark values in either look.
 */
#include "kessa/app/views/theme.hpp"

#include <array>
#include <cmath>
#include <cstdio>

#include <gtkmm/cssprovider.h>
#include <gtkmm/label.h>
#include <gtkmm/settings.h>
#include <gtkmm/stylecontext.h>
#include <gtkmm/styleprovider.h>

#include "kessa/app/controller/log_line.hpp"

namespace kessa::app::views::KessaTheme {
namespace {

// Channels run from 0 to 1, as Gdk::RGBA takes them. Opacity is kept apart, in Light.
struct Rgb {
    double r, g, b;
};

// Decides which CSS property the class of a role sets: background-color or color.
enum class Paints { background, text };

// The light look takes some colours from the GTK theme, so a user theme tints them as it tints
// GTK's own widgets; the fallback is the value of GTK's default light theme.
struct Light {
    Rgb rgb;                          // the colour, or the fallback of a theme colour
    // Null means that rgb is final and the theme is not asked.
    const char* themeColor = nullptr; // a named colour of the GTK theme
    // Multiplies the alpha the theme colour already has instead of replacing it.
    double alpha = 1.0;               // GTK dims secondary text by opacity, not by colour
};

// One row of the palette. The css name serves twice: with hyphens as the class, and with
// underscores, through cssName, as the named colour behind it.
struct Entry {
    Role role;
    std::string_view member, css;
    Paints paints;
    Rgb dark;
    Light light;
};

constexpr Rgb kThemeBackground{0xf6 / 255.0, 0xf5 / 255.0, 0xf4 / 255.0};  // theme_bg_color
constexpr Rgb kThemeForeground{0x2e / 255.0, 0x34 / 255.0, 0x36 / 255.0};  // theme_fg_color
constexpr Rgb kThemeBorders{0xcd / 255.0, 0xc7 / 255.0, 0xc2 / 255.0};     // borders
// GTK's dim labels are the foreground at 0.55; tertiary text goes one step further.
constexpr double kSecondaryAlpha = 0.55;
constexpr double kTertiaryAlpha = 0.35;

// Leaves themeColor null, so a user's GTK theme does not tint this colour.
constexpr Light fixed(Rgb rgb) { return {rgb}; }
constexpr Light themed(const char* name, Rgb fallback, double alpha = 1.0) { return {fallback, name, alpha}; }

// The accents are the same in both looks, so each stands in the dark and the light column of its
// row.
constexpr Rgb kAccentBlue{0.506, 0.549, 0.973};
constexpr Rgb kGreen{0.29, 0.871, 0.502};
constexpr Rgb kAmber{0.984, 0.749, 0.141};
constexpr Rgb kRed{0.973, 0.443, 0.443};

// Rows must stand in the order of the Role values, because entry uses the role's number as the
// index. A new role needs its row at the matching place.
constexpr std::array<Entry, kRoleCount> kPalette{{
    {Role::backgroundColor, "backgroundColor", "kessa-background-color", Paints::background,
     {0.047, 0.047, 0.055}, themed("theme_bg_color", kThemeBackground)},
    {Role::sidebarBackground, "sidebarBackground", "kessa-sidebar-background", Paints::background,
     {0.078, 0.078, 0.086}, fixed({0.95, 0.95, 0.96})},
    {Role::tabBarBackground, "tabBarBackground", "kessa-tab-bar-background", Paints::background,
     {0.078, 0.078, 0.086}, fixed({0.93, 0.93, 0.94})},
    {Role::tabSelectedBackground, "tabSelectedBackground", "kessa-tab-selected-background", Paints::background,
     {0.047, 0.047, 0.055}, fixed({1.0, 1.0, 1.0})},
    {Role::statusBarBackground, "statusBarBackground", "kessa-status-bar-background", Paints::background,
     {0.078, 0.078, 0.086}, fixed({0.92, 0.92, 0.93})},
    {Role::raisedBackground, "raisedBackground", "kessa-raised-background", Paints::background,
     {0.102, 0.102, 0.114}, fixed({0.96, 0.96, 0.97})},
    {Role::primaryText, "primaryText", "kessa-primary-text", Paints::text,
     {0.894, 0.894, 0.906}, themed("theme_fg_color", kThemeForeground)},
    {Role::secondaryText, "secondaryText", "kessa-secondary-text", Paints::text,
     {0.631, 0.631, 0.667}, themed("theme_fg_color", kThemeForeground, kSecondaryAlpha)},
    {Role::tertiaryText, "tertiaryText", "kessa-tertiary-text", Paints::text,
     {0.443, 0.443, 0.478}, themed("theme_fg_color", kThemeForeground, kTertiaryAlpha)},
    {Role::dividerColor, "dividerColor", "kessa-divider-color", Paints::background,
     {0.137, 0.137, 0.165}, themed("borders", kThemeBorders)},
    {Role::agentInactiveColor, "agentInactiveColor", "kessa-agent-inactive-color", Paints::text,
     {0.443, 0.443, 0.478}, themed("theme_fg_color", kThemeForeground, kSecondaryAlpha)},
    {Role::costColor, "costColor", "kessa-cost-color", Paints::text,
     {0.631, 0.631, 0.667}, themed("theme_fg_color", kThemeForeground, kSecondaryAlpha)},
    {Role::accentBlue, "accentBlue", "kessa-accent-blue", Paints::text, kAccentBlue, fixed(kAccentBlue)},
    {Role::green, "green", "kessa-green", Paints::text, kGreen, fixed(kGreen)},
    {Role::amber, "amber", "kessa-amber", Paints::text, kAmber, fixed(kAmber)},
    {Role::red, "red", "kessa-red", Paints::text, kRed, fixed(kRed)},
}};

const Entry& entry(Role role) { return kPalette[static_cast<std::size_t>(role)]; }

// Stops the build when a row is out of place. A row left out at the end is caught too: it would be
// zero-filled, and its role 0 would not match its index.
static_assert([] {
    for (std::size_t i = 0; i < kPalette.size(); ++i)
        if (static_cast<std::size_t>(kPalette[i].role) != i) return false;
    return true;
}(), "the palette is indexed by Role");

Gdk::RGBA rgba(Rgb c, double alpha = 1.0) {
    Gdk::RGBA out;
    out.set_rgba(c.r, c.g, c.b, alpha);
    return out;
}

// A theme colour as the current GTK theme defines it. Looked up through an unrealised label,
// whose style context sees the display's theme.
std::optional<Gdk::RGBA> themeColor(const char* name) {
    // Without a display there is no theme to ask and no widget can be made, so the caller uses its
    // fallback.
    if (!Gdk::Display::get_default()) return std::nullopt;
    static Gtk::Label* probe = new Gtk::Label();  // lives for the process; GTK owns no reference
    Gdk::RGBA found;
    if (!probe->get_style_context()->lookup_color(name, found)) return std::nullopt;
    return found;
}

// Dark values are opaque and never depend on the GTK theme. In the light look a theme colour that
// is not found is replaced by rgb, and the dimming applies either way: secondary text from the
// fallback ends at 1.0 * 0.55 = 0.55.
Gdk::RGBA resolve(const Entry& e, bool dark) {
    if (dark) return rgba(e.dark);
    const Light& light = e.light;
    if (!light.themeColor) return rgba(light.rgb, light.alpha);
    Gdk::RGBA c = themeColor(light.themeColor).value_or(rgba(light.rgb));
    // A theme colour that is itself translucent keeps that share: 0.8 at a factor of 0.55 gives
    // 0.44.
    c.set_alpha(c.get_alpha() * light.alpha);
    return c;
}

// Rounds channels to whole bytes rather than cutting them off: 0.047 * 255 is 11.985 and becomes
// 12, not 11.
std::string cssColor(const Gdk::RGBA& c) {
    char out[64];
    std::snprintf(out, sizeof out, "rgba(%d, %d, %d, %.3f)", static_cast<int>(std::lround(c.get_red() * 255)),
                  static_cast<int>(std::lround(c.get_green() * 255)), static_cast<int>(std::lround(c.get_blue() * 255)),
                  c.get_alpha());
    return out;
}

// Turns kessa-divider-color into kessa_divider_color, the form the shared rules refer to with an
// @.
std::string cssName(std::string_view css) {
    std::string name(css);
    for (char& ch : name)
        if (ch == '-') ch = '_';
    return name;
}

}  // namespace

// Either sign is enough: the prefer-dark setting, or a theme name that ends in "-dark" in lower
// case. Without settings the look counts as light.
bool isDark(const Glib::RefPtr<Gtk::Settings>& settings) {
    if (!settings) return false;
    if (settings->property_gtk_application_prefer_dark_theme().get_value()) return true;
    const Glib::ustring theme = settings->property_gtk_theme_name().get_value();
    constexpr std::string_view suffix = "-dark";
    const std::string name = theme.raw();
    // The length is checked first because the subtraction is unsigned: for a shorter name it would
    // wrap round, and compare would throw.
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool isDark() { return isDark(Gtk::Settings::get_default()); }

// Resolved anew on each call, so a caller that keeps the result must ask again after the look
// changes.
Gdk::RGBA color(Role role) { return resolve(entry(role), isDark()); }
Gdk::RGBA backgroundColor() { return color(Role::backgroundColor); }
Gdk::RGBA sidebarBackground() { return color(Role::sidebarBackground); }
Gdk::RGBA tabBarBackground() { return color(Role::tabBarBackground); }
Gdk::RGBA tabSelectedBackground() { return color(Role::tabSelectedBackground); }
Gdk::RGBA statusBarBackground() { return color(Role::statusBarBackground); }
Gdk::RGBA raisedBackground() { return color(Role::raisedBackground); }
Gdk::RGBA primaryText() { return color(Role::primaryText); }
Gdk::RGBA secondaryText() { return color(Role::secondaryText); }
Gdk::RGBA tertiaryText() { return color(Role::tertiaryText); }
Gdk::RGBA dividerColor() { return color(Role::dividerColor); }
Gdk::RGBA agentInactiveColor() { return color(Role::agentInactiveColor); }
Gdk::RGBA costColor() { return color(Role::costColor); }
Gdk::RGBA accentBlue() { return color(Role::accentBlue); }
Gdk::RGBA green() { return color(Role::green); }
Gdk::RGBA amber() { return color(Role::amber); }
Gdk::RGBA red() { return color(Role::red); }
// Passing true picks the dark column without asking isDark, so the terminal looks the same under a
// light theme.
Gdk::RGBA terminalBackground() { return resolve(entry(Role::backgroundColor), true); }
Gdk::RGBA terminalForeground() { return resolve(entry(Role::primaryText), true); }

// The view points into the constant palette, so it stays valid for the whole process.
std::string_view cssClass(Role role) { return entry(role).css; }
std::string_view memberName(Role role) { return entry(role).member; }

// Reads the look once, so all palette definitions belong to the same one. The shared rules at the
// end use those definitions by name.
std::string styleSheet() {
    const bool dark = isDark();
    std::string css;
    for (const Entry& e : kPalette)
        css += "@define-color " + cssName(e.css) + " " + cssColor(resolve(e, dark)) + ";\n";
    // For green this writes ".kessa-green { color: @kessa_green; }", which refers to the
    // definition from the loop above.
    for (const Entry& e : kPalette) {
        const char* property = e.paints == Paints::background ? "background-color" : "color";
        css += "." + std::string(e.css) + " { " + property + ": @" + cssName(e.css) + "; }\n";
    }
    // Pieces shared by the view factories.
    css += ".kessa-divider { min-height: 1px; background-color: @kessa_divider_color; }\n"
           ".kessa-empty-state-icon { color: alpha(@kessa_tertiary_text, 0.3); }\n"
           ".kessa-no-ligatures { font-feature-settings: \"calt\" 0, \"liga\" 0; }\n"
           "button.kessa-symbol-button { min-width: 0; min-height: 0; padding: 2px; }\n"
           // The terminal pane's chrome: its background is the terminal's own, whatever the look.
           ".kessa-terminal-loading { background-color: " + cssColor(terminalBackground()) + "; }\n"
           ".kessa-find-bar { border: 1px solid @kessa_divider_color; }\n"
           ".kessa-find-field { background-color: @kessa_raised_background; min-height: 22px; }\n"
           // The omnibar is 32 px: its field (with its 1 px border) fits between 4 px above and below.
           "entry.kessa-omnibar-field { min-height: 22px; padding-top: 0; padding-bottom: 0; }\n"
           // A pane's 32 px tab bar and the ring around the focused pane, drawn over its edge
           // without taking room from the content.
           ".kessa-tab-bar { min-height: 31px; background-color: @kessa_tab_bar_background;"
           " border-bottom: 1px solid @kessa_divider_color; }\n"
           "button.kessa-tab-button { min-width: 24px; min-height: 24px; padding: 0; }\n"
           ".kessa-focus-ring { outline: 2px solid " + cssColor(accentBlue()) + "; outline-offset: -2px; }\n"
           "button.kessa-jump-button { min-width: 32px; min-height: 32px; padding: 0; border: none; border-radius: 16px;"
           " background: @kessa_accent_blue; color: white; box-shadow: 0 2px 4px rgba(0, 0, 0, 0.4); }\n";
    return css;
}

// Takes effect once: later calls find the provider and return. A null display returns before that,
// so a later call with a real one still installs the sheet.
void installStyle(const Glib::RefPtr<Gdk::Display>& display) {
    if (!display) return;
    static Glib::RefPtr<Gtk::CssProvider> provider;
    if (provider) return;
    provider = Gtk::CssProvider::create();
    // Connected before the first load, so that errors in that load are logged too.
    provider->signal_parsing_error().connect([](const auto&, const Glib::Error& error) {
        controller::logWarning("style sheet: " + std::string(error.what()));
    });
    provider->load_from_data(styleSheet());
    // Application priority outranks the GTK theme's rules and yields to the user's own style
    // sheet.
    Gtk::StyleContext::add_provider_for_display(display, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

    // GTK switches its own theme on the same notifications; it connected first, so the theme
    // colours read here are already those of the new appearance.
    auto settings = Gtk::Settings::get_for_display(display);
    // Loading replaces the whole earlier sheet, so nothing of the old look remains. The lambda
    // needs no capture because provider is static.
    auto reload = [] { provider->load_from_data(styleSheet()); };
    settings->property_gtk_application_prefer_dark_theme().signal_changed().connect(reload);
    settings->property_gtk_theme_name().signal_changed().connect(reload);
}

}  // namespace kessa::app::views::KessaTheme
