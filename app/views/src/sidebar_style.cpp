/*
 * Gives the default display one application-wide style sheet, whose rules reach the sidebar's
 * widgets through the CSS classes they add. The SidebarView constructor calls install before it
 * builds any widget, and later calls change nothing once the sheet is in place. The two pulse
 * animations differ only in name, since CSS starts an animation over when its name changes, not
 * when the same one is set again; each runs 0.3 s out and 0.3 s back.
 */
#include "kessa/app/views/sidebar_style.hpp"

#include <gdkmm/display.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include "kessa/app/controller/log_line.hpp"

namespace kessa::app::views::sidebar_style {
namespace {

// Accent blue and amber are fixed colours; the rest come from the theme's named colours.
constexpr const char* kStyle = R"css(
.kessa-sandbox-badge { background-color: rgba(251, 191, 36, 0.12); border-radius: 4px; padding: 0 3px; }
.kessa-count-badge { color: white; background-color: rgb(129, 140, 248); border-radius: 8px; }
@keyframes kessa-pulse-a { from { transform: scale(1); } to { transform: scale(1.2); } }
@keyframes kessa-pulse-b { from { transform: scale(1); } to { transform: scale(1.2); } }
.kessa-pulse-a { animation: kessa-pulse-a 0.3s ease-in-out 2 alternate; }
.kessa-pulse-b { animation: kessa-pulse-b 0.3s ease-in-out 2 alternate; }
button.kessa-port-badge { min-height: 0; min-width: 0; padding: 0 4px; border: none; border-radius: 4px;
  box-shadow: none; background: rgba(129, 140, 248, 0.12); color: rgb(129, 140, 248); }
listview.kessa-workspace-list { background: none; }
listview.kessa-workspace-list > row { padding: 0; background: none; outline: none; }
listview.kessa-workspace-list > row.kessa-active-row { background-color: @kessa_tab_selected_background; }
button.kessa-avatar { min-width: 32px; min-height: 32px; padding: 0; border: 2px solid transparent;
  border-radius: 16px; box-shadow: none; background: rgba(129, 140, 248, 0.2); }
button.kessa-avatar.kessa-avatar-sandboxed { border-color: rgb(251, 191, 36); }
button.kessa-avatar.kessa-avatar-active { border-color: rgb(129, 140, 248); }
.kessa-avatar-dot { min-width: 8px; min-height: 8px; border-radius: 4px; background-color: rgb(251, 191, 36); }
.kessa-history-row-hover { background-color: @kessa_raised_background; }
button.kessa-small-button { min-height: 0; min-width: 0; padding: 0 4px; }
)css";

}  // namespace

void install() {
    static Glib::RefPtr<Gtk::CssProvider> provider;
    auto display = Gdk::Display::get_default();
    // Without a display the provider stays null, so a later call can still install the sheet.
    if (provider || !display) return;
    provider = Gtk::CssProvider::create();
    // Connected before the load, because parsing errors are emitted while the text is being read.
    provider->signal_parsing_error().connect([](const auto&, const Glib::Error& error) {
        controller::logWarning("sidebar style sheet: " + std::string(error.what()));
    });
    provider->load_from_data(kStyle);
    // Application priority ranks these rules above the GTK theme's and below the user's own style
    // sheet.
    Gtk::StyleContext::add_provider_for_display(display, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace kessa::app::views::sidebar_style
