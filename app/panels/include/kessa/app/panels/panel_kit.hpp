#pragma once
// The pieces every right-hand panel is built from: the title and the 40-pixel header with small
// flat buttons, status badges, labels in the interface font, the texts rows share, and a
// liveness token that worker results check before they touch a panel.
#include <list>
#include <memory>
#include <string>
#include <string_view>

#include <sigc++/trackable.h>

#include "kessa/app/views/theme.hpp"

namespace Gtk {
class Box;
class Button;
class Label;
class Widget;
class Window;
}  // namespace Gtk

namespace kessa::app::panels::PanelKit {

using Tone = views::KessaTheme::Role;

// Adds the panels' style rules to the default display once (badges, row marks, small buttons).
void installStyle();

// The panel's title: bold system font 14 in the primary text colour.
Gtk::Label* makeTitle(std::string_view text);
// A header row 40 pixels high with `title` 12 pixels in; the caller appends what follows it.
Gtk::Box* makeHeader(Gtk::Widget& title);
// Sets `panel` up as a right-hand panel (style, background) and appends its header with the
// title; gives the header for what follows the title.
Gtk::Box* startPanel(Gtk::Box& panel, std::string_view title);
// The header's counts, right-aligned in the tertiary colour at 12 points.
Gtk::Label* makeCountLabel(std::string_view text);
// The first line of a list row: the title (13 points, cut at its end) and a badge after it.
struct RowHead {
    Gtk::Box* box;
    Gtk::Label* title;
    Gtk::Label* badge;
};
RowHead makeRowHead();
// The 1-pixel line along a row's bottom.
Gtk::Widget* makeRowSeparator();
// A small flat text button in the interface font at 11 points.
Gtk::Button* makeHeaderButton(std::string_view title);
// A label in the interface font at `points`, coloured by `role`.
Gtk::Label* makeLabel(std::string_view text, double points, Tone role);

// A status badge: the word padded with one space each side, bold 11, in `color`, on that
// colour at 0.12 when `tinted`. Only the fixed colours (accentBlue, green, amber, red) tint.
Gtk::Label* makeBadge();
void setBadge(Gtk::Label& badge, std::string_view word, Tone color, bool tinted);

// A row's title: the text trimmed, cut at its first line break, and a line of more than 60
// characters cut to 57 and "...".
std::string rowTitle(std::string_view content);

// `text` with every line longer than `maxLineBytes` cut there (never inside a character) and
// ended by a marker saying how much of it is not shown: a text view lays a line out whole, and
// one of megabytes holds the main loop for seconds. A text without such a line comes back as it is.
inline constexpr std::size_t kShownLineBytes = 4096;
std::string cutLongLines(std::string text, std::size_t maxLineBytes = kShownLineBytes);

// Where the settings live, as a user writes the paths ("~/.config/kessa/session.json"): the
// session file they are saved in, and the configuration file whose lines override them whenever
// it changes.
struct SettingsFiles {
    std::string session, config;
};
SettingsFiles settingsFiles();

// The window `widget` is in; null when it is in none.
Gtk::Window* windowOf(Gtk::Widget& widget);

// A panel's detail windows: transient for the panel's main window and owned by the panel, so
// that none outlives the window (the panel goes with it); each is dropped once closed.
class DetailWindows : public sigc::trackable {
public:
    // A new window of that title and content size over `from`'s window; the caller fills it and
    // presents it. `modal` holds the main window while it is open.
    Gtk::Window& open(Gtk::Widget& from, std::string_view title, int width, int height, bool modal);
    std::size_t count() const { return windows_.size(); }
    Gtk::Window* newest() { return windows_.empty() ? nullptr : windows_.back().get(); }

private:
    std::list<std::unique_ptr<Gtk::Window>> windows_;
};

// Held by a panel; worker results get a weak copy and are dropped once the panel is gone.
struct Liveness {};
using LivenessToken = std::shared_ptr<Liveness>;

}  // namespace kessa::app::panels::PanelKit
