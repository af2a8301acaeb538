/*
 * Shows two modal windows, one asking for keyring access and one saying that credentials have
 * lapsed, with at most one open at a time. A request calls open(), which makes the window and
 * stores the callback, then fills the returned box and calls present(). A button, the close
 * request and a newer dialog all lead to end(), which takes the shared record out of open_ and
 * delivers the answer later from the main loop. Destroying the owner is the exception: it hides an
 * open window and gives no answer.
 */
#include "kessa/app/shell/keyring_dialogs.hpp"

#include <array>
#include <string_view>

#include <glibmm/main.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/stylecontext.h>
#include <gtkmm/window.h>

#include "kessa/app/views/fonts.hpp"
#include "kessa/app/views/symbols.hpp"
#include "kessa/app/views/theme.hpp"

namespace kessa::app::shell {
namespace {

using Role = views::KessaTheme::Role;
using views::KessaTheme::cssClass;

// Both fields only point at their text, which here is string literals that last as long as the
// program.
struct ListRow {
    std::string_view symbol, text;
};
constexpr std::array<ListRow, 3> kConsentRows{{
    {"chart.bar", "Display your token usage and plan limits"},
    {"gauge.with.dots.needle.33percent", "Show rate limit status and reset times"},
    {"lock.shield", "All data stays local — nothing is sent externally"},
}};
constexpr std::array<ListRow, 3> kRefreshRows{{
    {"person.badge.key", "You changed your Anthropic password"},
    {"arrow.triangle.2.circlepath", "Your OAuth token expired or was revoked"},
    {"lock.rotation", "Claude Code was re-authenticated with a new account"},
}};

// The accent (both dialogs) and the refresh dialog's amber.
constexpr const char* kStyle = R"css(
.kessa-keyring-accent { color: rgb(129, 140, 248); }
.kessa-keyring-amber { color: rgb(251, 191, 36); }
button.kessa-keyring-allow { background: rgb(129, 140, 248); color: white; border-radius: 6px; }
)css";

void installStyle() {
    // The provider is also the mark that the work is done, so the style is added once per process.
    // Without a display it stays empty and a later dialog tries again.
    static Glib::RefPtr<Gtk::CssProvider> provider;
    auto display = Gdk::Display::get_default();
    if (provider || !display) return;
    provider = Gtk::CssProvider::create();
    provider->load_from_data(kStyle);
    Gtk::StyleContext::add_provider_for_display(display, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// The label is managed: the container it is appended to owns it, so each result has to be placed
// in one. The same holds for the other make functions here.
Gtk::Label* makeText(std::string_view text, const Pango::FontDescription& font, Role role, int sideMargin) {
    auto* label = Gtk::make_managed<Gtk::Label>(std::string(text));
    views::setFont(*label, font);
    label->add_css_class(std::string(cssClass(role)));
    label->set_wrap(true);
    label->set_justify(Gtk::Justification::CENTER);
    label->set_margin_start(sideMargin);
    label->set_margin_end(sideMargin);
    return label;
}

// The symbol at `points` in a `box`-pixel square, tinted with `tint`.
Gtk::Widget* makeTintedSymbol(std::string_view symbol, int points, int box, std::string_view tint,
                              std::string_view description = {}) {
    // Only the heading symbols pass a description; those in the list leave it empty, as the text
    // beside them carries the meaning.
    auto* image = views::makeSymbolImage(symbol, points, description);
    image->add_css_class(std::string(tint));
    // A size request is a minimum. With 14-point symbols in 20-pixel boxes, the texts of the rows
    // start in one column even if the symbols differ in width.
    image->set_size_request(box, box);
    return image;
}

Gtk::Widget* makeList(const std::array<ListRow, 3>& rows, int spacing, int points, int box, std::string_view tint) {
    auto* list = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, spacing);
    list->set_halign(Gtk::Align::CENTER);
    for (const ListRow& row : rows) {
        auto* line = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
        line->append(*makeTintedSymbol(row.symbol, points, box, tint));
        auto* label = Gtk::make_managed<Gtk::Label>(std::string(row.text));
        views::setFont(*label, views::interfaceFont(12));
        label->add_css_class(std::string(cssClass(Role::primaryText)));
        // The list is centred as a block, while the text within each row starts at the left.
        label->set_xalign(0);
        line->append(*label);
        list->append(*line);
    }
    return list;
}

// The label is made separately and set as the child so that the font can be applied to it
// directly.
Gtk::Button* makeButton(std::string_view title, const Pango::FontDescription& font) {
    auto* button = Gtk::make_managed<Gtk::Button>();
    auto* label = Gtk::make_managed<Gtk::Label>(std::string(title));
    views::setFont(*label, font);
    button->set_child(*label);
    button->set_halign(Gtk::Align::CENTER);
    return button;
}

// What the two dialogs share above their own texts: symbol, title, introduction and list.
struct Heading {
    // Nothing here is owned: the views point at literals and rows refers to one of the constant
    // tables above, so those must outlive the heading.
    std::string_view symbol, tint, description, title, intro;
    const std::array<ListRow, 3>& rows;
    // listGap is the margin above the list and rowSpacing the space between its rows; rowPoints
    // and rowBox size each symbol. The consent dialog's 10, 8, 14, 20 thus means 14-point symbols
    // in 20-pixel squares, 8 pixels apart.
    int listGap, rowSpacing, rowPoints, rowBox;
};
const Heading kConsentHeading{"key.fill", "kessa-keyring-accent", "Keyring", "Keyring Access Required",
                              "kessa needs one-time access to your system keyring to read your Claude Code "
                              "credentials.\n\nThis is used to:",
                              kConsentRows, 10, 8, 14, 20};
const Heading kRefreshHeading{"exclamationmark.arrow.circlepath", "kessa-keyring-amber", "Credentials expired",
                              "Credentials Need Refreshing",
                              "kessa can no longer access your Claude Code credentials. This usually happens when:",
                              kRefreshRows, 8, 6, 13, 18};

// The content box has no spacing of its own, so each widget brings its gap as a top margin and the
// gaps can differ.
void append(Gtk::Box& content, Gtk::Widget& widget, int gap) {
    widget.set_margin_top(gap);
    content.append(widget);
}

void addHeading(Gtk::Box& content, const Heading& heading) {
    append(content, *makeTintedSymbol(heading.symbol, 36, 48, heading.tint, heading.description), 24);
    append(content, *makeText(heading.title, views::systemFont(18, Pango::Weight::BOLD), Role::primaryText, 20), 12);
    append(content, *makeText(heading.intro, views::interfaceFont(13), Role::secondaryText, 30), 10);
    append(content, *makeList(heading.rows, heading.rowSpacing, heading.rowPoints, heading.rowBox, heading.tint),
           heading.listGap);
}

}  // namespace

// One dialog's window and callback, kept in a shared record so that end() can clear open_ at once
// while its idle callback still holds both.
struct KeyringDialogs::Open {
    std::unique_ptr<Gtk::Window> window;
    std::function<void(bool)> finish;
};

// The parent is given as a function and asked for each dialog, so the main window need not exist
// yet when this object is made.
KeyringDialogs::KeyringDialogs(std::function<Gtk::Window*()> parent) : parent_(std::move(parent)) {}

KeyringDialogs::~KeyringDialogs() {
    // An open dialog's callback is dropped uncalled. An answer already queued by end() still runs,
    // since it holds its own record and does not use this object.
    if (open_) open_->window->set_visible(false);
}

// Null as soon as end() has run, even though the window itself is deleted a little later.
Gtk::Window* KeyringDialogs::openDialog() const { return open_ ? open_->window.get() : nullptr; }

// Returns the empty box for the caller to fill before present(). The reference is good only while
// this dialog's window exists.
Gtk::Box& KeyringDialogs::open(int width, int height, const char* title, std::function<void(bool)> finish) {
    installStyle();
    // One at a time: an earlier window still open ends unanswered.
    if (open_) end(false);
    open_ = std::make_shared<Open>();
    open_->finish = std::move(finish);
    auto& window = *(open_->window = std::make_unique<Gtk::Window>());
    window.set_title(title);
    window.set_default_size(width, height);
    window.set_resizable(false);
    window.set_modal(true);
    window.add_css_class(std::string(cssClass(Role::sidebarBackground)));
    // Without a parent function, or when it returns null, the dialog opens as a window of its own.
    if (Gtk::Window* parent = parent_ ? parent_() : nullptr) window.set_transient_for(*parent);
    window.signal_close_request().connect(
        [this] {
            // True tells GTK that the request is handled, so it does not destroy the window
            // itself; end() has hidden it and deletes it later.
            end(false);
            return true;
        },
        false);
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    content->set_valign(Gtk::Align::START);
    window.set_child(*content);
    return *content;
}

void KeyringDialogs::setFirstButton(Gtk::Button& button) {
    button.signal_clicked().connect([this] { end(true); });
}

void KeyringDialogs::answerOnlyByClick(Gtk::Button& button) {
    // Never the keys' widget: Return, a space, or a Tab and Return typed for the terminal the
    // window opened over reach no button. There is no default response either.
    button.set_focusable(false);
    button.set_focus_on_click(false);
}

// Call it after open() and once the content is in place; it relies on open_ being set.
void KeyringDialogs::present() {
    Gtk::Window& window = *open_->window;
    // It opens over whatever the user is typing into: no button takes the keys, so nothing typed
    // for the terminal answers it. GTK gives a window shown without a focus widget its first
    // focusable one, so the focus is let go once it is shown.
    window.present();
    window.unset_focus();
}

void KeyringDialogs::end(bool accepted) {
    // A dialog that has already ended is ignored, so each one is answered at most once.
    if (!open_) return;
    // open_ is emptied before anything else, so a call that comes back in while the window is
    // being hidden finds no dialog to end.
    auto ending = std::exchange(open_, nullptr);
    ending->window->set_visible(false);
    // The window goes once its own signal has returned; the answer runs on the main loop.
    Glib::signal_idle().connect_once([ending, accepted] {
        // The callback is taken out and the window deleted before the answer runs, so the answer
        // may open the next dialog. Only the record is captured, not this object.
        auto finish = std::move(ending->finish);
        ending->window.reset();
        if (finish) finish(accepted);
    });
}

// Closing the window or replacing it with another dialog answers false, just as Not Now does.
void KeyringDialogs::askKeyringConsent(std::function<void(bool allowed)> answer) {
    // The wrapper tests the caller's function itself, because finish holds this lambda and so is
    // never empty.
    Gtk::Box& content = open(420, 340, "Keyring Access", [answer = std::move(answer)](bool allowed) {
        if (answer) answer(allowed);
    });
    addHeading(content, kConsentHeading);
    append(content, *makeText("You may see a system keyring prompt after clicking Allow.", views::interfaceFont(11),
                              Role::tertiaryText, 30), 16);
    auto* allow = makeButton("Allow Keyring Access", views::systemFont(13, Pango::Weight::BOLD));
    allow->add_css_class("kessa-keyring-allow");
    allow->set_size_request(200, 34);
    append(content, *allow, 16);
    setFirstButton(*allow);
    answerOnlyByClick(*allow);
    auto* notNow = makeButton("Not Now", views::interfaceFont(12));
    notNow->signal_clicked().connect([this] { end(false); });
    answerOnlyByClick(*notNow);
    append(content, *notNow, 8);
    present();
}

// There is nothing to choose here, so the flag is ignored: closed runs after OK, a closed window
// or a replacement alike.
void KeyringDialogs::showCredentialsRefresh(std::function<void()> closed) {
    Gtk::Box& content = open(420, 300, "Credentials Update Needed", [closed = std::move(closed)](bool) {
        if (closed) closed();
    });
    addHeading(content, kRefreshHeading);
    append(content, *makeText("To fix this, run `claude` in a terminal to re-authenticate, then restart kessa.",
                              views::systemFont(12, Pango::Weight::BOLD), Role::primaryText, 30), 16);
    auto* ok = makeButton("OK", views::systemFont(13, Pango::Weight::BOLD));
    // -1 leaves the height to the button's natural size; only the width has a minimum.
    ok->set_size_request(100, -1);
    append(content, *ok, 16);
    setFirstButton(*ok);
    answerOnlyByClick(*ok);
    present();
}

}  // namespace kessa::app::shell
