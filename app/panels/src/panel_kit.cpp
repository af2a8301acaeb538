/*
 * Builds the labels, buttons, badges and headers that panels are assembled from, along with the
 * style sheet they rely on, a few text helpers and the extra windows a panel opens. A panel begins
 * with startPanel, which installs the style sheet and hands back the header for further widgets;
 * rows are then built from makeRowHead and makeRowSeparator, and setBadge fills in their badges.
 * The factories return raw pointers to managed widgets, so the container a widget is added to
 * takes over its lifetime. DetailWindows works differently: it owns its windows through unique
 * pointers and releases one from an idle callback after its close request.
 */
#include "kessa/app/panels/panel_kit.hpp"

#include <array>

#include <fmt/format.h>
#include <glibmm/main.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/label.h>
#include <gtkmm/stylecontext.h>
#include <gtkmm/window.h>
#include <sigc++/adaptors/track_obj.h>

#include "kessa/app/controller/log_line.hpp"
#include "kessa/app/views/fonts.hpp"
#include "kessa/base/paths.hpp"
#include "kessa/base/utf8.hpp"

namespace kessa::app::panels::PanelKit {
namespace {

using views::KessaTheme::cssClass;

// Badge tints: the fixed colours at 0.12, one class per colour role.
struct Tint {
    Tone role;
    // Bare channel values, because styleSheet places them inside rgba() and adds the alpha itself.
    const char* rgb;
};
constexpr std::array<Tint, 4> kTints{{
    {Tone::accentBlue, "129, 140, 248"},
    {Tone::green, "74, 222, 128"},
    {Tone::amber, "251, 191, 36"},
    {Tone::red, "248, 113, 113"},
}};

// Used both to write the rules in styleSheet and to pick the class in setBadge, so the two names
// cannot drift apart.
std::string tintClass(Tone role) { return "kessa-tint-" + std::string(cssClass(role)); }

// Fixed rules followed by one generated rule per entry of kTints. The @kessa_ names are named
// colours that this sheet uses but does not define, so another style provider has to supply them.
std::string styleSheet() {
    std::string css = R"css(
.kessa-badge { border-radius: 4px; }
button.kessa-panel-button { min-height: 0; min-width: 0; padding: 1px 6px; }
button.kessa-row-button { min-height: 0; min-width: 0; padding: 0 4px; }
button.kessa-row-button.kessa-destructive { color: rgb(248, 113, 113); }
button.kessa-row-button.kessa-suggested { color: rgb(129, 140, 248); }
button.kessa-row-button.kessa-flat { color: @kessa_tertiary_text; }
.kessa-row-separator { min-height: 1px; background-color: @kessa_divider_color; }
.kessa-row-marked { background-color: rgba(129, 140, 248, 0.1); }
.kessa-git-selected { background-color: rgba(129, 140, 248, 0.15); }
textview.kessa-git-diff { font-family: "JetBrains Mono NL", "JetBrains Mono", monospace; font-size: 11px; }
textview.kessa-git-diff > text { color: @kessa_primary_text; background-color: @kessa_background_color; }
textview.kessa-help-text, textview.kessa-help-text > text { color: @kessa_primary_text; background-color: transparent; }
.kessa-pause-banner { background-color: rgba(251, 191, 36, 0.08); border-radius: 4px; border-left: 3px solid rgb(251, 191, 36); }
.kessa-hint-banner { background-color: rgba(129, 140, 248, 0.06); border-radius: 4px; border-left: 3px solid rgba(129, 140, 248, 0.4); }
.kessa-severity-badge { color: white; border-radius: 4px; }
.kessa-severity-info { background-color: @kessa_secondary_text; }
.kessa-severity-warning { background-color: rgb(251, 191, 36); }
.kessa-severity-alert { background-color: rgb(255, 153, 51); }
.kessa-severity-critical { background-color: rgb(248, 113, 113); }
.kessa-tint-icon-kessa-severity-info { color: @kessa_secondary_text; }
.kessa-tint-icon-kessa-severity-warning { color: rgb(251, 191, 36); }
.kessa-tint-icon-kessa-severity-alert { color: rgb(255, 153, 51); }
.kessa-tint-icon-kessa-severity-critical { color: rgb(248, 113, 113); }
.kessa-agent-badge { color: rgb(129, 140, 248); border: 1px solid rgb(129, 140, 248); border-radius: 3px; }
.kessa-urgency-low { background-color: @kessa_secondary_text; }
.kessa-urgency-normal { background-color: @kessa_accent_blue; }
.kessa-urgency-critical { background-color: @kessa_red; }
.kessa-unread-dot { background-color: @kessa_accent_blue; border-radius: 4px; }
)css";
    // The green entry, for example, yields a background of rgba(74, 222, 128, 0.12).
    for (const Tint& tint : kTints)
        css += "." + tintClass(tint.role) + " { background-color: rgba(" + tint.rgb + ", 0.12); }\n";
    return css;
}

}  // namespace

// Repeated calls do nothing once the static provider is set. Without a display it returns before
// creating the provider, so a later call can still install the sheet.
void installStyle() {
    static Glib::RefPtr<Gtk::CssProvider> provider;
    auto display = Gdk::Display::get_default();
    if (provider || !display) return;
    provider = Gtk::CssProvider::create();
    // Connected before loading, because parse errors are reported while load_from_data runs.
    provider->signal_parsing_error().connect([](const auto&, const Glib::Error& error) {
        controller::logWarning("panel style sheet: " + std::string(error.what()));
    });
    provider->load_from_data(styleSheet());
    Gtk::StyleContext::add_provider_for_display(display, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

Gtk::Label* makeTitle(std::string_view text) {
    auto* label = Gtk::make_managed<Gtk::Label>(std::string(text));
    views::setFont(*label, views::systemFont(14, Pango::Weight::BOLD));
    label->add_css_class(std::string(cssClass(Tone::primaryText)));
    label->set_halign(Gtk::Align::START);
    return label;
}

// The width request of -1 leaves the width to the layout, while 40 is a minimum height that a
// larger title can exceed.
Gtk::Box* makeHeader(Gtk::Widget& title) {
    auto* header = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
    header->set_size_request(-1, 40);
    header->set_margin_start(12);
    header->set_margin_end(12);
    title.set_valign(Gtk::Align::CENTER);
    header->append(title);
    return header;
}

// Returns the header, already appended to the panel, so that the caller can add a count label or
// buttons after the title.
Gtk::Box* startPanel(Gtk::Box& panel, std::string_view title) {
    installStyle();
    panel.add_css_class(std::string(cssClass(Tone::sidebarBackground)));
    auto* header = makeHeader(*makeTitle(title));
    panel.append(*header);
    return header;
}

// Expanding takes up the spare header width and the end alignment moves the text to the right of
// it, so widgets appended later sit at the far right.
Gtk::Label* makeCountLabel(std::string_view text) {
    auto* label = makeLabel(text, 12, Tone::tertiaryText);
    label->set_hexpand(true);
    label->set_halign(Gtk::Align::END);
    label->set_valign(Gtk::Align::CENTER);
    label->set_margin_start(8);
    return label;
}

// The returned title and badge are children of the returned box, which the caller still has to add
// to a row. Ellipsizing lets a long title shrink below its text width, leaving room for the badge.
RowHead makeRowHead() {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    box->set_margin_top(10);
    box->set_margin_start(14);
    box->set_margin_end(14);
    auto* title = makeLabel("", 13, Tone::primaryText);
    title->set_ellipsize(Pango::EllipsizeMode::END);
    title->set_hexpand(true);
    title->set_xalign(0);
    box->append(*title);
    auto* badge = makeBadge();
    box->append(*badge);
    return {box, title, badge};
}

// An empty box has no height of its own; the line comes from the min-height and background colour
// in the style sheet.
Gtk::Widget* makeRowSeparator() {
    auto* separator = Gtk::make_managed<Gtk::Box>();
    separator->add_css_class("kessa-row-separator");
    return separator;
}

// The label is created separately and set as the child so that its font can be chosen directly.
Gtk::Button* makeHeaderButton(std::string_view title) {
    auto* button = Gtk::make_managed<Gtk::Button>();
    auto* label = Gtk::make_managed<Gtk::Label>(std::string(title));
    views::setFont(*label, views::interfaceFont(11));
    button->set_child(*label);
    button->set_has_frame(false);
    button->add_css_class("kessa-panel-button");
    button->set_valign(Gtk::Align::CENTER);
    return button;
}

Gtk::Label* makeLabel(std::string_view text, double points, Tone role) {
    auto* label = Gtk::make_managed<Gtk::Label>(std::string(text));
    views::setFont(*label, views::interfaceFont(points));
    label->add_css_class(std::string(cssClass(role)));
    label->set_halign(Gtk::Align::START);
    return label;
}

// Starts without text or colour; setBadge supplies both and can be called again when a row is
// reused.
Gtk::Label* makeBadge() {
    auto* badge = Gtk::make_managed<Gtk::Label>();
    views::setFont(*badge, views::systemFont(11, Pango::Weight::BOLD));
    badge->add_css_class("kessa-badge");
    badge->set_justify(Gtk::Justification::CENTER);
    badge->set_hexpand(false);
    badge->set_valign(Gtk::Align::CENTER);
    return badge;
}

// A colour passed here should also be in the removal list below, or it would remain on the badge
// after the next call. A tint shows only for the roles in kTints; for another role the class is
// added but matches no rule.
void setBadge(Gtk::Label& badge, std::string_view word, Tone color, bool tinted) {
    badge.set_text(" " + std::string(word) + " ");
    // A recycled badge drops the colour of its last status first.
    for (Tone role : {Tone::accentBlue, Tone::green, Tone::amber, Tone::red, Tone::tertiaryText, Tone::secondaryText}) {
        badge.remove_css_class(std::string(cssClass(role)));
        badge.remove_css_class(tintClass(role));
    }
    badge.add_css_class(std::string(cssClass(color)));
    if (tinted) badge.add_css_class(tintClass(color));
}

// Trimming comes first, so leading blank lines do not produce an empty title: "\n\nFix
// build\nmore" gives "Fix build". A line that fits the 60 limit is kept whole; a longer one keeps
// 57 and gains three dots, which again makes 60.
std::string rowTitle(std::string_view content) {
    std::string_view line = base::trim_unicode_whitespace(content);
    if (auto end = line.find_first_of("\r\n"); end != std::string_view::npos) line = line.substr(0, end);
    if (base::utf8_prefix(line, 60).size() == line.size()) return std::string(line);
    return std::string(base::utf8_prefix(line, 57)) + "...";
}

// Copies text in spans between cuts, leaving newlines in place. With a limit of 4, "abcdefg\nhi"
// becomes "abcd", the note about 3 more bytes, then "\nhi".
std::string cutLongLines(std::string text, std::size_t maxLineBytes) {
    std::string out;
    std::size_t copied = 0;  // text before this is in `out` already
    for (std::size_t start = 0; start < text.size();) {
        // For a last line without a newline, find returns npos and the minimum turns that into the
        // end of the text.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        if (end - start > maxLineBytes) {
            // The loop below steps back over UTF-8 continuation bytes so that no character is
            // split. If the limit falls on the second byte of a three-byte character, the cut
            // moves to its first byte and the whole character is left out.
            std::size_t cut = start + maxLineBytes;
            while (cut > start && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
            out.append(text, copied, cut - copied);
            out += fmt::format(" \u2026 [line cut here: {} more bytes not shown]", end - cut);
            // Points at the newline, not past it, so the next append brings the line break along.
            copied = end;
        }
        start = end + 1;
    }
    // A cut sets copied to a line end above zero, so zero means nothing was cut and the text is
    // returned unchanged.
    if (copied == 0) return text;
    out.append(text, copied);
    return out;
}

SettingsFiles settingsFiles() {
    const std::filesystem::path folder = base::paths::app_support_dir() / "kessa";
    return {base::paths::tilde_path(folder / "session.json"), base::paths::tilde_path(folder / "config")};
}

// Null when the widget is not inside a window, so callers have to check the result.
Gtk::Window* windowOf(Gtk::Widget& widget) { return dynamic_cast<Gtk::Window*>(widget.get_root()); }

// The returned reference stays valid until the idle callback that follows the window's close
// request, or until this object goes. If from is not in a window, the new one opens without a
// parent.
Gtk::Window& DetailWindows::open(Gtk::Widget& from, std::string_view title, int width, int height, bool modal) {
    auto& window = windows_.emplace_back(std::make_unique<Gtk::Window>());
    window->set_title(std::string(title));
    window->set_default_size(width, height);
    window->set_modal(modal);
    if (auto* parent = windowOf(from)) {
        window->set_transient_for(*parent);
        window->set_destroy_with_parent(true);
    }
    Gtk::Window* raw = window.get();
    // Connected ahead of the default handler, and returning true stops that handler from
    // destroying a window the unique pointer still owns.
    window->signal_close_request().connect(
        [this, raw] {
            // Freed once the close has run its course, not inside its own signal.
            raw->set_visible(false);
            // track_obj drops the pending callback if this object is destroyed first, since the
            // lambda uses windows_. Here raw serves only to find the entry by comparison.
            Glib::signal_idle().connect_once(sigc::track_obj(
                [this, raw] { windows_.remove_if([raw](const auto& owned) { return owned.get() == raw; }); }, *this));
            return true;
        },
        false);
    return *window;
}

}  // namespace kessa::app::panels::PanelKit
