#include "kessa/app/views/terminal_view.hpp"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>

#include <gio/gio.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/popover.h>
#include <gtkmm/widget.h>
#include <vte/vte.h>

#define PCRE2_CODE_UNIT_WIDTH 0
#include <pcre2.h>

#include "kessa/app/views/terminal_links.hpp"

namespace kessa::app::views {

namespace {

KessaTerminalView* self(gpointer data) { return static_cast<KessaTerminalView*>(data); }

GdkRGBA toGdk(const Gdk::RGBA& c) { return *c.gobj(); }

// Runs in the child between fork and exec: whatever the application ignored or blocked (a
// library may ignore SIGPIPE) must not carry over into the user's shell.
void resetSignals(gpointer) {
    for (int n = 1; n < NSIG; ++n)
        if (n != SIGKILL && n != SIGSTOP) ::signal(n, SIG_DFL);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

std::vector<char*> cStrings(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// Carried through the asynchronous spawn; the view may be gone when it finishes.
struct SpawnCall {
    std::weak_ptr<KessaTerminalView> view;
    std::function<void(const std::optional<std::string>&)> done;
};

}  // namespace

std::shared_ptr<KessaTerminalView> KessaTerminalView::create(long scrollbackLines) {
    auto view = std::shared_ptr<KessaTerminalView>(new KessaTerminalView(scrollbackLines));
    view->connectSignals();
    return view;
}

KessaTerminalView::KessaTerminalView(long scrollbackLines) {
    terminal_ = VTE_TERMINAL(vte_terminal_new());
    g_object_ref_sink(terminal_);
    widget_ = Glib::wrap(GTK_WIDGET(terminal_));
    gtk_widget_set_hexpand(GTK_WIDGET(terminal_), TRUE);
    gtk_widget_set_vexpand(GTK_WIDGET(terminal_), TRUE);
    paintable_ = gtk_widget_paintable_new(GTK_WIDGET(terminal_));
    spawnCancel_ = g_cancellable_new();

    vte_terminal_set_scrollback_lines(terminal_, scrollbackLines);
    vte_terminal_set_cursor_blink_mode(terminal_, VTE_CURSOR_BLINK_ON);
    vte_terminal_set_cursor_shape(terminal_, VTE_CURSOR_SHAPE_BLOCK);
    vte_terminal_set_mouse_autohide(terminal_, TRUE);
    vte_terminal_set_audible_bell(terminal_, TRUE);
    vte_terminal_set_allow_hyperlink(terminal_, TRUE);
    setTangoPalette();
    if (VteRegex* links = vte_regex_new_for_match(kLinkPattern.data(), kLinkPattern.size(),
                                                  PCRE2_MULTILINE | PCRE2_CASELESS, nullptr)) {
        const int tag = vte_terminal_match_add_regex(terminal_, links, 0);
        vte_terminal_match_set_cursor_name(terminal_, tag, "pointer");
        vte_regex_unref(links);
    }
}

KessaTerminalView::~KessaTerminalView() {
    g_cancellable_cancel(spawnCancel_);
    g_object_unref(spawnCancel_);
    g_signal_handlers_disconnect_by_data(terminal_, this);
    if (GtkAdjustment* adjustment = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(terminal_)))
        g_signal_handlers_disconnect_by_data(adjustment, this);
    if (menu_) menu_->unparent();
    g_object_unref(paintable_);
    // The container still holding the widget keeps it alive; VTE ends the child when it goes.
    g_object_unref(terminal_);
}

// Signal handlers: `data` is the view, which disconnects them all when it goes.
void KessaTerminalView::titleSignal(VteTerminal* t, gpointer data) {
    const char* title = vte_terminal_get_window_title(t);
    if (auto r = self(data)->receiver_.lock()) r->titleChanged(title ? title : "");
}

void KessaTerminalView::directorySignal(VteTerminal* t, gpointer data) {
    const char* uri = vte_terminal_get_current_directory_uri(t);
    if (auto r = self(data)->receiver_.lock()) r->currentDirectoryChanged(uri ? std::optional<std::string>(uri) : std::nullopt);
}

void KessaTerminalView::childExitedSignal(VteTerminal*, int status, gpointer data) {
    auto* view = self(data);
    view->exited_ = true;
    std::optional<int> code;
    if (WIFEXITED(status)) code = WEXITSTATUS(status);
    if (auto r = view->receiver_.lock()) r->processTerminated(code);
}

void KessaTerminalView::positionSignal(GtkAdjustment*, gpointer data) {
    auto* view = self(data);
    if (view->onScrollPositionChanged) view->onScrollPositionChanged(view->scrollPosition());
}

void KessaTerminalView::contentsSignal(VteTerminal*, gpointer data) { ++self(data)->contentsChanges_; }

// The adjustment changes with the rows shown, which is where a size change shows.
void KessaTerminalView::extentSignal(GtkAdjustment* adjustment, gpointer data) {
    auto* view = self(data);
    ++view->contentsChanges_;
    const long columns = view->columns(), rows = view->visibleRows();
    if (columns != view->lastColumns_ || rows != view->lastRows_) {
        view->lastColumns_ = columns;
        view->lastRows_ = rows;
        if (auto r = view->receiver_.lock()) r->sizeChanged(columns, rows);
    }
    positionSignal(adjustment, data);
}

void KessaTerminalView::connectSignals() {
    g_signal_connect(terminal_, "window-title-changed", G_CALLBACK(titleSignal), this);
    g_signal_connect(terminal_, "current-directory-uri-changed", G_CALLBACK(directorySignal), this);
    g_signal_connect(terminal_, "child-exited", G_CALLBACK(childExitedSignal), this);
    g_signal_connect(terminal_, "contents-changed", G_CALLBACK(contentsSignal), this);
    GtkAdjustment* adjustment = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(terminal_));
    g_signal_connect(adjustment, "value-changed", G_CALLBACK(positionSignal), this);
    g_signal_connect(adjustment, "changed", G_CALLBACK(extentSignal), this);

    // Secondary clicks: the menu, except while the child reports the mouse, when only
    // Shift+right-click opens it. Ctrl+click opens a link. In the capture phase, before VTE's
    // own handlers, which take every press.
    auto clicks = Gtk::GestureClick::create();
    clicks->set_button(0);
    clicks->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    clicks->signal_pressed().connect([this, gesture = clicks.get()](int, double x, double y) {
        const auto button = gesture->get_current_button();
        const auto state = gesture->get_current_event_state();
        auto held = [state](Gdk::ModifierType m) { return (state & m) == m; };
        if (button == GDK_BUTTON_SECONDARY && menu_ && (held(Gdk::ModifierType::SHIFT_MASK) || !childReportsMouse())) {
            menu_->set_pointing_to(Gdk::Rectangle(static_cast<int>(x), static_cast<int>(y), 1, 1));
            menu_->popup();
            gesture->set_state(Gtk::EventSequenceState::CLAIMED);
        } else if (button == GDK_BUTTON_PRIMARY && held(Gdk::ModifierType::CONTROL_MASK)) {
            onLinkClick(x, y);
        }
    });
    widget_->add_controller(clicks);
}

Gtk::Widget& KessaTerminalView::widget() { return *widget_; }

void KessaTerminalView::setTangoPalette() {
    // VTE's own palette draws blue as #0000c0, unreadable on a dark background (`ls` folders):
    // the 16 colours are the Tango ones. Foreground and background stay the theme's, set after.
    static constexpr std::array<guint32, 16> kTango{
        0x2e3436, 0xcc0000, 0x4e9a06, 0xc4a000, 0x3465a4, 0x75507b, 0x06989a, 0xd3d7cf,
        0x555753, 0xef2929, 0x8ae234, 0xfce94f, 0x729fcf, 0xad7fa8, 0x34e2e2, 0xeeeeec,
    };
    std::array<GdkRGBA, 16> palette{};
    for (std::size_t i = 0; i < kTango.size(); ++i)
        palette[i] = {((kTango[i] >> 16) & 0xff) / 255.0f, ((kTango[i] >> 8) & 0xff) / 255.0f,
                      (kTango[i] & 0xff) / 255.0f, 1.0f};
    vte_terminal_set_colors(terminal_, nullptr, nullptr, palette.data(), palette.size());
}

void KessaTerminalView::setFont(const Pango::FontDescription& font) { vte_terminal_set_font(terminal_, font.gobj()); }

void KessaTerminalView::setBackgroundColor(const Gdk::RGBA& color) {
    const GdkRGBA c = toGdk(color);
    vte_terminal_set_color_background(terminal_, &c);
}

void KessaTerminalView::setForegroundColor(const Gdk::RGBA& color) {
    const GdkRGBA c = toGdk(color);
    vte_terminal_set_color_foreground(terminal_, &c);
}

void KessaTerminalView::setMenu(Gtk::Popover* menu) {
    if (menu_) menu_->unparent();
    menu_ = menu;
    if (menu_) {
        menu_->set_parent(*widget_);
        menu_->set_has_arrow(false);
    }
}

bool KessaTerminalView::childReportsMouse() const {
    // VTE has no call for the child's mouse mode; it shows it by the pointer it sets: the arrow
    // while the child takes mouse events, the text beam while clicks select text.
    GdkCursor* cursor = gtk_widget_get_cursor(GTK_WIDGET(terminal_));
    const char* name = cursor ? gdk_cursor_get_name(cursor) : nullptr;
    return name && std::strcmp(name, "default") == 0;
}

void KessaTerminalView::onLinkClick(double x, double y) {
    char* link = vte_terminal_check_hyperlink_at(terminal_, x, y);
    if (!link) link = vte_terminal_check_match_at(terminal_, x, y, nullptr);
    if (!link) return;
    const std::string uri = link;
    g_free(link);
    // Terminal text is written by whatever runs in it: it may open web and mail links only,
    // never files or other handlers.
    if (!isOpenableLink(uri)) return;
    GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(terminal_));
    gtk_show_uri(GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr, uri.c_str(), GDK_CURRENT_TIME);
}

void KessaTerminalView::spawn(const TerminalChild& child,
                              std::function<void(const std::optional<std::string>& failure)> done) {
    std::vector<std::string> argv{child.executable};
    if (child.argv0) argv.push_back(*child.argv0);
    argv.insert(argv.end(), child.args.begin(), child.args.end());
    std::vector<std::string> env = child.environment;
    auto argvC = cStrings(argv);
    auto envC = cStrings(env);
    auto flags = static_cast<GSpawnFlags>((child.argv0 ? G_SPAWN_FILE_AND_ARGV_ZERO : 0) | VTE_SPAWN_NO_PARENT_ENVV |
                                          VTE_SPAWN_NO_SYSTEMD_SCOPE);
    auto* call = new SpawnCall{weak_from_this(), std::move(done)};
    vte_terminal_spawn_async(
        terminal_, VTE_PTY_DEFAULT, child.workingDirectory ? child.workingDirectory->c_str() : nullptr, argvC.data(),
        envC.data(), flags, resetSignals, nullptr, nullptr, -1, spawnCancel_,
        +[](VteTerminal*, GPid pid, GError* error, gpointer data) {
            std::unique_ptr<SpawnCall> call(static_cast<SpawnCall*>(data));
            auto view = call->view.lock();
            if (!view) return;
            if (error) {
                if (call->done) call->done(std::string(error->message));
                return;
            }
            view->pid_ = pid;
            if (call->done) call->done(std::nullopt);
        },
        call);
}

void KessaTerminalView::feed(std::string_view text) {
    vte_terminal_feed(terminal_, text.data(), static_cast<gssize>(text.size()));
}

void KessaTerminalView::terminate() {
    if (!isRunning()) return;
    ::kill(-pid_, SIGHUP);
    // The shell itself too: a shell just spawned may not have made its own process group yet,
    // and an interactive shell ignores SIGTERM.
    ::kill(pid_, SIGHUP);
    ::kill(pid_, SIGTERM);
}

long KessaTerminalView::visibleRows() const { return vte_terminal_get_row_count(terminal_); }
long KessaTerminalView::columns() const { return vte_terminal_get_column_count(terminal_); }

std::string KessaTerminalView::visibleText() const {
    // One pull of the shown rows: each ends in a line break, a row that wraps on into the next
    // goes on without one, trailing spaces are dropped. (No cell attributes: asking for them is
    // deprecated and costs a record per byte.)
    char* text = vte_terminal_get_text(terminal_, nullptr, nullptr, nullptr);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

std::string KessaTerminalView::rowText(long row) const {
    const std::string text = visibleText();
    std::size_t start = 0;
    for (long i = 0; i < row && start != std::string::npos; ++i) {
        start = text.find('\n', start);
        if (start != std::string::npos) ++start;
    }
    if (start == std::string::npos || start >= text.size()) return {};
    std::string out = text.substr(start, text.find('\n', start) - start);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string KessaTerminalView::bufferText() const {
    GOutputStream* stream = g_memory_output_stream_new_resizable();
    std::string out;
    if (vte_terminal_write_contents_sync(terminal_, stream, VTE_WRITE_DEFAULT, nullptr, nullptr)) {
        g_output_stream_close(stream, nullptr, nullptr);
        auto* memory = G_MEMORY_OUTPUT_STREAM(stream);
        out.assign(static_cast<const char*>(g_memory_output_stream_get_data(memory)),
                   g_memory_output_stream_get_data_size(memory));
    }
    g_object_unref(stream);
    return out;
}

std::string KessaTerminalView::recentText(std::size_t minRows, std::size_t maxBytes) const {
    // Read from the bottom up, a block of rows at a time, so that a long scrollback (or one row
    // holding a great many combining marks) costs no more than the budget and one block.
    constexpr long kBlockRows = 256;
    GtkAdjustment* a = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(terminal_));
    const long first = static_cast<long>(gtk_adjustment_get_lower(a));
    const long end = std::max(first, static_cast<long>(gtk_adjustment_get_upper(a)));
    const long wanted = static_cast<long>(minRows) + visibleRows();
    std::vector<std::string> blocks;
    std::size_t bytes = 0;
    for (long to = end; to > first && end - to < wanted && bytes < maxBytes;) {
        const long from = std::max({first, to - kBlockRows, end - wanted});
        // Up to the start of row `to`: the line break that ends the block's last row comes with it.
        char* text = vte_terminal_get_text_range(terminal_, from, 0, to, 0, nullptr, nullptr, nullptr);
        if (text) {
            blocks.emplace_back(text);
            bytes += blocks.back().size();
        }
        g_free(text);
        to = from;
    }
    std::string out;
    out.reserve(bytes);
    for (auto block = blocks.rbegin(); block != blocks.rend(); ++block) out += *block;
    return out;
}

KessaTerminalView::ContentsStamp KessaTerminalView::contentsStamp() const {
    GtkAdjustment* a = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(terminal_));
    ContentsStamp stamp{.changes = contentsChanges_,
                        .lower = static_cast<long>(gtk_adjustment_get_lower(a)),
                        .upper = static_cast<long>(gtk_adjustment_get_upper(a))};
    vte_terminal_get_cursor_position(terminal_, &stamp.cursorColumn, &stamp.cursorRow);
    return stamp;
}

double KessaTerminalView::scrollPosition() const {
    GtkAdjustment* a = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(terminal_));
    const double range = gtk_adjustment_get_upper(a) - gtk_adjustment_get_page_size(a) - gtk_adjustment_get_lower(a);
    if (range <= 0) return 1.0;
    return (gtk_adjustment_get_value(a) - gtk_adjustment_get_lower(a)) / range;
}

void KessaTerminalView::scrollTo(double position) {
    GtkAdjustment* a = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(terminal_));
    const double range = gtk_adjustment_get_upper(a) - gtk_adjustment_get_page_size(a) - gtk_adjustment_get_lower(a);
    gtk_adjustment_set_value(a, gtk_adjustment_get_lower(a) + std::max(0.0, range) * std::clamp(position, 0.0, 1.0));
}

bool KessaTerminalView::setSearch(const std::string& text) {
    if (text.empty()) return false;
    if (text == searchText_) return true;
    // The text is searched as typed: its regular-expression characters escaped, case ignored.
    char* escaped = g_regex_escape_string(text.c_str(), static_cast<int>(text.size()));
    VteRegex* regex = vte_regex_new_for_search(escaped, -1, PCRE2_CASELESS | PCRE2_MULTILINE, nullptr);
    g_free(escaped);
    if (!regex) return false;
    vte_terminal_search_set_regex(terminal_, regex, 0);
    vte_regex_unref(regex);
    vte_terminal_search_set_wrap_around(terminal_, TRUE);
    searchText_ = text;
    return true;
}

bool KessaTerminalView::findNext(const std::string& text) {
    return setSearch(text) && vte_terminal_search_find_next(terminal_);
}

bool KessaTerminalView::findPrevious(const std::string& text) {
    return setSearch(text) && vte_terminal_search_find_previous(terminal_);
}

void KessaTerminalView::copy() { vte_terminal_copy_clipboard_format(terminal_, VTE_FORMAT_TEXT); }
void KessaTerminalView::paste() { vte_terminal_paste_clipboard(terminal_); }
void KessaTerminalView::selectAll() { vte_terminal_select_all(terminal_); }

}  // namespace kessa::app::views
