#include "kessa/app/views/terminal_view.hpp"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>

#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>
#include <glibmm/main.h>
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

// The child's side of a vfork: it shares this process's memory until it executes, so it calls
// only what is safe there and never returns. Its failure is left in `failedWith`.
[[noreturn]] void execChild(const char* slave, const char* directory, const char* path, char* const* argv,
                            char* const* envp, volatile int* failedWith) {
    // Dispositions through the system call: the C library refuses its own two signals, which
    // would otherwise reach the shell as the parent has them.
    struct {
        void (*handler)(int);
        unsigned long flags;
        void (*restorer)();
        std::uint64_t mask;
    } standard{SIG_DFL, 0, nullptr, 0};
    for (int n = 1; n < NSIG; ++n)
        if (n != SIGKILL && n != SIGSTOP) ::syscall(SYS_rt_sigaction, n, &standard, nullptr, sizeof(std::uint64_t));
    int fd = -1;
    if (::setsid() < 0 || (fd = ::open(slave, O_RDWR)) < 0 || ::ioctl(fd, TIOCSCTTY, 0) < 0 || ::dup2(fd, 0) < 0 ||
        ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0 || ::close_range(3, ~0U, 0) < 0 ||
        (directory && ::chdir(directory) < 0)) {
        *failedWith = errno;
        ::_exit(127);
    }
    const std::uint64_t none = 0;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
    ::execve(path, argv, envp);
    *failedWith = errno;
    ::_exit(127);
}

// Starts the child on the terminal `slave`; its process id, or -1 with `failure` set.
pid_t startChild(const char* slave, const char* directory, const char* path, char* const* argv, char* const* envp,
                 std::optional<std::string>& failure) {
    volatile int failedWith = 0;
    // No handler of this process may run in the child while it shares this memory.
    sigset_t all, before;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t pid = ::vfork();
    if (pid == 0) execChild(slave, directory, path, argv, envp, &failedWith);
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (pid < 0) {
        failure = g_strerror(forkError);
        return -1;
    }
    if (failedWith != 0) {
        ::waitpid(pid, nullptr, 0);
        failure = g_strerror(failedWith);
        return -1;
    }
    return pid;
}

std::vector<char*> cStrings(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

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

    vte_terminal_set_scrollback_lines(terminal_, scrollbackLines);
    vte_terminal_set_cursor_blink_mode(terminal_, VTE_CURSOR_BLINK_ON);
    vte_terminal_set_cursor_shape(terminal_, VTE_CURSOR_SHAPE_BLOCK);
    vte_terminal_set_mouse_autohide(terminal_, TRUE);
    vte_terminal_set_audible_bell(terminal_, TRUE);
    vte_terminal_set_allow_hyperlink(terminal_, TRUE);
    setPaletteAndHighlight();
    if (VteRegex* links = vte_regex_new_for_match(kLinkPattern.data(), kLinkPattern.size(),
                                                  PCRE2_MULTILINE | PCRE2_CASELESS, nullptr)) {
        const int tag = vte_terminal_match_add_regex(terminal_, links, 0);
        vte_terminal_match_set_cursor_name(terminal_, tag, "pointer");
        vte_regex_unref(links);
    }
}

KessaTerminalView::~KessaTerminalView() {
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

void KessaTerminalView::setPaletteAndHighlight() {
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
    // The selection, and with it a find's match, in the accent colour: plain enough to see at a
    // glance on the dark background, whether or not the terminal has the keys.
    const GdkRGBA accent{0.506f, 0.549f, 0.973f, 1.0f};
    const GdkRGBA onAccent{0.047f, 0.047f, 0.055f, 1.0f};
    vte_terminal_set_color_highlight(terminal_, &accent);
    vte_terminal_set_color_highlight_foreground(terminal_, &onAccent);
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

pid_t KessaTerminalView::foregroundGroup() const {
    if (!isRunning()) return 0;
    VtePty* pty = vte_terminal_get_pty(terminal_);
    const pid_t group = pty ? ::tcgetpgrp(vte_pty_get_fd(pty)) : -1;
    return group > 0 ? group : 0;
}

void KessaTerminalView::spawn(const TerminalChild& child,
                              std::function<void(const std::optional<std::string>& failure)> done) {
    // vfork rather than the emulator's own spawn, which forks: a fork copies this large process's
    // page tables on the main thread, tens of milliseconds before the window's first frame on a
    // busy machine. The child gets what the emulator's spawn gave it: a session of its own with
    // the terminal as its controlling terminal and standard streams, default signal handling with
    // nothing blocked, no other descriptors, the environment as given plus the emulator's version
    // and PWD, and the home folder when its working folder is gone.
    std::optional<std::string> failure;
    GError* error = nullptr;
    VtePty* pty = vte_terminal_pty_new_sync(terminal_, VTE_PTY_DEFAULT, nullptr, &error);
    std::array<char, 128> slave{};
    if (!pty) {
        failure = error ? error->message : "cannot open a pseudo-terminal";
        g_clear_error(&error);
    } else if (int rc = ::ptsname_r(vte_pty_get_fd(pty), slave.data(), slave.size()); rc != 0) {
        failure = g_strerror(rc);
    } else {
        std::vector<std::string> argv{child.argv0.value_or(child.executable)};
        argv.insert(argv.end(), child.args.begin(), child.args.end());
        std::string directory = child.workingDirectory.value_or("");
        if (!directory.empty() && !g_file_test(directory.c_str(), G_FILE_TEST_IS_DIR)) directory = g_get_home_dir();
        std::vector<std::string> env = child.environment;
        env.push_back("VTE_VERSION=" + std::to_string(VTE_MAJOR_VERSION * 10000 + VTE_MINOR_VERSION * 100 +
                                                      VTE_MICRO_VERSION));
        if (!directory.empty()) env.push_back("PWD=" + directory);
        auto argvC = cStrings(argv);
        auto envC = cStrings(env);
        const pid_t pid = startChild(slave.data(), directory.empty() ? nullptr : directory.c_str(),
                                     child.executable.c_str(), argvC.data(), envC.data(), failure);
        if (pid > 0) {
            vte_terminal_set_pty(terminal_, pty);
            vte_terminal_watch_child(terminal_, pid);
            pid_ = pid;
        }
    }
    if (pty) g_object_unref(pty);
    // Reported on a later turn, as the caller may not be ready for it yet.
    Glib::signal_timeout().connect_once(
        [view = weak_from_this(), done = std::move(done), failure] {
            if (view.lock() && done) done(failure);
        },
        0);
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
    // The text calls take the buffer's own row numbers, which the scroll adjustment does not
    // give: it counts from the first row kept, and that row's number grows once the scrollback
    // was cleared or overflowed. The cursor's number is the buffer's; the screen's last row lies
    // at most a screen below it, and the rows kept (the adjustment's extent) end there. Rows
    // outside the buffer read as empty, so reading a screen too far either way adds only empty
    // rows, which the caller trims.
    GtkAdjustment* a = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(terminal_));
    const long kept = std::max(0L, static_cast<long>(gtk_adjustment_get_upper(a) - gtk_adjustment_get_lower(a)));
    long cursorColumn = 0, cursorRow = 0;
    vte_terminal_get_cursor_position(terminal_, &cursorColumn, &cursorRow);
    const long screen = std::max(1L, visibleRows());
    const long end = cursorRow + screen;
    const long first = std::max(0L, cursorRow + 1 - kept);
    const long wanted = static_cast<long>(minRows) + 2 * screen;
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
