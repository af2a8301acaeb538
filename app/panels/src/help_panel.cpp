/*
 * Builds a read-only page listing the keyboard shortcuts, the browser's hint-mode keys and a few
 * tips. The text is written once, in setupViews, into a buffer whose tags carry the fonts and
 * colours. Key names and descriptions are mostly taken from the shared key table, so the page
 * follows the bindings defined there. Afterwards only the tag colours change: recolour reads them
 * again from the theme when GTK's appearance settings change.
 */
#include "kessa/app/panels/help_panel.hpp"

#include <array>
#include <string_view>
#include <utility>

#include <gtkmm/scrolledwindow.h>
#include <gtkmm/settings.h>
#include <sigc++/adaptors/track_obj.h>

#include "kessa/app/panels/panel_kit.hpp"

#include "kessa/app/views/fonts.hpp"
#include "kessa/app/views/key_table.hpp"
#include "kessa/app/views/theme.hpp"

namespace kessa::app::panels {
namespace {

namespace KessaTheme = views::KessaTheme;
using views::KeyCommand;

// The order here is the order on the page. A command whose table entry has no help text is skipped
// when the section is written, so listing it does not guarantee a line.
constexpr std::array kGeneral = {
    KeyCommand::settings,        KeyCommand::showNotifications, KeyCommand::showAuditLog,
    KeyCommand::showTokenUsage,  KeyCommand::showAgentQueue,    KeyCommand::showSandbox,
    KeyCommand::showGitDiff,     KeyCommand::showPlans,         KeyCommand::showHelp,
    KeyCommand::toggleSidebar,   KeyCommand::newWorkspace,      KeyCommand::renameWorkspace,
    KeyCommand::closePanel,      KeyCommand::findInTerminal,
};
constexpr std::array kSplits = {
    KeyCommand::splitRight,   KeyCommand::splitDown,        KeyCommand::toggleZoomPane, KeyCommand::focusPane,
    KeyCommand::nextPanelTab, KeyCommand::previousPanelTab, KeyCommand::nextPane,       KeyCommand::previousPane,
};
constexpr std::array kZoom = {KeyCommand::zoomIn, KeyCommand::zoomOut, KeyCommand::resetZoom};

// The browser's hint-mode letters: fixed by the browser pane, not commands of the window.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kBrowser = {{
    {"f", "Show link hints"},
    {"j / k", "Scroll down / up"},
    {"g / G", "Top / Bottom"},
    {"H / L", "Back / Forward"},
    {"r", "Reload"},
    {"Escape", "Cancel hints"},
}};

// Sets the font only; the colour comes from recolour. The name must be unused in the buffer, as
// GTK does not allow two tags of one name in a table.
Glib::RefPtr<Gtk::TextTag> makeTag(const Glib::RefPtr<Gtk::TextBuffer>& buffer, const char* name,
                                   const Pango::FontDescription& font) {
    auto tag = buffer->create_tag(name);
    tag->property_font_desc() = font;
    return tag;
}

}  // namespace

// Assembled at each call, because the leader key's text and the paths of the settings files come
// from functions and are not constants.
std::array<std::string, 5> HelpPanel::tips() {
    const std::string leader(views::keyBinding(KeyCommand::leader).keyText);
    const auto files = PanelKit::settingsFiles();
    return {
        "Right-side panels are mutually exclusive \u2014 opening one closes others.",
        "Press the leader key (" + leader + ") to move between workspaces: then n, p or a number from 1 to 9.",
        "The status bar shows agent status, cost, and queue indicators. Click them to open the corresponding panel.",
        "Settings apply at once and are saved with the session in " + files.session + "; \"key = value\" lines in " +
            files.config + " override them whenever that file changes.",
        "Agent queue tasks run headlessly \u2014 no workspace or terminal is created.",
    };
}

// textView is a reference member, so the widget has to be made in the initialiser list; being
// managed, it belongs to the scrolled window once set as its child.
HelpPanel::HelpPanel() : Gtk::Box(Gtk::Orientation::VERTICAL, 0), textView(*Gtk::make_managed<Gtk::TextView>()) {
    setupViews();
}

void HelpPanel::setupViews() {
    add_css_class(std::string(KessaTheme::cssClass(KessaTheme::Role::sidebarBackground)));
    set_name("help-panel");

    auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
    // Without horizontal scrolling the text is held to the panel's width and wraps. A scroll bar
    // that is always there keeps that width from depending on the length of the text.
    scroll->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::ALWAYS);
    scroll->set_has_frame(false);
    scroll->set_vexpand(true);
    scroll->set_hexpand(true);
    append(*scroll);

    textView.set_editable(false);
    textView.set_cursor_visible(false);
    textView.set_wrap_mode(Gtk::WrapMode::WORD_CHAR);
    textView.set_left_margin(12);
    textView.set_right_margin(12);
    textView.set_top_margin(12);
    textView.set_bottom_margin(12);
    // Clear over the panel's background, text in the theme's colour (panel_kit's style sheet).
    PanelKit::installStyle();
    textView.add_css_class("kessa-help-text");
    scroll->set_child(textView);

    // Filled apart from the view and attached at the very end, so the view does not have to follow
    // dozens of single insertions.
    auto buffer = Gtk::TextBuffer::create();
    const auto title = makeTag(buffer, "title", views::systemFont(16, Pango::Weight::BOLD));
    const auto section = makeTag(buffer, "section", views::systemFont(13, Pango::Weight::BOLD));
    const auto key = makeTag(buffer, "key", views::interfaceFont(12));
    const auto description = makeTag(buffer, "description", views::systemFont(12));
    const auto tip = makeTag(buffer, "tip", views::systemFont(12));
    // Holds functions rather than colours, so recolour gets the value for the appearance in force
    // each time it runs. The list must be filled before the first recolour below.
    tagColours_ = {{title, &KessaTheme::primaryText},
                   {section, &KessaTheme::primaryText},
                   {key, &KessaTheme::accentBlue},
                   {description, &KessaTheme::secondaryText},
                   {tip, &KessaTheme::primaryText}};
    recolour();
    // The tags take the colours of the appearance in force, again whenever it changes.
    auto settings = Gtk::Settings::get_default();
    // The settings object belongs to the display and outlives the panel. track_obj ties the
    // handler to the panel, so it is disconnected when the panel is destroyed instead of running
    // on a dead object.
    settings->property_gtk_application_prefer_dark_theme().signal_changed().connect(
        sigc::track_obj([this] { recolour(); }, *this));
    settings->property_gtk_theme_name().signal_changed().connect(sigc::track_obj([this] { recolour(); }, *this));

    // Appends at the end of the buffer, so the order of the calls below is the order of the text
    // on the page.
    auto run = [&](const std::string& text, const Glib::RefPtr<Gtk::TextTag>& tag) {
        buffer->insert_with_tag(buffer->end(), text, tag);
    };
    // Writes one line as two runs, since key and words differ in font and colour; the newline goes
    // with the second run.
    auto row = [&](std::string_view keyText, std::string_view words) {
        run("  " + std::string(keyText), key);
        run("  " + std::string(words) + "\n", description);
    };
    // Generic because the command arrays differ in length and therefore in type.
    auto table = [&](const auto& commands) {
        for (KeyCommand command : commands) {
            const auto& binding = views::keyBinding(command);
            if (!binding.help.empty()) row(binding.keyText, binding.help);
        }
    };
    const std::string leader(views::keyBinding(KeyCommand::leader).keyText);

    run("kessa Help\n\n", title);
    run("Leader Key\n", section);
    run(leader, key);
    run(" \u2014 activates leader mode: the next key you press is a command\n\n", description);
    run("Leader Sequences (" + leader + ", then\u2026)\n", section);
    for (const auto& entry : views::leaderKeys()) row(entry.key, entry.help);
    run("\n", description);
    run("General Shortcuts\n", section);
    table(kGeneral);
    run("\n", description);
    run("Splits & Navigation\n", section);
    table(kSplits);
    run("\n", description);
    run("Zoom\n", section);
    table(kZoom);
    run("\n", description);
    run("Browser (Hint Mode)\n", section);
    for (const auto& [keyText, words] : kBrowser) row(keyText, words);
    run("\n", description);
    run("Tips\n", section);
    for (const auto& text : tips()) run("  \u2022 " + text + "\n", tip);
    textView.set_buffer(buffer);
}

// Changing a tag's property recolours the text that carries it, so neither the text nor the scroll
// position is touched.
void HelpPanel::recolour() {
    for (const auto& [tag, colour] : tagColours_) tag->property_foreground_rgba() = colour();
}

}  // namespace kessa::app::panels
